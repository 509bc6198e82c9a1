/*
 * Reads JSON text into ordered nlohmann values and takes typed fields out of them, reporting a
 * value of the wrong shape as a DecodingError. Text enters through parse, which measures nesting
 * before the library builds a tree. Field readers then find the key and hand its value to a
 * converter such as asInt, passing the key along so that the error can name it. Payload
 * enumerations are written with caseObject and recognised with singleCaseKey. No state is kept
 * between calls.
 */
#include "Platform/Foundation/Json.hpp"

#include <algorithm>

namespace orvex::json {

namespace {

// Ends an error message: "id" gives ` for key "id"`. An empty key stands for no known key and adds
// nothing.
std::string forKey(std::string_view key) {
    return key.empty() ? std::string() : " for key \"" + std::string(key) + "\"";
}

// Being noreturn lets the converters below end in this call without a return value. A string read
// as Int under key "n" gives: Expected to decode Int but found a string instead for key "n".
[[noreturn]] void mismatch(const char* expected, const Json& value, std::string_view key) {
    throw DecodingError(DecodingError::Kind::typeMismatch,
                        std::string("Expected to decode ") + expected + " but found " +
                            typeName(value) + " instead" + forKey(key) + ".");
}

// A template so that both overloads of singleCaseKey, with their different list types, share one
// rule.
template <class Cases>
std::string singleCaseKeyImpl(const Json& value, const Cases& cases) {
    if (!value.is_object()) mismatch("Dictionary", value, {});
    std::string found;
    int count = 0;
    for (const auto& c : cases) {
        // Walks the known cases rather than the object's keys, so {"a":{},"x":1} with cases a and
        // b gives "a". A name listed twice in cases would count twice and fail, so the names must
        // be distinct.
        if (value.contains(std::string(c))) {
            found = std::string(c);
            ++count;
        }
    }
    if (count != 1) throw DecodingError(DecodingError::Kind::typeMismatch, kOneKeyError);
    return found;
}

// The deepest nesting of arrays and objects in JSON text, strings skipped; stops counting once
// past `limit`. The library's parser is iterative, but what it builds would not be.
std::size_t textDepth(std::string_view text, std::size_t limit) {
    // Levels open at this point and the most seen so far: "[[1],{}]" ends with depth 0 and deepest
    // 2.
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // A character after a backslash is passed over, so an escaped quote does not end the
            // string and brackets behind it stay uncounted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // The result is therefore at most limit + 1, enough for the caller to tell that the
            // limit was passed.
            if (deepest > limit) break;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth > 0 test above keeps a stray closing bracket from wrapping the unsigned
            // counter. Malformed text is left for the parser to reject.
            --depth;
        }
    }
    return deepest;
}

}  // namespace

// Walks the tree with its own stack, so deep input costs heap and not call stack. With limit 1,
// {"a":[]} is too deep: the object is level 1 and the array level 2.
bool nestedDeeperThan(const Json& value, std::size_t limit) {
    // Each entry: a container and its level.
    std::vector<std::pair<const Json*, std::size_t>> pending;
    if (value.is_structured()) pending.emplace_back(&value, 1);
    while (!pending.empty()) {
        // Copied out, not bound by reference, because pop_back destroys the entry.
        const auto [container, level] = pending.back();
        pending.pop_back();
        if (level > limit) return true;
        for (const auto& child : *container) {
            // Scalars add no level and are not queued. The pointers stay valid because the tree is
            // not changed during the walk.
            if (child.is_structured()) pending.emplace_back(&child, level + 1);
        }
    }
    return false;
}

Json parse(std::string_view text) {
    // Must come before Json::parse, so that no over-deep tree is ever built here. 64 levels pass,
    // 65 fail.
    if (textDepth(text, kMaxDepth) > kMaxDepth) {
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            "The given data was not valid JSON. Nested deeper than " + std::to_string(kMaxDepth) +
                                " levels.");
    }
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            std::string("The given data was not valid JSON. ") + e.what());
    }
}

// Indent -1 gives one line without added spaces, and false leaves non-ASCII text as UTF-8. The
// library writes a non-finite double as null.
std::string dump(const Json& value) {
    // Invalid UTF-8 in a string is replaced rather than thrown: output must never fail.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The words carry their article because mismatch puts them straight after "but found". They are
// literals, so the pointer outlives the value.
const char* typeName(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::object: return "a dictionary";
        case Json::value_t::array: return "an array";
        case Json::value_t::string: return "a string";
        case Json::value_t::boolean: return "a bool";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "a number";
        case Json::value_t::number_float: return "a number";
        case Json::value_t::binary: return "data";
        case Json::value_t::discarded: return "nothing";
    }
    return "a value";
}

