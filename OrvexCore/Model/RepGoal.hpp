#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "Platform/Foundation/Json.hpp"
#include "Platform/Foundation/RawValue.hpp"

namespace orvex {

// What a repetition counter works towards in one set. Payloads are not checked: fixed(0) or a
// range with lo > hi can be built and are coded unchanged.
struct RepGoal {
    struct Fixed {
        int64_t count = 0;
        bool operator==(const Fixed&) const = default;
    };
    struct Range {
        int64_t lo = 0;
        int64_t hi = 0;
        bool operator==(const Range&) const = default;
    };
    struct Open {
        bool operator==(const Open&) const = default;
    };
    struct None {
        bool operator==(const None&) const = default;
    };

    std::variant<Fixed, Range, Open, None> value{None{}};

    static RepGoal fixed(int64_t n) { return RepGoal{Fixed{n}}; }
    static RepGoal range(int64_t lo, int64_t hi) { return RepGoal{Range{lo, hi}}; }
    static RepGoal open() { return RepGoal{Open{}}; }
    static RepGoal none() { return RepGoal{None{}}; }

    // none for an absent hint or one below 1, else fixed(hint).
    static RepGoal fromHint(std::optional<int64_t> hint);

    bool isFixed() const { return std::holds_alternative<Fixed>(value); }
    bool isRange() const { return std::holds_alternative<Range>(value); }
    bool isOpen() const { return std::holds_alternative<Open>(value); }
    bool isNone() const { return std::holds_alternative<None>(value); }

    std::optional<int64_t> legacyHint() const;
    std::optional<int64_t> rescueTarget() const;  // the lower bound
    std::optional<int64_t> cap() const;           // the upper bound
    bool hasHint() const;
    bool usesSetModel() const;

    bool operator==(const RepGoal&) const = default;
};

void to_json(Json& j, const RepGoal& goal);
void from_json(const Json& j, RepGoal& goal);

// Who owns the watch's workout session.
enum class OrvexWatchSessionOwnership { sdkOwned, hostProvided };

template <>
struct RawValueTable<OrvexWatchSessionOwnership> {
    static constexpr std::array entries{
        std::pair{OrvexWatchSessionOwnership::sdkOwned, std::string_view{"sdk"}},
        std::pair{OrvexWatchSessionOwnership::hostProvided, std::string_view{"host"}},
    };
};

inline std::string_view wireToken(OrvexWatchSessionOwnership o) { return rawValue(o); }

}  // namespace orvex
