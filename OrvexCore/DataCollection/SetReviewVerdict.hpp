#pragma once

#include <cstdint>
#include <variant>

namespace orvex {

// The user's review of a set's live count: the true count, confirmed, said to be wrong, or
// ended without an answer.
struct SetReviewVerdict {
    struct Actual {
        int64_t reps = 0;
        bool operator==(const Actual&) const = default;
    };
    struct Accurate { bool operator==(const Accurate&) const = default; };
    struct Inaccurate { bool operator==(const Inaccurate&) const = default; };
    struct Dismissed { bool operator==(const Dismissed&) const = default; };

    std::variant<Actual, Accurate, Inaccurate, Dismissed> value{Dismissed{}};

    static SetReviewVerdict actual(int64_t reps) { return SetReviewVerdict{Actual{reps}}; }
    static SetReviewVerdict accurate() { return SetReviewVerdict{Accurate{}}; }
    static SetReviewVerdict inaccurate() { return SetReviewVerdict{Inaccurate{}}; }
    static SetReviewVerdict dismissed() { return SetReviewVerdict{Dismissed{}}; }

    bool operator==(const SetReviewVerdict&) const = default;
};

}  // namespace orvex
