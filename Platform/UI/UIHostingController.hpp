#pragma once

#include <memory>

#include "Platform/UI/View.hpp"
#include "Platform/UI/ViewController.hpp"
#include "Platform/UI/ViewHost.hpp"

namespace orvex::ui {

// A controller whose view is a declarative root view, kept evaluated by its own ViewHost from
// the moment the view loads (at the latest, when the controller is presented).
class UIHostingController : public UIViewController {
public:
    explicit UIHostingController(View rootView) : rootView_(std::move(rootView)) {}

    const View& rootView() const { return rootView_; }
    // Loads the view first when needed.
    ViewHost& host() {
        loadViewIfNeeded();
        return host_;
    }

protected:
    void viewDidLoad() override { host_.install(rootView_); }

private:
    View rootView_;
    ViewHost host_;
};

}  // namespace orvex::ui
