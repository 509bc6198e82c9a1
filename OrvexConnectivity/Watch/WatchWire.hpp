#pragma once

// The shapes that cross the phone-watch link: the watch's event envelopes, their message ids,
// and the three forms in which the watch reads a phone dictionary.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Foundation/Json.hpp"

namespace orvex::wire {

// Every envelope the watch sends carries one, so the phone can apply an event once however
// many carriers it arrived on; readers that don't know the key ignore it.
inline constexpr const char* kMessageIdKey = "messageId";
// When the user decided the pause or the lift that an event of the lifting phase reports
// ("paused", "lifting", "pauseLift", "resumeLift"), seconds since 1970. A copy that a
// retry or a slower carrier brings after a later decision is stale; the echo of a peer's
// pause keeps the peer's time.
inline constexpr const char* kDecidedAtKey = "decidedAt";

// {"compressed": false, "type": "event", "payload": payload with "event" = name}
Json eventEnvelope(std::string_view event, Json payload);
// The start handshake's envelope, without "compressed".
Json startingEnvelope(std::string_view sessionModeToken);
// {"compressed": false, "type": "watchInfo", "payload": the three device keys}
Json watchInfoEnvelope(const std::string& deviceName, const std::string& deviceModel, const std::string& systemVersion);
// Gives the envelope a fresh id unless it has one.
void stampMessageId(Json& envelope);

// The JSON text of a dictionary as the platform's serialiser writes it; none for values it
// cannot write (raw data, non-finite numbers).
std::optional<std::string> serialize(const Json& dictionary);

// A watch envelope as the phone reads it.
struct WatchEnvelope {
    std::string type;  // "event" or "watchInfo"
    std::string event;  // the payload's "event"; empty for "watchInfo"
    Json payload;
    std::optional<std::string> messageId;
};
std::optional<WatchEnvelope> readWatchEnvelope(const Json& dictionary);

// A phone dictionary as the watch reads it, forms tried in order: an envelope (its payload
// names the event in "eventType", else "event") and a flat event both become a flat event;
// then the legacy configuration; anything else is unknown.
struct FlatEvent {
    std::string name;
    Json event;  // {"event": name, ...the event's keys}
    bool enveloped = false;
};
struct LegacyConfig {
    std::string workout;
    int64_t sets = 0;
    int64_t reps = 0;
    int64_t restTime = 0;
};
using PhoneMessage = std::variant<std::monostate, FlatEvent, LegacyConfig>;
PhoneMessage readPhoneMessage(const Json& dictionary);

}  // namespace orvex::wire
