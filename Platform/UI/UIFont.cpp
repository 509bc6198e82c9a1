/*
 * Makes fonts as shared immutable storage blocks, compares them by value and prints them, with the
 * weight's name supplied by weightName.
 */
#include "Platform/UI/UIFont.hpp"

#include "Platform/Foundation/NumberFormat.hpp"

namespace orvex {

UIFont UIFont::systemFont(double ofSize, Weight weight) {
    return UIFont(std::make_shared<const Storage>(Storage{ofSize, weight}));
}

bool UIFont::operator==(const UIFont& other) const {
    // The pointer test settles copies without reading the fields; otherwise size and weight must
    // both match exactly, so 17.0 semibold and 17.0 bold differ.
    return storage_ == other.storage_ ||
           (storage_->pointSize == other.storage_->pointSize && storage_->weight == other.storage_->weight);
}

const char* weightName(UIFont::Weight weight) {
    switch (weight) {
        case UIFont::Weight::ultraLight: return "ultraLight";
        case UIFont::Weight::thin: return "thin";
        case UIFont::Weight::light: return "light";
        case UIFont::Weight::regular: return "regular";
        case UIFont::Weight::medium: return "medium";
        case UIFont::Weight::semibold: return "semibold";
        case UIFont::Weight::bold: return "bold";
        case UIFont::Weight::heavy: return "heavy";
        case UIFont::Weight::black: return "black";
    }
    // Reached only when the value is none of the enumerators, for instance after a cast from an
    // integer.
    return "regular";
}

std::string UIFont::description() const {
    return "systemFont(" + formatDouble(pointSize()) + ", " + weightName(weight()) + ")";
}

}  // namespace orvex
