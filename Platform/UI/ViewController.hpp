#pragma once

// Screen-owning controllers: one controller may present one other over itself. Presenting and
// dismissing take effect at once; the completion runs in a later main-queue task, whether or
// not the change was animated. A present from a controller that already presents one is
// refused (its completion never runs), as is a present of a controller that is already shown.

#include <functional>
#include <memory>

namespace orvex::ui {

enum class UIModalPresentationStyle { automatic, fullScreen, pageSheet, formSheet, overFullScreen };

class UIViewController : public std::enable_shared_from_this<UIViewController> {
public:
    UIViewController() = default;
    virtual ~UIViewController() = default;
    UIViewController(const UIViewController&) = delete;
    UIViewController& operator=(const UIViewController&) = delete;

    UIModalPresentationStyle modalPresentationStyle = UIModalPresentationStyle::automatic;
    // The user cannot swipe the controller away while it is presented.
    bool isModalInPresentation = false;

    // False when refused.
    bool present(const std::shared_ptr<UIViewController>& controller, bool animated,
                 std::function<void()> completion = nullptr);
    // Dismisses the controller this one presents, or, when it presents none, this one from its
    // presenter. False when there is nothing to dismiss.
    bool dismiss(bool animated, std::function<void()> completion = nullptr);

    std::shared_ptr<UIViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<UIViewController> presentingViewController() const { return presenting_.lock(); }
    // Whether the last present or dismiss of this controller was animated.
    bool lastTransitionAnimated() const { return lastTransitionAnimated_; }

    // Loads the view once, before the first presentation.
    void loadViewIfNeeded();
    bool isViewLoaded() const { return viewLoaded_; }

protected:
    virtual void viewDidLoad() {}

private:
    std::shared_ptr<UIViewController> presented_;
    std::weak_ptr<UIViewController> presenting_;
    bool lastTransitionAnimated_ = false;
    bool viewLoaded_ = false;
};

}  // namespace orvex::ui
