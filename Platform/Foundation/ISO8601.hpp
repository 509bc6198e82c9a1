#pragma once

#include <optional>
#include <string_view>

#include "Platform/Runtime/Date.hpp"

namespace orvex {

// Reads an internet date-time (RFC 3339): "2030-01-01T00:00:00Z" or with an offset "+02:00".
// With fractionalSeconds the seconds must carry a fraction ("00.123"); without, they must not.
// Anything else, an impossible date or time included, reads as nothing.
std::optional<Date> parseISO8601(std::string_view text, bool fractionalSeconds);

// The form with a fraction, failing that the one without.
std::optional<Date> parseISO8601(std::string_view text);

}  // namespace orvex
