#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace orvex {

// What happened in the rest window after a set: that many repetition-like movements, nothing,
// or no analysis at all. `mixed` is never produced here; it keeps a received "mixed" token.
struct RestVerdict {
    struct Extra {
        int64_t count = 0;
        bool operator==(const Extra&) const = default;
    };
    struct Quiet { bool operator==(const Quiet&) const = default; };
    struct Mixed { bool operator==(const Mixed&) const = default; };
    struct None { bool operator==(const None&) const = default; };

    std::variant<Extra, Quiet, Mixed, None> value{None{}};

    static RestVerdict extra(int64_t count) { return RestVerdict{Extra{count}}; }
    static RestVerdict quiet() { return RestVerdict{Quiet{}}; }
    static RestVerdict mixed() { return RestVerdict{Mixed{}}; }
    static RestVerdict none() { return RestVerdict{None{}}; }

    template <class Case>
    bool is() const { return std::holds_alternative<Case>(value); }

    // "extra" directly followed by the count's digits, "quiet", "mixed" or "none".
    std::string token() const;
    // The count of an extra verdict, 0 for the others.
    int64_t extraReps() const;

    bool operator==(const RestVerdict&) const = default;
};

}  // namespace orvex
