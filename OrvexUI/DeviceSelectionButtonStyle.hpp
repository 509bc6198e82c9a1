#pragma once

#include "Platform/UI/View.hpp"

namespace orvex {

// The capsule look of the device buttons: filled when selected, outlined otherwise. Neither the
// pressed state nor `isEnabled` changes it.
struct DeviceSelectionButtonStyle : ui::ButtonStyle {
    bool isSelected = false;
    bool isEnabled = false;
    ui::Color accentColor;
    ui::Color selectedTextColor;

    DeviceSelectionButtonStyle(bool isSelected, bool isEnabled, ui::Color accentColor, ui::Color selectedTextColor)
        : isSelected(isSelected),
          isEnabled(isEnabled),
          accentColor(std::move(accentColor)),
          selectedTextColor(std::move(selectedTextColor)) {}

    std::string name() const override { return "DeviceSelectionButtonStyle"; }
    ui::View makeBody(const ui::ButtonStyleConfiguration& configuration) const override;
};

}  // namespace orvex
