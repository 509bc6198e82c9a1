/*
 * Wraps a button's label in padding and a rounded outline; the same shape serves as the content
 * shape, so what is drawn and what takes taps keep matching bounds.
 */
#include "OrvexUI/SecondaryButtonStyle.hpp"

namespace orvex {

using namespace ui;

View SecondaryButtonStyle::makeBody(const ButtonStyleConfiguration& configuration) const {
    auto outline = Shape::roundedRectangle(8, CornerStyle::continuous);
    return configuration.label.padding(Edges::horizontal, 16)
        .padding(Edges::vertical, 12)
        .background(outline.strokeBorder(color, {.lineWidth = 1.5}))
        .contentShape(outline)
        .foregroundColor(color)
        .opacity(configuration.isPressed ? 0.7 : 1.0);
}

}  // namespace orvex
