/*
 * Turns any JSON value into usable settings without throwing on a bad key. boolAt and stringAt
 * treat a mistyped value like an absent one, and decode() builds on them for the reporting mode
 * and, through decodeFlag(), for the two flags.
 */
#include "OrvexCore/DataCollection/OrvexClientSettings.hpp"

#include <optional>

#include "OrvexCore/Model/OrvexLogger.hpp"

namespace orvex {

namespace {

// The value under `key` when it has the wanted type; otherwise nothing.
std::optional<bool> boolAt(const Json& o, std::string_view key) {
    const Json* v = json::findKey(o, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::string> stringAt(const Json& o, std::string_view key) {
    const Json* v = json::findKey(o, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

}  // namespace

bool OrvexClientSettings::decodeFlag(const Json& container, std::string_view key, std::string_view legacyKey) {
    // The test is on the optional, not on the flag inside it, so a current key holding false still
    // beats a legacy key holding true.
    if (auto current = boolAt(container, key)) return *current;
    return boolAt(container, legacyKey).value_or(false);
}

OrvexClientSettings OrvexClientSettings::decode(const Json& value) {
    OrvexClientSettings settings;
    if (!value.is_object()) return settings;
    if (auto raw = stringAt(value, "usageReporting")) {
        if (auto known = fromRawValue<UsageReporting>(*raw)) {
            settings.usageReporting = *known;
        } else {
            // An unknown name gives none, while an absent one can give mau.
            settings.usageReporting = UsageReporting::none;
            OrvexLogger::warning("Unknown usageReporting '" + *raw + "' — defaulting to .none (send nothing)");
        }
    } else {
        // A usageReporting of another type, such as 3, also lands here. The legacy key then
        // decides: true gives aggregate, false or absent gives mau.
        settings.usageReporting =
            boolAt(value, "aggregateMeteringOnly").value_or(false) ? UsageReporting::aggregate : UsageReporting::mau;
    }
    settings.rawDataCollection = decodeFlag(value, "rawDataCollection", "dataCollectionEnabled");
    settings.feedbackSheet = decodeFlag(value, "feedbackSheet", "feedbackSheetEnabled");
    return settings;
}

void from_json(const Json& j, OrvexClientSettings& value) { value = OrvexClientSettings::decode(j); }

}  // namespace orvex
