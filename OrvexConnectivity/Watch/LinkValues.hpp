#pragma once

// The typed readers of link dictionaries, shared by both ends. A key is read as one expected
// kind; an absent key, a value of another kind, a non-finite number and an integer that does
// not fit all count as missing. Whole numbers read as Double; a Double reads as Int only when
// it is a whole number in range. Booleans are never numbers and numbers never Booleans.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Bytes.hpp"
#include "Platform/Foundation/Json.hpp"

namespace orvex::link {

std::optional<int64_t> readInt(const Json& dictionary, std::string_view key);
std::optional<double> readDouble(const Json& dictionary, std::string_view key);
std::optional<bool> readBool(const Json& dictionary, std::string_view key);
std::optional<std::string> readString(const Json& dictionary, std::string_view key);
// A nested string-keyed dictionary.
std::optional<Json> readDictionary(const Json& dictionary, std::string_view key);
std::optional<Bytes> readData(const Json& dictionary, std::string_view key);

// The same readers on a value.
std::optional<int64_t> asInt(const Json& value);
std::optional<double> asDouble(const Json& value);

// Parses UTF-8 JSON text; anything but a JSON object (or text that does not parse) gives no
// dictionary and, in `error`, why.
std::optional<Json> parseDictionary(const Bytes& data, std::string* error = nullptr);

// The textual form of a dictionary in log lines; binary values show as their size.
std::string describe(const Json& value);

// A dictionary that arrived nested deeper than any real message is malformed: true after the
// warning "<what> nested deeper than 64 levels — dropped". Read it before anything else does.
bool droppedAsTooDeep(const Json& value, const std::string& what);

// Keys of a dictionary, in order, as "[a, b]".
std::string describeKeys(const Json& dictionary);

}  // namespace orvex::link
