#pragma once

#include <compare>

namespace orvex {

// A point in time: seconds since 1970-01-01 00:00:00 UTC. Coded dates use seconds since the
// reference date 2001-01-01, which lies this many seconds after 1970.
struct Date {
    static constexpr double referenceDateOffset = 978307200.0;

    double secondsSince1970 = 0.0;

    constexpr Date() = default;
    constexpr explicit Date(double seconds1970) : secondsSince1970(seconds1970) {}

    static constexpr Date fromTimeIntervalSince1970(double s) { return Date(s); }
    static constexpr Date fromTimeIntervalSinceReferenceDate(double s) {
        return Date(s + referenceDateOffset);
    }

    constexpr double timeIntervalSince1970() const { return secondsSince1970; }
    constexpr double timeIntervalSinceReferenceDate() const {
        return secondsSince1970 - referenceDateOffset;
    }
    // Seconds from `other` to this date (positive when this date is later).
    constexpr double timeIntervalSince(Date other) const {
        return secondsSince1970 - other.secondsSince1970;
    }
    constexpr Date addingTimeInterval(double s) const { return Date(secondsSince1970 + s); }

    constexpr Date operator+(double s) const { return addingTimeInterval(s); }
    constexpr Date operator-(double s) const { return addingTimeInterval(-s); }
    constexpr double operator-(Date other) const { return timeIntervalSince(other); }
    constexpr auto operator<=>(const Date&) const = default;
};

}  // namespace orvex
