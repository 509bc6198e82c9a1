#pragma once

// JSON coding helpers. The value type is nlohmann::json (ordered_json: it keeps integers and doubles apart and
// carries binary values where the platform would carry raw data); these helpers give the coding
// conventions of the kit one home:
// - records are objects keyed by field name, unknown keys ignored, optional fields left out;
// - enumerations with payloads are objects with exactly one key, the case name, whose value is an
//   object of the case's labelled fields ("_0" for an unlabelled one);
// - dates are seconds since 2001-01-01 as a double;
// - every failure is a DecodingError with a readable description.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/RawValue.hpp"
#include "Platform/Runtime/Date.hpp"

namespace orvex {

// Objects keep their keys in insertion order, so coded text reads in field order.
using Json = nlohmann::ordered_json;

class DecodingError : public std::runtime_error {
public:
    enum class Kind { typeMismatch, keyNotFound, valueNotFound, dataCorrupted };

    DecodingError(Kind kind, const std::string& description)
        : std::runtime_error(description), kind_(kind) {}

    Kind kind() const { return kind_; }
    std::string description() const { return what(); }

private:
    Kind kind_;
};

namespace json {

inline constexpr const char* kOneKeyError = "Invalid number of keys found, expected one.";

// Deeper than any value the kit writes or reads. Copying, comparing and writing a value recurse
// once per level, so nothing nested deeper is taken in.
inline constexpr std::size_t kMaxDepth = 64;

// Parses text; malformed input, and input nested deeper than kMaxDepth arrays and objects, becomes
// a dataCorrupted error, never an exception of the library.
Json parse(std::string_view text);

// Whether `value` holds arrays or objects nested deeper than `limit` (the value itself counts
// as one level). Does not recurse.
bool nestedDeeperThan(const Json& value, std::size_t limit = kMaxDepth);

// Compact text form, keys in the order they were inserted into objects built by the kit.
std::string dump(const Json& value);

const char* typeName(const Json& value);

// Throws typeMismatch unless `value` is an object.
const Json& requireObject(const Json& value, std::string_view context = {});

// The one recognised case key of a payload enumeration; keys that are not cases are not
// counted. Zero or several case keys fail with kOneKeyError.
std::string singleCaseKey(const Json& value, std::initializer_list<std::string_view> cases);
std::string singleCaseKey(const Json& value, const std::vector<std::string>& cases);

// Builds {"case": payload}; payload defaults to the empty object.
Json caseObject(std::string_view caseName, Json payload = Json::object());

// Field access on an object. `require*` throw keyNotFound when the key is absent and
// valueNotFound when it holds null; `optional*` answer nullopt for both.
const Json& requireKey(const Json& object, std::string_view key);
const Json* findKey(const Json& object, std::string_view key);

int64_t asInt(const Json& value, std::string_view key = {});
double asDouble(const Json& value, std::string_view key = {});
bool asBool(const Json& value, std::string_view key = {});
std::string asString(const Json& value, std::string_view key = {});

inline int64_t requireInt(const Json& o, std::string_view k) { return asInt(requireKey(o, k), k); }
inline double requireDouble(const Json& o, std::string_view k) { return asDouble(requireKey(o, k), k); }
inline bool requireBool(const Json& o, std::string_view k) { return asBool(requireKey(o, k), k); }
inline std::string requireString(const Json& o, std::string_view k) {
    return asString(requireKey(o, k), k);
}

std::optional<int64_t> optionalInt(const Json& o, std::string_view k);
std::optional<double> optionalDouble(const Json& o, std::string_view k);
std::optional<bool> optionalBool(const Json& o, std::string_view k);
std::optional<std::string> optionalString(const Json& o, std::string_view k);

// Sets o[k] only when the value is present.
template <class T>
void putOptional(Json& o, std::string_view k, const std::optional<T>& v) {
    if (v) o[std::string(k)] = *v;
}

// Dates: seconds since 2001-01-01 (a double).
Json encodeDate(Date date);
Date decodeDate(const Json& value, std::string_view key = {});
inline Date requireDate(const Json& o, std::string_view k) { return decodeDate(requireKey(o, k), k); }
std::optional<Date> optionalDate(const Json& o, std::string_view k);

// Enumerations with a string raw value (see RawValue.hpp).
template <class E>
Json encodeRaw(E value) {
    return std::string(rawValue(value));
}

template <class E>
E decodeRaw(const Json& value, std::string_view key = {}) {
    auto raw = asString(value, key);
    auto parsed = fromRawValue<E>(raw);
    if (!parsed) {
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            "Cannot initialize from invalid String value " + raw +
                                (key.empty() ? std::string() : " for key \"" + std::string(key) + "\""));
    }
    return *parsed;
}

}  // namespace json
}  // namespace orvex
