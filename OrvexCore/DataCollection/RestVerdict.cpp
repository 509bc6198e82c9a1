/*
 * Reads the text token and the repetition count out of a verdict: extra(3) gives "extra3" and 3,
 * quiet gives "quiet" and 0.
 */
#include "OrvexCore/DataCollection/RestVerdict.hpp"

namespace orvex {

std::string RestVerdict::token() const {
    if (const auto* extra = std::get_if<Extra>(&value)) return "extra" + std::to_string(extra->count);
    if (is<Quiet>()) return "quiet";
    if (is<Mixed>()) return "mixed";
    return "none";
}

int64_t RestVerdict::extraReps() const {
    const auto* extra = std::get_if<Extra>(&value);
    return extra ? extra->count : 0;
}

}  // namespace orvex
