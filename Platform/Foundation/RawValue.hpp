#pragma once

// String raw values of closed enumerations. An enumeration opts in by specialising
// `RawValueTable<E>` with a `static constexpr std::array<std::pair<E, std::string_view>, N> entries`:
//
//   template <> struct RawValueTable<DeviceType> {
//       static constexpr std::array entries{std::pair{DeviceType::none, std::string_view{"None"}}, ...};
//   };
//
// `rawValue(e)` then gives the string and `fromRawValue<E>(s)` parses it exactly (case-sensitive).

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace orvex {

template <class E>
struct RawValueTable;

template <class E>
constexpr std::string_view rawValue(E value) {
    for (const auto& [e, raw] : RawValueTable<E>::entries) {
        if (e == value) return raw;
    }
    return {};
}

template <class E>
constexpr std::optional<E> fromRawValue(std::string_view raw) {
    for (const auto& [e, r] : RawValueTable<E>::entries) {
        if (r == raw) return e;
    }
    return std::nullopt;
}

// Every case in declaration order.
template <class E>
constexpr auto allCases() {
    std::array<E, RawValueTable<E>::entries.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = RawValueTable<E>::entries[i].first;
    return out;
}

}  // namespace orvex
