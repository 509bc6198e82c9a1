/*
 * Builds sized fonts and gives fonts, weights and designs their printed names.
 */
#include "Platform/UI/Font.hpp"

#include "Platform/UI/ViewNode.hpp"

namespace orvex::ui {

Font Font::system(double size, std::optional<FontWeight> weight, std::optional<FontDesign> design) {
    // The style stays empty, which is what marks a sized font.
    Font font;
    font.size_ = size;
    font.weight_ = weight;
    font.design_ = design;
    return font;
}

// The cast goes by number, so the platform weights and FontWeight must keep matching values.
Font::Font(const UIFont& font) : size_(font.pointSize()), weight_(static_cast<FontWeight>(font.weight())) {}

std::string Font::description() const {
    // A text style is printed alone, without size, weight or design.
    if (!style_.empty()) return style_;
    std::string text = "system(size:" + formatNumber(size_.value_or(0));
    if (weight_) text += std::string(",weight:") + name(*weight_);
    if (design_) text += std::string(",design:") + name(*design_);
    return text + ")";
}

const char* name(FontWeight weight) {
    switch (weight) {
        case FontWeight::ultraLight: return "ultraLight";
        case FontWeight::thin: return "thin";
        case FontWeight::light: return "light";
        case FontWeight::regular: return "regular";
        case FontWeight::medium: return "medium";
        case FontWeight::semibold: return "semibold";
        case FontWeight::bold: return "bold";
        case FontWeight::heavy: return "heavy";
        case FontWeight::black: return "black";
    }
    // Reached just by a value outside the enumerators, which a cast can produce.
    return "regular";
}

const char* name(FontDesign design) {
    switch (design) {
        // Printed as "default", which is a C++ keyword and so cannot be the enumerator's name.
        case FontDesign::standard: return "default";
        case FontDesign::rounded: return "rounded";
        case FontDesign::serif: return "serif";
        case FontDesign::monospaced: return "monospaced";
    }
    return "default";
}

}  // namespace orvex::ui
