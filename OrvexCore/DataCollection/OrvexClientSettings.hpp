#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Foundation/Json.hpp"
#include "Platform/Foundation/RawValue.hpp"

namespace orvex {

// How finished workouts are reported: each one with the device id, only as per-exercise counts,
// or not at all.
enum class UsageReporting { mau, aggregate, none };

template <>
struct RawValueTable<UsageReporting> {
    static constexpr std::array entries{
        std::pair{UsageReporting::mau, std::string_view{"mau"}},
        std::pair{UsageReporting::aggregate, std::string_view{"aggregate"}},
        std::pair{UsageReporting::none, std::string_view{"none"}},
    };
};

// What the client chose for reporting and data collection. Decoding never fails: missing,
// legacy, mistyped or unknown values all give a usable value.
struct OrvexClientSettings {
    UsageReporting usageReporting = UsageReporting::mau;
    bool rawDataCollection = false;
    bool feedbackSheet = false;

    // Any JSON value; anything but an object gives the defaults.
    static OrvexClientSettings decode(const Json& value);
    // The Bool under `key`, or else under `legacyKey`, or false; a value of another type counts
    // as absent.
    static bool decodeFlag(const Json& container, std::string_view key, std::string_view legacyKey);

    bool operator==(const OrvexClientSettings&) const = default;
};

void from_json(const Json& j, OrvexClientSettings& value);

}  // namespace orvex
