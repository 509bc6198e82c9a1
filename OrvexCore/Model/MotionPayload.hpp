#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Foundation/Json.hpp"
#include "Platform/Runtime/Date.hpp"

namespace orvex {

// One watch motion sample as the phone receives it, in the watch's own units (nothing is
// converted). The seven first fields are always present; the rest only when the watch sent them.
struct MotionPayload {
    Date timestamp;
    double accelerationX = 0.0;
    double accelerationY = 0.0;
    double accelerationZ = 0.0;
    double rotationX = 0.0;
    double rotationY = 0.0;
    double rotationZ = 0.0;
    std::optional<double> gravityX;
    std::optional<double> gravityY;
    std::optional<double> gravityZ;
    std::optional<double> pitch;
    std::optional<double> roll;
    std::optional<double> yaw;
    std::optional<double> quatW;
    std::optional<double> quatX;
    std::optional<double> quatY;
    std::optional<double> quatZ;
    std::optional<double> magX;
    std::optional<double> magY;
    std::optional<double> magZ;
    std::optional<int64_t> magAccuracy;
    std::optional<double> heading;
    std::optional<double> sensorTimestamp;

    // Every field absent or zero; decoding and field-by-field building start here.
    MotionPayload() = default;
    // Memberwise, in field order, every argument required (pass std::nullopt for one not sent).
    MotionPayload(Date timestamp, double accelerationX, double accelerationY, double accelerationZ,
                  double rotationX, double rotationY, double rotationZ, std::optional<double> gravityX,
                  std::optional<double> gravityY, std::optional<double> gravityZ, std::optional<double> pitch,
                  std::optional<double> roll, std::optional<double> yaw, std::optional<double> quatW,
                  std::optional<double> quatX, std::optional<double> quatY, std::optional<double> quatZ,
                  std::optional<double> magX, std::optional<double> magY, std::optional<double> magZ,
                  std::optional<int64_t> magAccuracy, std::optional<double> heading,
                  std::optional<double> sensorTimestamp)
        : timestamp(timestamp),
          accelerationX(accelerationX),
          accelerationY(accelerationY),
          accelerationZ(accelerationZ),
          rotationX(rotationX),
          rotationY(rotationY),
          rotationZ(rotationZ),
          gravityX(gravityX),
          gravityY(gravityY),
          gravityZ(gravityZ),
          pitch(pitch),
          roll(roll),
          yaw(yaw),
          quatW(quatW),
          quatX(quatX),
          quatY(quatY),
          quatZ(quatZ),
          magX(magX),
          magY(magY),
          magZ(magZ),
          magAccuracy(magAccuracy),
          heading(heading),
          sensorTimestamp(sensorTimestamp) {}

    bool operator==(const MotionPayload&) const = default;
};

// Keys are the field names. Encoding leaves absent fields out; decoding requires the seven
// always-present keys, takes the others when there and ignores unknown keys. A non-finite
// number has no JSON text form: it is printed as null, which reads back as a missing value
// (refused for a required key, absent for an optional one).
void to_json(Json& j, const MotionPayload& payload);
void from_json(const Json& j, MotionPayload& payload);

}  // namespace orvex
