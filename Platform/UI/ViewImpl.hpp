#pragma once

// How a View value is held until a host evaluates it. Only View.cpp and ViewHost.cpp see this.

#include "Platform/UI/View.hpp"

namespace orvex::ui {

struct ModifierSpec {
    std::string name;
    Props props;
    std::vector<View> content;
    // Applied straight to a text or symbol, the modifier becomes one of its own properties.
    bool textProperty = false;
    // Set for modifiers that pass a value down instead of drawing.
    std::function<void(Environment&)> environment;
    std::function<void()> onAppear;
    std::shared_ptr<ChangeHook> onChange;
    std::shared_ptr<DialogSpec> dialog;
};

struct Environment {
    std::shared_ptr<const ButtonStyle> customButtonStyle;
    BuiltInButtonStyle buttonStyle = BuiltInButtonStyle::automatic;
    std::optional<ControlSize> controlSize;
    std::optional<Color> tint;
    bool disabled = false;
};

struct ViewImpl {
    enum class Kind { empty, primitive, composite, modified, button, timeline };
    Kind kind = Kind::empty;

    // primitive
    Node node;
    std::vector<View> children;
    // composite
    std::string typeName;
    std::function<View(ViewContext&)> body;
    // modified
    std::shared_ptr<const ViewImpl> base;  // held by pointer: a View member here would recurse
    ModifierSpec modifier;
    // button
    std::shared_ptr<const ViewImpl> label;
    std::function<void()> action;
    std::optional<ButtonRole> role;
    // timeline
    Date start;
    double interval = 1.0;
    std::function<View(Date)> content;
};

}  // namespace orvex::ui
