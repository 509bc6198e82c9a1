/*
 * Builds, compares and prints colours; each constructor allocates a new immutable storage block
 * that copies then share, which is what gives a colour its identity.
 */
#include "Platform/UI/UIColor.hpp"

#include "Platform/Foundation/NumberFormat.hpp"

namespace orvex {

UIColor::UIColor(double red, double green, double blue, double alpha)
    : storage_(std::make_shared<const Storage>(Storage{std::nullopt, red, green, blue, alpha})) {}

UIColor::UIColor(Semantic semantic)
    : storage_(std::make_shared<const Storage>(Storage{semantic, 0.0, 0.0, 0.0, 0.0})) {}

bool UIColor::operator==(const UIColor& other) const {
    if (storage_ == other.storage_) return true;
    const Storage& a = *storage_;
    const Storage& b = *other.storage_;
    // One semantic side is enough to decide: an empty optional never equals a set one, so label
    // and a fixed colour of four zeros differ although their stored components match.
    if (a.semantic || b.semantic) return a.semantic == b.semantic;
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

std::string UIColor::description() const {
    if (storage_->semantic) {
        switch (*storage_->semantic) {
            case Semantic::systemBackground: return "UIColor.systemBackground";
            case Semantic::label: return "UIColor.label";
            case Semantic::secondaryLabel: return "UIColor.secondaryLabel";
            case Semantic::systemTeal: return "UIColor.systemTeal";
        }
    }
    // Reached for fixed colours, since the named semantic colours have all returned above.
    return "UIColor(red: " + formatDouble(red()) + ", green: " + formatDouble(green()) +
           ", blue: " + formatDouble(blue()) + ", alpha: " + formatDouble(alpha()) + ")";
}

}  // namespace orvex
