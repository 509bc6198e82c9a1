/*
 * Formats doubles with std::to_chars, which ignores the locale. formatDouble takes the shortest
 * digits and places the point itself; formatFixed falls back on it when its buffer is too small.
 */
#include "Platform/Foundation/NumberFormat.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace orvex {

std::string formatDouble(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits in scientific form: d.ddddde±x
    char sci[64];
    auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    std::string s(sci, res.ptr);
    auto ePos = s.find('e');
    // atoi takes the sign too: "1.5e+03" gives exponent 3, and the digits become "15".
    int exponent = std::atoi(s.c_str() + ePos + 1);
    bool negative = s[0] == '-';
    std::string mantissa = s.substr(negative ? 1 : 0, ePos - (negative ? 1 : 0));
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;

    std::string out = negative ? "-" : "";
    if (exponent < -4 || exponent >= 16) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        char expBuf[24];
        // Pads the exponent to two digits, as in "1e-05".
        std::snprintf(expBuf, sizeof expBuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += expBuf;
        return out;
    }
    if (exponent < 0) {
        out += "0.";
        // For 0.00123 the exponent is -3 and the digits are "123", so two zeros go in between.
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    auto intLen = static_cast<std::size_t>(exponent) + 1;
    // For 1500, "15" is padded to four digits and gives "1500.0"; 12.5 takes the other branch and
    // splits "125" after two.
    if (digits.size() <= intLen) {
        out += digits;
        out.append(intLen - digits.size(), '0');
        out += ".0";
    } else {
        out += digits.substr(0, intLen);
        out += '.';
        out += digits.substr(intLen);
    }
    return out;
}

std::string formatFixed(double value, int decimals) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // A large value with very many decimals can exceed the 512 characters.
    if (res.ec != std::errc()) return formatDouble(value);
    return std::string(buf, res.ptr);
}

}  // namespace orvex
