/*
 * Turns a workout session into its final record and codes that record as JSON. Totals and the
 * completion fraction are computed once, when the record is built, and stored in it. Decoding
 * takes them as they stand in the JSON without recomputing, so a decoded record can hold totals
 * that disagree with its sets. Sets and status have their own pairs of coding functions, which the
 * record's functions reach through the JSON library.
 */
#include "OrvexCore/Model/CountMath.hpp"
#include "OrvexCore/Model/WorkoutResult.hpp"

namespace orvex {

void to_json(Json& j, const WorkoutSet& set) {
    j = Json::object();
    j["setNumber"] = set.setNumber;
    j["repsCompleted"] = set.repsCompleted;
}

// Fields are assigned as they are read, so a failure at repsCompleted leaves the new setNumber in
// `set`. The record's decoder builds a fresh WorkoutSet for each entry and does not depend on the
// old contents.
void from_json(const Json& j, WorkoutSet& set) {
    json::requireObject(j);
    set.setNumber = json::requireInt(j, "setNumber");
    set.repsCompleted = json::requireInt(j, "repsCompleted");
}

void to_json(Json& j, const WorkoutStatus& status) {
    j = json::caseObject(status.isCompleted() ? "completed" : "stoppedEarly");
}

void from_json(const Json& j, WorkoutStatus& status) {
    auto key = json::singleCaseKey(j, {"completed", "stoppedEarly"});
    // The value under the case name has to be an object, but its contents are not read.
    json::requireObject(j.at(key), key);
    // Anything other than "completed" is taken as stoppedEarly, which relies on singleCaseKey
    // letting through only the two names given to it.
    status = key == "completed" ? WorkoutStatus::completed() : WorkoutStatus::stoppedEarly();
}

WorkoutResult WorkoutResult::from(const WorkoutSession& session, Date endTime, WorkoutStatus status) {
    const auto& config = session.config;
    WorkoutResult r;
    r.workoutType = config.workoutType;
    r.deviceType = config.deviceType == DeviceType::none ? DeviceType::airpods : config.deviceType;
    r.startTime = session.startTime;
    r.endTime = endTime;
    // Taken from the two dates with no clamp, so pauses and rests within the workout are included.
    r.totalDuration = endTime.timeIntervalSince(session.startTime);
    r.status = status;
    // With 3 sets of 10 configured and completedReps {10, 8}, the total is 18, the target 30 and
    // the fraction 0.6. The session's currentSetRepsCompleted is not read.
    r.totalRepsCompleted = countmath::sum(session.completedReps);
    r.totalTargetReps = countmath::multiply(config.sets, config.reps);
    // A target below 1, from zero or negative settings, gives 0.0 and avoids the division. The
    // casts come before the division because 18 / 30 in integers would be 0.
    r.completionPercentage = r.totalTargetReps < 1 ? 0.0
                                                   : static_cast<double>(r.totalRepsCompleted) /
                                                         static_cast<double>(r.totalTargetReps);
    r.sets.reserve(session.completedReps.size());
    for (size_t i = 0; i < session.completedReps.size(); ++i) {
        // The set number comes from the position, so index 0 becomes set 1. The list has one entry
        // per finished set and may be shorter or longer than targetSets.
        r.sets.push_back(WorkoutSet{static_cast<int64_t>(i) + 1, session.completedReps[i]});
    }
    r.targetSets = config.sets;
    r.targetRepsPerSet = config.reps;
    return r;
}

void to_json(Json& j, const WorkoutResult& result) {
    j = Json::object();
    j["workoutType"] = json::encodeRaw(result.workoutType);
    j["deviceType"] = json::encodeRaw(result.deviceType);
    j["startTime"] = json::encodeDate(result.startTime);
    j["endTime"] = json::encodeDate(result.endTime);
    j["totalDuration"] = result.totalDuration;
    j["status"] = Json(result.status);
    j["completionPercentage"] = result.completionPercentage;
    Json sets = Json::array();
    for (const auto& s : result.sets) sets.push_back(Json(s));
    j["sets"] = std::move(sets);
    j["targetSets"] = result.targetSets;
    j["targetRepsPerSet"] = result.targetRepsPerSet;
    j["totalRepsCompleted"] = result.totalRepsCompleted;
    j["totalTargetReps"] = result.totalTargetReps;
}

void from_json(const Json& j, WorkoutResult& result) {
    json::requireObject(j);
    // Everything is read into a local and moved out at the end, so `result` keeps its old value
    // when any key fails to decode.
    WorkoutResult r;
    r.workoutType = json::decodeRaw<WorkoutType>(json::requireKey(j, "workoutType"), "workoutType");
    r.deviceType = json::decodeRaw<DeviceType>(json::requireKey(j, "deviceType"), "deviceType");
    r.startTime = json::requireDate(j, "startTime");
    r.endTime = json::requireDate(j, "endTime");
    r.totalDuration = json::requireDouble(j, "totalDuration");
    r.status = json::requireKey(j, "status").get<WorkoutStatus>();
    r.completionPercentage = json::requireDouble(j, "completionPercentage");
    const Json& sets = json::requireKey(j, "sets");
    // Checked by hand because the JSON library also lets a loop run over other types: null would
    // pass as an empty list, and an object would yield its values.
    if (!sets.is_array()) {
        throw DecodingError(DecodingError::Kind::typeMismatch,
                            std::string("Expected to decode Array but found ") + json::typeName(sets) +
                                " instead for key \"sets\".");
    }
    // Order is kept as found, and setNumber is not compared with the position. One bad entry fails
    // the whole record.
    for (const auto& s : sets) r.sets.push_back(s.get<WorkoutSet>());
    r.targetSets = json::requireInt(j, "targetSets");
    r.targetRepsPerSet = json::requireInt(j, "targetRepsPerSet");
    r.totalRepsCompleted = json::requireInt(j, "totalRepsCompleted");
    r.totalTargetReps = json::requireInt(j, "totalTargetReps");
    result = std::move(r);
}

}  // namespace orvex
