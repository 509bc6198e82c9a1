/*
 * Builds workout configurations and converts them to and from JSON. The public constructor hands
 * the storing to a private one and then logs, while decoding calls the private one directly and so
 * prints nothing. The versioned form wraps a configuration under its own key beside the version
 * number and leaves that part to the configuration's own coding functions.
 */
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/Model/WorkoutConfig.hpp"

namespace orvex {

WorkoutConfig::WorkoutConfig(WorkoutType workoutType, int64_t sets, int64_t reps, int64_t restTime,
                             int64_t countdownDuration, bool autoReLift, DeviceType deviceType)
    : WorkoutConfig(Silent{}, workoutType, sets, reps, restTime, countdownDuration, autoReLift,
                    deviceType) {
    // The lines are built only when they will print.
    if (OrvexLogger::isDebugEnabled()) {
        // The delegated constructor has already stored the fields when this body runs, so this
        // line reads the parameter and the next one the member.
        OrvexLogger::debug("🔍 WorkoutConfig init - deviceType parameter passed: " +
                           std::string(rawValue(deviceType)));
        // The parameter hides the member of the same name, so `this->` is needed to read the
        // stored value.
        OrvexLogger::debug("🔍 WorkoutConfig init - deviceType stored: " +
                           std::string(rawValue(this->deviceType)));
    }
}

// The empty tag type only selects this overload. In each initializer the outer name is the member
// and the inner one the parameter.
WorkoutConfig::WorkoutConfig(Silent, WorkoutType workoutType, int64_t sets, int64_t reps,
                             int64_t restTime, int64_t countdownDuration, bool autoReLift,
                             DeviceType deviceType)
    : workoutType(workoutType),
      sets(sets),
      reps(reps),
      restTime(restTime),
      countdownDuration(countdownDuration),
      autoReLift(autoReLift),
      deviceType(deviceType) {}

// C++ does not fix the order in which these arguments are evaluated, so when several keys are bad,
// which one is reported first may vary.
WorkoutConfig WorkoutConfig::decode(const Json& j) {
    json::requireObject(j);
    return WorkoutConfig(Silent{},
                         json::decodeRaw<WorkoutType>(json::requireKey(j, "workoutType"), "workoutType"),
                         json::requireInt(j, "sets"), json::requireInt(j, "reps"),
                         json::requireInt(j, "restTime"), json::requireInt(j, "countdownDuration"),
                         json::requireBool(j, "autoReLift"),
                         json::decodeRaw<DeviceType>(json::requireKey(j, "deviceType"), "deviceType"));
}

void to_json(Json& j, const WorkoutConfig& config) {
    j = Json::object();
    // Enumerations are written as their raw strings, so bicepCurl becomes "bicep_curl" and the
    // device watch becomes "Apple Watch".
    j["workoutType"] = json::encodeRaw(config.workoutType);
    j["sets"] = config.sets;
    j["reps"] = config.reps;
    j["restTime"] = config.restTime;
    j["countdownDuration"] = config.countdownDuration;
    j["autoReLift"] = config.autoReLift;
    j["deviceType"] = json::encodeRaw(config.deviceType);
}

VersionedConfig VersionedConfig::decode(const Json& j) {
    json::requireObject(j);
    // Read into a local first, so a bad version is reported before the configuration is looked at.
    // The number is neither range-checked nor compared here.
    auto version = json::requireInt(j, "version");
    return VersionedConfig(version, WorkoutConfig::decode(json::requireKey(j, "config")));
}

void to_json(Json& j, const VersionedConfig& versioned) {
    j = Json::object();
    j["version"] = versioned.version;
    // The conversion goes through the adl_serializer specialization in the header, which calls the
    // WorkoutConfig to_json above.
    j["config"] = Json(versioned.config);
}

}  // namespace orvex
