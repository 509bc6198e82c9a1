// The messages for the watch. Keys are inserted in the order the watch side documents them,
// "event" first; whole numbers stay integers and times stay doubles in the JSON value.

#include "OrvexCore/Engine/WorkoutEngine.hpp"

namespace orvex {

namespace {

// Builds the JSON objects that the engine sends to the watch. Each builder starts from this
// helper, which creates an object holding the event name, and then adds its own values; events
// without values return the helper's object as it is. The builders keep no state and send nothing
// themselves, so the caller decides when a message goes out. For example, repCompleted(5, 2) gives
// event "repCompleted", rep 5 and inSet 2.
Json event(const char* name) {
    Json j = Json::object();
    j[WorkoutEngineEvents::eventKey] = name;
    return j;
}

}  // namespace

Json WorkoutEngineEvents::repCompleted(int64_t rep, int64_t inSet) {
    Json j = event("repCompleted");
    j["rep"] = rep;
    j["inSet"] = inSet;
    return j;
}

// Unlike the other events, the values sit in a nested object under "repSet", the same word as the
// event name, so a reader has to go one level deeper.
Json WorkoutEngineEvents::repSet(int64_t rep, int64_t set, int64_t maxRep, int64_t maxSet) {
    Json inner = Json::object();
    inner["rep"] = rep;
    inner["set"] = set;
    inner["maxRep"] = maxRep;
    inner["maxSet"] = maxSet;
    Json j = event("repSet");
    j["repSet"] = std::move(inner);
    return j;
}

Json WorkoutEngineEvents::startCountdownAfterSkip() { return event("startCountdownAfterSkip"); }

Json WorkoutEngineEvents::restTimerSkipped() { return event("restTimerSkipped"); }

Json WorkoutEngineEvents::setCompleted(int64_t set) {
    Json j = event("setCompleted");
    j["set"] = set;
    return j;
}

Json WorkoutEngineEvents::finished() { return event("finished"); }

// The deadline travels as an absolute time in seconds since 1970, not as a remaining duration.
Json WorkoutEngineEvents::reviewRequested(int64_t setIndex, int64_t liveRepCount, Date deadline) {
    Json j = event("reviewRequested");
    j["setIndex"] = setIndex;
    j["liveRepCount"] = liveRepCount;
    j["deadlineEpoch"] = deadline.timeIntervalSince1970();
    return j;
}

Json WorkoutEngineEvents::reviewResolved(int64_t setIndex, bool isFinal) {
    Json j = event("reviewResolved");
    j["setIndex"] = setIndex;
    j["isFinal"] = isFinal;
    return j;
}

// Start and duration together fix the end: a start of 1000 and a duration of 90 give 1090.
Json WorkoutEngineEvents::restTimerStarted(Date start, double duration, bool autoStartLift) {
    Json j = event("restTimerStarted");
    j["startTimestamp"] = start.timeIntervalSince1970();
    j["duration"] = duration;
    j["autoStartLift"] = autoStartLift;
    return j;
}

// remainingTime keeps its fraction; pauseRestTimer passes it unrounded.
Json WorkoutEngineEvents::restTimerPaused(Date pause, double remainingTime) {
    Json j = event("restTimerPaused");
    j["pauseTimestamp"] = pause.timeIntervalSince1970();
    j["remainingTime"] = remainingTime;
    return j;
}

Json WorkoutEngineEvents::restTimerResumed(Date resume, double remainingTime) {
    Json j = event("restTimerResumed");
    j["resumeTimestamp"] = resume.timeIntervalSince1970();
    j["remainingTime"] = remainingTime;
    return j;
}

Json WorkoutEngineEvents::restDurationUpdated(int64_t newDuration, Date timestamp) {
    Json j = event("restDurationUpdated");
    j["newDuration"] = newDuration;
    j["timestamp"] = timestamp.timeIntervalSince1970();
    return j;
}

// Carries both the added amount and the resulting remainder, so the new remainder need not be
// worked out from the old one.
Json WorkoutEngineEvents::restExtended(int64_t extensionAmount, int64_t newRemaining, Date timestamp) {
    Json j = event("restExtended");
    j["extensionAmount"] = extensionAmount;
    j["newRemaining"] = newRemaining;
    j["timestamp"] = timestamp.timeIntervalSince1970();
    return j;
}

Json WorkoutEngineEvents::restTimerCompleted() { return event("restTimerCompleted"); }

Json WorkoutEngineEvents::start() { return event("start"); }

Json WorkoutEngineEvents::pauseLift() { return event("pauseLift"); }

Json WorkoutEngineEvents::resumeLift() { return event("resumeLift"); }

}  // namespace orvex
