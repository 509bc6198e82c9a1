/*
 * Converts a motion sample to and from a JSON object. Each direction handles the seven required
 * fields by hand and passes the optional ones to forEachOptional, whose single list of keys keeps
 * encoder and decoder in step. A new optional field therefore needs one line there, provided its
 * type is double or int64_t.
 */
#include "OrvexCore/Model/MotionPayload.hpp"

#include <type_traits>

namespace orvex {

namespace {

// The optional fields in key order, shared by both directions.
template <class Payload, class F>
void forEachOptional(Payload& p, F&& f) {
    f("gravityX", p.gravityX);
    f("gravityY", p.gravityY);
    f("gravityZ", p.gravityZ);
    f("pitch", p.pitch);
    f("roll", p.roll);
    f("yaw", p.yaw);
    f("quatW", p.quatW);
    f("quatX", p.quatX);
    f("quatY", p.quatY);
    f("quatZ", p.quatZ);
    f("magX", p.magX);
    f("magY", p.magY);
    f("magZ", p.magZ);
    f("magAccuracy", p.magAccuracy);
    f("heading", p.heading);
    f("sensorTimestamp", p.sensorTimestamp);
}

}  // namespace

void to_json(Json& j, const MotionPayload& payload) {
    j = Json::object();
    j["timestamp"] = json::encodeDate(payload.timestamp);
    j["accelerationX"] = payload.accelerationX;
    j["accelerationY"] = payload.accelerationY;
    j["accelerationZ"] = payload.accelerationZ;
    j["rotationX"] = payload.rotationX;
    j["rotationY"] = payload.rotationY;
    j["rotationZ"] = payload.rotationZ;
    forEachOptional(payload, [&](const char* key, const auto& field) { json::putOptional(j, key, field); });
}

void from_json(const Json& j, MotionPayload& payload) {
    json::requireObject(j);
    // Decoding fills a local and assigns it last, so a decode abandoned by an exception leaves the
    // caller's payload unchanged.
    MotionPayload p;
    p.timestamp = json::requireDate(j, "timestamp");
    p.accelerationX = json::requireDouble(j, "accelerationX");
    p.accelerationY = json::requireDouble(j, "accelerationY");
    p.accelerationZ = json::requireDouble(j, "accelerationZ");
    p.rotationX = json::requireDouble(j, "rotationX");
    p.rotationY = json::requireDouble(j, "rotationY");
    p.rotationZ = json::requireDouble(j, "rotationZ");
    forEachOptional(p, [&](const char* key, auto& field) {
        using T = typename std::decay_t<decltype(field)>::value_type;
        // The field's own type picks the reader: magAccuracy is the one int64_t, and the rest are
        // doubles. The test must be constexpr because the lambda is instantiated once per field
        // type.
        if constexpr (std::is_same_v<T, int64_t>) {
            field = json::optionalInt(j, key);
        } else {
            field = json::optionalDouble(j, key);
        }
    });
    payload = p;
}

}  // namespace orvex
