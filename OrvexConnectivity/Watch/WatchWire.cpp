/*
 * Builds and reads the loose JSON dictionaries that cross the phone-watch link. The watch side
 * composes an envelope, stamps it with an id and serialises it; the phone side reads it back with
 * readWatchEnvelope. In the other direction readPhoneMessage reduces the accepted phone forms to
 * one variant. The functions keep no state, and the readers answer unusable input with an empty
 * result.
 */
#include "OrvexConnectivity/Watch/WatchWire.hpp"

#include <cmath>

#include "OrvexConnectivity/Watch/LinkValues.hpp"
#include "Platform/Foundation/UUID.hpp"

namespace orvex::wire {

// A payload that is no object is replaced by an empty one, and the event name is written last, so
// it wins over an "event" key already in the payload.
Json eventEnvelope(std::string_view event, Json payload) {
    if (!payload.is_object()) payload = Json::object();
    payload["event"] = std::string(event);
    Json envelope = Json::object();
    envelope["compressed"] = false;
    envelope["type"] = "event";
    envelope["payload"] = std::move(payload);
    return envelope;
}

Json startingEnvelope(std::string_view sessionModeToken) {
    Json payload = Json::object();
    payload["event"] = "workoutStarting";
    payload["sessionMode"] = std::string(sessionModeToken);
    Json envelope = Json::object();
    envelope["type"] = "event";
    envelope["payload"] = std::move(payload);
    return envelope;
}

Json watchInfoEnvelope(const std::string& deviceName, const std::string& deviceModel, const std::string& systemVersion) {
    Json envelope = Json::object();
    envelope["compressed"] = false;
    envelope["type"] = "watchInfo";
    envelope["payload"] = Json{{"deviceName", deviceName}, {"deviceModel", deviceModel}, {"systemVersion", systemVersion}};
    return envelope;
}

// An id already present is kept, so stamping an envelope again before a resend leaves it
// recognisable as the same event.
void stampMessageId(Json& envelope) {
    if (!envelope.is_object() || link::readString(envelope, kMessageIdKey)) return;
    envelope[kMessageIdKey] = makeUUIDString();
}

namespace {

// Walks arrays and objects recursively, so a single NaN deep inside makes the whole dictionary
// unwritable.
bool writable(const Json& value) {
    if (value.is_binary() || value.is_discarded()) return false;
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& v : value) {
            if (!writable(v)) return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> serialize(const Json& dictionary) {
    if (!dictionary.is_object() || !writable(dictionary)) return std::nullopt;
    return json::dump(dictionary);
}

std::optional<WatchEnvelope> readWatchEnvelope(const Json& dictionary) {
    auto type = link::readString(dictionary, "type");
    auto payload = link::readDictionary(dictionary, "payload");
    if (!type || !payload) return std::nullopt;
    WatchEnvelope envelope;
    envelope.type = *type;
    envelope.payload = std::move(*payload);
    envelope.messageId = link::readString(dictionary, kMessageIdKey);
    // An event envelope without a non-empty name is rejected, so a caller that gets type "event"
    // can rely on the event field being set.
    if (*type == "event") {
        auto event = link::readString(envelope.payload, "event");
        if (!event || event->empty()) return std::nullopt;
        envelope.event = *event;
        return envelope;
    }
    if (*type == "watchInfo") return envelope;
    return std::nullopt;
}

PhoneMessage readPhoneMessage(const Json& dictionary) {
    if (!dictionary.is_object() || dictionary.empty()) return std::monostate{};
    // Compares two optionals, so a missing type is simply unequal. An envelope whose payload is
    // empty or names no event falls through to the flat forms below.
    if (link::readString(dictionary, "type") == std::optional<std::string>("event")) {
        if (auto payload = link::readDictionary(dictionary, "payload"); payload && !payload->empty()) {
            auto name = link::readString(*payload, "eventType");
            if (!name) name = link::readString(*payload, "event");
            if (name) {
                // Both name keys collapse into "event": a payload {"eventType": "start", "sets":
                // 3} becomes {"event": "start", "sets": 3}. Handlers then need to know one shape
                // only.
                Json flat = Json::object();
                flat["event"] = *name;
                for (auto it = payload->begin(); it != payload->end(); ++it) {
                    if (it.key() != "eventType" && it.key() != "event") flat[it.key()] = it.value();
                }
                return FlatEvent{*name, std::move(flat), true};
            }
        }
    }
    if (auto name = link::readString(dictionary, "event")) return FlatEvent{*name, dictionary, false};
    auto workout = link::readString(dictionary, "workout");
    auto sets = link::readInt(dictionary, "sets");
    auto reps = link::readInt(dictionary, "reps");
    auto rest = link::readInt(dictionary, "restTime");
    // All four values are needed; a dictionary with sets and reps but no restTime counts as
    // unknown.
    if (workout && sets && reps && rest) return LegacyConfig{*workout, *sets, *reps, *rest};
    return std::monostate{};
}

}  // namespace orvex::wire
