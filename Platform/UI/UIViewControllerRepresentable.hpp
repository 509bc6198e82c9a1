#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/UI/View.hpp"
#include "Platform/UI/ViewController.hpp"

namespace orvex::ui {

// A platform controller in the view tree. `make` runs on the first evaluation that reaches this
// place in the tree and its controller is kept while the place stays; `update` runs with it at
// every evaluation. Call from a composite's body, which the host evaluates each time.
template <class Controller = UIViewController>
View UIViewControllerRepresentable(ViewContext& context, const std::string& typeName,
                                   const std::function<std::shared_ptr<Controller>()>& make,
                                   const std::function<void(Controller&)>& update) {
    auto controller = context.stateObject<Controller>("representable", make);
    update(*controller);
    return RepresentableLeaf(typeName);
}

}  // namespace orvex::ui
