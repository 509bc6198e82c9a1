#pragma once

#include <optional>
#include <string>

#include "Platform/UI/UIColor.hpp"

namespace orvex::ui {

// A colour of the view tree: either a platform colour (the theme's) or one of the framework's
// named colours, optionally with an opacity applied. Compared by value.
class Color {
public:
    explicit Color(UIColor uiColor) : uiColor_(std::move(uiColor)) {}

    static Color black() { return Color("black"); }
    static Color white() { return Color("white"); }
    static Color orange() { return Color("orange"); }
    static Color clear() { return Color("clear"); }
    // The system's label colours (not a theme's primary).
    static Color primary() { return Color("primary"); }
    static Color secondary() { return Color("secondary"); }

    Color opacity(double value) const;

    const std::optional<UIColor>& uiColor() const { return uiColor_; }
    const std::string& name() const { return name_; }  // empty for a platform colour
    const std::optional<double>& appliedOpacity() const { return opacity_; }

    // "Color.black", "Color.black.opacity(0.5)", or the platform colour's own description.
    std::string description() const;

    bool operator==(const Color& other) const;

private:
    explicit Color(std::string name) : name_(std::move(name)) {}
    std::optional<UIColor> uiColor_;
    std::string name_;
    std::optional<double> opacity_;
};

}  // namespace orvex::ui
