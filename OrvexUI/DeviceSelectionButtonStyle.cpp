/*
 * Draws a device button's label inside a capsule. Selection alone picks the look: a filled capsule
 * with the selected text colour, or a 1.5-point outline over a clear fill with label and outline
 * both in the accent colour.
 */
#include "OrvexUI/DeviceSelectionButtonStyle.hpp"

namespace orvex {

using namespace ui;

View DeviceSelectionButtonStyle::makeBody(const ButtonStyleConfiguration& configuration) const {
    auto capsule = Shape::capsule(CornerStyle::continuous);
    View background = isSelected ? View(capsule.fill(accentColor))
                                 : View(capsule.strokeBorder(accentColor, {.lineWidth = 1.5}))
                                       .background(capsule.fill(Color::clear()));
    return configuration.label.font(Font::caption2())
        .padding(Edges::horizontal, 10)
        .padding(Edges::vertical, 8)
        .background(background)
        .foregroundColor(isSelected ? selectedTextColor : accentColor);
}

}  // namespace orvex
