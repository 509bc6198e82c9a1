/*
 * Links view controllers into a chain in which the presenter owns the one it presents and the
 * presented one points back weakly, so the pair cannot keep itself alive. Completions are posted
 * to the main queue once the links have changed.
 */
#include "Platform/UI/ViewController.hpp"

#include <utility>

#include "Platform/Runtime/MainQueue.hpp"

namespace orvex::ui {

namespace {

void finish(std::function<void()> completion) {
    if (completion) MainQueue::post(std::move(completion));
}

}  // namespace

bool UIViewController::present(const std::shared_ptr<UIViewController>& controller, bool animated,
                               std::function<void()> completion) {
    if (!controller || controller.get() == this || presented_ || controller->presenting_.lock()) return false;
    controller->loadViewIfNeeded();
    presented_ = controller;
    controller->presenting_ = weak_from_this();
    controller->lastTransitionAnimated_ = animated;
    finish(std::move(completion));
    return true;
}

bool UIViewController::dismiss(bool animated, std::function<void()> completion) {
    if (!presented_) {
        if (auto presenter = presenting_.lock()) return presenter->dismiss(animated, std::move(completion));
        return false;
    }
    // The local pointer keeps the controller alive until its own links are cleared below.
    auto gone = std::move(presented_);
    presented_.reset();
    // Whatever the dismissed controller itself presents goes with it.
    if (gone->presented_) gone->dismiss(animated);
    gone->presenting_.reset();
    gone->lastTransitionAnimated_ = animated;
    finish(std::move(completion));
    return true;
}

void UIViewController::loadViewIfNeeded() {
    if (viewLoaded_) return;
    // Set first, so a viewDidLoad that asks for the view again returns at once.
    viewLoaded_ = true;
    viewDidLoad();
}

}  // namespace orvex::ui
