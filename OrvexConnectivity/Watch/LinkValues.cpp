/*
 * Turns loosely typed JSON values from the link into optional C++ values, and into bounded text
 * for the log. The dictionary readers look a key up through one helper, then either convert
 * through asInt or asDouble or test the kind themselves, so absence and mismatch both come back as
 * nullopt. On the log side, describe rebuilds a value through printable before dumping it. No
 * state is kept between calls.
 */
#include "OrvexConnectivity/Watch/LinkValues.hpp"

#include <cmath>
#include <limits>

#include "OrvexCore/Model/OrvexLogger.hpp"

namespace orvex::link {

namespace {

// The pointer leads into the caller's dictionary, so it holds only while that dictionary lives
// unchanged. A value that is no object has no keys and gives null as well.
const Json* find(const Json& dictionary, std::string_view key) {
    if (!dictionary.is_object()) return nullptr;
    auto it = dictionary.find(std::string(key));
    return it == dictionary.end() ? nullptr : &*it;
}

}  // namespace

std::optional<int64_t> asInt(const Json& value) {
    // is_number_integer is true for unsigned values too, so they are kept out here and
    // range-checked below: 9223372036854775808 is a valid unsigned number but does not fit
    // int64_t.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (value.is_number_float()) {
        // 3.0 gives 3 and 3.5 is refused. The range test has to come before the cast, because
        // converting an out-of-range double to an integer is undefined behaviour.
        const double d = value.get<double>();
        // 2^63 itself does not fit.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

std::optional<double> asDouble(const Json& value) {
    if (!value.is_number() || value.is_boolean()) return std::nullopt;
    // Integers land here as well; beyond 2^53 in size they may lose precision.
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<int64_t> readInt(const Json& dictionary, std::string_view key) {
    const Json* v = find(dictionary, key);
    return v ? asInt(*v) : std::nullopt;
}

std::optional<double> readDouble(const Json& dictionary, std::string_view key) {
    const Json* v = find(dictionary, key);
    return v ? asDouble(*v) : std::nullopt;
}

std::optional<bool> readBool(const Json& dictionary, std::string_view key) {
    const Json* v = find(dictionary, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::string> readString(const Json& dictionary, std::string_view key) {
    const Json* v = find(dictionary, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<Json> readDictionary(const Json& dictionary, std::string_view key) {
    const Json* v = find(dictionary, key);
    if (!v || !v->is_object()) return std::nullopt;
    return *v;
}

std::optional<Bytes> readData(const Json& dictionary, std::string_view key) {
    const Json* v = find(dictionary, key);
    if (!v || !v->is_binary()) return std::nullopt;
    const auto& bin = v->get_binary();
    return Bytes(bin.begin(), bin.end());
}

// `error` is written only on failure, so after a success the caller's string keeps its earlier
// content.
std::optional<Json> parseDictionary(const Bytes& data, std::string* error) {
    Json value;
    try {
        value = json::parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    } catch (const DecodingError& e) {
        if (error) *error = e.description();
        return std::nullopt;
    }
    if (!value.is_object()) {
        if (error) *error = std::string("not a dictionary: ") + json::typeName(value);
        return std::nullopt;
    }
    return value;
}

namespace {

// Log lines never recurse without a bound: what lies deeper than any value the kit reads shows
// as one string.
Json printable(const Json& value, std::size_t level = 1) {
    // The root is level 1. With a limit of 64, an object or array at level 65 becomes the
    // placeholder string, while a plain number at that level still prints.
    if (value.is_structured() && level > json::kMaxDepth) return "<nested too deep>";
    if (value.is_binary()) return std::to_string(value.get_binary().size()) + " bytes";
    // JSON has no literal for NaN or infinity, so these become strings before the dump.
    if (value.is_number_float() && !std::isfinite(value.get<double>())) {
        const double d = value.get<double>();
        return std::isnan(d) ? "nan" : (d > 0 ? "inf" : "-inf");
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = printable(it.value(), level + 1);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& v : value) out.push_back(printable(v, level + 1));
        return out;
    }
    return value;
}

}  // namespace

std::string describe(const Json& value) { return json::dump(printable(value)); }

bool droppedAsTooDeep(const Json& value, const std::string& what) {
    if (!json::nestedDeeperThan(value)) return false;
    OrvexLogger::warning(what + " nested deeper than " + std::to_string(json::kMaxDepth) + " levels — dropped");
    return true;
}

// A value that is no object gives "[]", the same as an empty dictionary.
std::string describeKeys(const Json& dictionary) {
    std::string out = "[";
    if (dictionary.is_object()) {
        bool first = true;
        for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
            if (!first) out += ", ";
            out += it.key();
            first = false;
        }
    }
    return out + "]";
}

}  // namespace orvex::link