// Returns the same reference it was given, so the caller must keep the value alive. The context
// appears as the key in the error.
const Json& requireObject(const Json& value, std::string_view context) {
    if (!value.is_object()) mismatch("Dictionary", value, context);
    return value;
}

std::string singleCaseKey(const Json& value, std::initializer_list<std::string_view> cases) {
    return singleCaseKeyImpl(value, cases);
}

std::string singleCaseKey(const Json& value, const std::vector<std::string>& cases) {
    return singleCaseKeyImpl(value, cases);
}

Json caseObject(std::string_view caseName, Json payload) {
    Json out = Json::object();
    out[std::string(caseName)] = std::move(payload);
    return out;
}

// Null means an absent key or a value that is not an object; a key holding JSON null still gives a
// pointer. The pointer leads into the object, and adding or removing keys may invalidate it.
const Json* findKey(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    if (it == object.end()) return nullptr;
    return &*it;
}

const Json& requireKey(const Json& object, std::string_view key) {
    // After this check a null from findKey can only mean that the key is absent.
    requireObject(object, key);
    const Json* v = findKey(object, key);
    if (!v) {
        throw DecodingError(DecodingError::Kind::keyNotFound,
                            "No value associated with key \"" + std::string(key) + "\".");
    }
    if (v->is_null()) {
        throw DecodingError(DecodingError::Kind::valueNotFound,
                            "Expected a value but found null instead" + forKey(key) + ".");
    }
    return *v;
}

int64_t asInt(const Json& value, std::string_view key) {
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            throw DecodingError(DecodingError::Kind::dataCorrupted,
                                "Parsed JSON number does not fit in Int" + forKey(key) + ".");
        }
        return static_cast<int64_t>(u);
    }
    if (value.is_number_float()) {
        // A whole-valued double such as 3.0 is accepted as an integer; 3.5 is not.
        double d = value.get<double>();
        // The range is -2^63 inclusive to 2^63 exclusive, since the largest int64_t has no exact
        // double. Casting a double outside it would be undefined, so 1e19 has to fail here.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2233720368547758e18 &&
            d < 9.2233720368547758e18) {
            return static_cast<int64_t>(d);
        }
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            "Parsed JSON number does not fit in Int" + forKey(key) + ".");
    }
    mismatch("Int", value, key);
}

// Integers are accepted as well, so 3 reads as 3.0; beyond 2^53 they may be rounded.
double asDouble(const Json& value, std::string_view key) {
    if (value.is_number()) return value.get<double>();
    mismatch("Double", value, key);
}

// No conversion is made: 1 and "true" are mismatches.
bool asBool(const Json& value, std::string_view key) {
    if (value.is_boolean()) return value.get<bool>();
    mismatch("Bool", value, key);
}

std::string asString(const Json& value, std::string_view key) {
    if (value.is_string()) return value.get<std::string>();
    mismatch("String", value, key);
}

namespace {
// Absent and null give nullopt, but a present value of the wrong type still throws: {"n":"x"} read
// as Int is a typeMismatch. The key is passed to convert explicitly because a function pointer
// loses its default arguments.
template <class T, class F>
std::optional<T> optionalOf(const Json& o, std::string_view k, F convert) {
    // Without this a non-object would look like an absent key, as findKey answers null for both.
    requireObject(o, k);
    const Json* v = findKey(o, k);
    if (!v || v->is_null()) return std::nullopt;
    return convert(*v, k);
}
}  // namespace

std::optional<int64_t> optionalInt(const Json& o, std::string_view k) {
    return optionalOf<int64_t>(o, k, asInt);
}
std::optional<double> optionalDouble(const Json& o, std::string_view k) {
    return optionalOf<double>(o, k, asDouble);
}
std::optional<bool> optionalBool(const Json& o, std::string_view k) {
    return optionalOf<bool>(o, k, asBool);
}
std::optional<std::string> optionalString(const Json& o, std::string_view k) {
    return optionalOf<std::string>(o, k, asString);
}

Json encodeDate(Date date) { return date.timeIntervalSinceReferenceDate(); }

// Goes through asDouble, so a date written as a whole number is accepted too.
Date decodeDate(const Json& value, std::string_view key) {
    return Date::fromTimeIntervalSinceReferenceDate(asDouble(value, key));
}

std::optional<Date> optionalDate(const Json& o, std::string_view k) {
    return optionalOf<Date>(o, k, decodeDate);
}

}  // namespace orvex::json
