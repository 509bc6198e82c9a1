#pragma once

// The host's configuration of one workout, and the versioned form the watch receives.

#include <cstdint>
#include <utility>

#include "OrvexCore/Model/WorkoutType.hpp"
#include "Platform/Foundation/Json.hpp"

namespace orvex {

// The host's description of one workout. The fields are not to be changed after creation (a
// different configuration is a new value); they are stored exactly as given, unvalidated.
struct WorkoutConfig {
    WorkoutType workoutType;
    int64_t sets;
    int64_t reps;
    int64_t restTime;           // seconds
    int64_t countdownDuration;  // seconds
    bool autoReLift;
    DeviceType deviceType;

    // Writes two debug lines, before and after storing, naming the device passed and stored.
    WorkoutConfig(WorkoutType workoutType, int64_t sets, int64_t reps, int64_t restTime,
                  int64_t countdownDuration, bool autoReLift, DeviceType deviceType);

    // All seven keys required; decoding does not log.
    static WorkoutConfig decode(const Json& j);

    bool operator==(const WorkoutConfig&) const = default;

private:
    struct Silent {};
    WorkoutConfig(Silent, WorkoutType workoutType, int64_t sets, int64_t reps, int64_t restTime,
                  int64_t countdownDuration, bool autoReLift, DeviceType deviceType);
};

void to_json(Json& j, const WorkoutConfig& config);

// A configuration with the sender's version number; the watch compares versions.
struct VersionedConfig {
    int64_t version;
    WorkoutConfig config;

    VersionedConfig(int64_t version, WorkoutConfig config) : version(version), config(std::move(config)) {}

    static VersionedConfig decode(const Json& j);

    bool operator==(const VersionedConfig&) const = default;
};

void to_json(Json& j, const VersionedConfig& versioned);

}  // namespace orvex

// The configuration has no default value, so JSON reads it through these.
namespace nlohmann {
template <>
struct adl_serializer<orvex::WorkoutConfig> {
    static orvex::WorkoutConfig from_json(const orvex::Json& j) { return orvex::WorkoutConfig::decode(j); }
    static void to_json(orvex::Json& j, const orvex::WorkoutConfig& c) { orvex::to_json(j, c); }
};
template <>
struct adl_serializer<orvex::VersionedConfig> {
    static orvex::VersionedConfig from_json(const orvex::Json& j) { return orvex::VersionedConfig::decode(j); }
    static void to_json(orvex::Json& j, const orvex::VersionedConfig& v) { orvex::to_json(j, v); }
};
}  // namespace nlohmann
