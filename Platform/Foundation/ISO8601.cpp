/*
 * Parses date-times such as 2024-05-01T12:00:00Z into a Date. A Reader consumes the text strictly
 * from left to right, then the date and time ranges are checked, and the civil date becomes a day
 * count since 1970 to which the time is added. A mismatch, a value out of range or trailing text
 * gives nullopt.
 */
#include "Platform/Foundation/ISO8601.hpp"

#include <cstdint>

namespace orvex {

namespace {

// A failed read leaves pos_ where it was, so the caller can try another form at the same place.
// The viewed text must outlive the reader.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool done() const { return pos_ == text_.size(); }
    bool peekDigit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }

    std::optional<int64_t> digits(std::size_t count) {
        // pos_ never passes the end, so this subtraction cannot wrap.
        if (text_.size() - pos_ < count) return std::nullopt;
        int64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[pos_ + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos_ += count;
        return value;
    }

    bool literal(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool oneOf(std::string_view chars, char& out) {
        if (pos_ < text_.size() && chars.find(text_[pos_]) != std::string_view::npos) {
            out = text_[pos_++];
            return true;
        }
        return false;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table.
int64_t daysInMonth(int64_t y, int64_t m) {
    static constexpr int64_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, which puts the leap day last: January 1970 belongs to 1969.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted to round down: -1 gives era
    // -1, not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // For 1970-01-01 the month term is 10, giving day 306 of the March-based year; the era then
    // adds up to 719468, and the result is 0.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<Date> parseISO8601(std::string_view text, bool fractionalSeconds) {
    Reader r(text);
    char sep = 0;
    const auto year = r.digits(4);
    if (!year || !r.literal('-')) return std::nullopt;
    const auto month = r.digits(2);
    if (!month || !r.literal('-')) return std::nullopt;
    const auto day = r.digits(2);
    if (!day || !r.oneOf("Tt", sep)) return std::nullopt;
    const auto hour = r.digits(2);
    if (!hour || !r.literal(':')) return std::nullopt;
    const auto minute = r.digits(2);
    if (!minute || !r.literal(':')) return std::nullopt;
    const auto second = r.digits(2);
    if (!second) return std::nullopt;

    double fraction = 0.0;
    if (fractionalSeconds) {
        // The fraction is mandatory in this mode; without the mode, a '.' fails later as an
        // invalid zone.
        if (!r.literal('.') || !r.peekDigit()) return std::nullopt;
        double scale = 0.1;
        while (r.peekDigit()) {
            fraction += scale * static_cast<double>(*r.digits(1));
            scale /= 10.0;
        }
    }

    int64_t offsetSeconds = 0;
    char zone = 0;
    if (r.oneOf("Zz", zone)) {
    } else if (r.oneOf("+-", zone)) {
        const auto oh = r.digits(2);
        if (!oh || !r.literal(':')) return std::nullopt;
        const auto om = r.digits(2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        // The offset is subtracted below: 12:00:00+02:00 gives 7200 and so 10:00:00 UTC.
        offsetSeconds = (*oh * 3600 + *om * 60) * (zone == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    if (!r.done()) return std::nullopt;

    // The month is tested before daysInMonth() uses it.
    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month)) return std::nullopt;
    // A leap second reads as the last second of its minute.
    if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    const int64_t seconds = daysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 +
                            (*second == 60 ? 59 : *second) - offsetSeconds;
    return Date::fromTimeIntervalSince1970(static_cast<double>(seconds) + fraction);
}

std::optional<Date> parseISO8601(std::string_view text) {
    // Each mode rejects the other's form, so both are tried.
    if (auto date = parseISO8601(text, true)) return date;
    return parseISO8601(text, false);
}

}  // namespace orvex
