/*
 * Derives, prints and compares colours; a derived colour is a copy whose new opacity replaces an
 * earlier one, so 0.5 followed by 0.2 gives 0.2, not 0.1.
 */
#include "Platform/UI/Color.hpp"

#include "Platform/UI/ViewNode.hpp"

namespace orvex::ui {

Color Color::opacity(double value) const {
    Color copy = *this;
    copy.opacity_ = value;
    return copy;
}

std::string Color::description() const {
    std::string text = uiColor_ ? uiColor_->description() : "Color." + name_;
    if (opacity_) text += ".opacity(" + formatNumber(*opacity_) + ")";
    return text;
}

bool Color::operator==(const Color& other) const {
    return uiColor_ == other.uiColor_ && name_ == other.name_ && opacity_ == other.opacity_;
}

}  // namespace orvex::ui
