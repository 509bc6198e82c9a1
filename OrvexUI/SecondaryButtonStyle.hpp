#pragma once

#include "Platform/UI/View.hpp"

namespace orvex {

// An outlined rounded rectangle that takes taps inside its outline too, dimmed while pressed.
struct SecondaryButtonStyle : ui::ButtonStyle {
    ui::Color color;

    explicit SecondaryButtonStyle(ui::Color color) : color(std::move(color)) {}

    std::string name() const override { return "SecondaryButtonStyle"; }
    ui::View makeBody(const ui::ButtonStyleConfiguration& configuration) const override;
};

}  // namespace orvex
