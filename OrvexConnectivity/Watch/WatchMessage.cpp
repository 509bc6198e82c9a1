/*
 * Turns the typed messages between phone and watch, and the watch's workout snapshot, into JSON
 * and back. Outgoing, encoded() builds a Json through to_json and dumps it to bytes; incoming,
 * decode(Bytes) parses the text and hands it to decode(Json), which picks the variant alternative
 * from the object's single key. One name table serves both directions and the log text, and it is
 * tied by position to the order of the alternatives in WatchMessage::Value. A new case therefore
 * touches the variant, the table, the payload writer and the decoder together.
 */
#include "OrvexConnectivity/Watch/WatchMessage.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "Platform/Foundation/NumberFormat.hpp"

namespace orvex {

namespace {

// Position is the contract: entry i names alternative i of WatchMessage::Value. RepCompleted is
// the third alternative, so index() gives 2 and names[2] is "repCompleted". Inserting or
// reordering on one side only would send messages under another case's name.
const std::vector<std::string>& caseNames() {
    static const std::vector<std::string> names{
        "launchWatchUI",    "workoutStarted",     "repCompleted", "restTimerUpdate", "restTimerStarted",
        "restTimerPaused",  "restTimerResumed",   "restTimerSkipped", "restTimerCompleted", "workoutEnded",
        "watchReady",       "watchError",         "pauseRestRequest", "resumeRestRequest", "skipRestRequest"};
    return names;
}

// Prints a double through the same JSON writer that encoded() uses, so a time in a log line reads
// like the one on the wire.
std::string num(double d) { return json::dump(Json(d)); }

}  // namespace

std::string WatchMessage::caseName() const { return caseNames()[value.index()]; }

std::string WatchMessage::description() const {
    const std::string name = caseName();
    return std::visit(
        [&](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, WorkoutStarted>) {
                return name + "(config: " + json::dump(Json(c.config)) + ")";
            } else if constexpr (std::is_same_v<T, RepCompleted>) {
                return name + "(rep: " + std::to_string(c.rep) + ", inSet: " + std::to_string(c.inSet) + ")";
            } else if constexpr (std::is_same_v<T, RestTimerUpdate>) {
                return name + "(remaining: " + std::to_string(c.remaining) + ", total: " + std::to_string(c.total) + ")";
            } else if constexpr (std::is_same_v<T, RestTimerStarted>) {
                return name + "(startTimestamp: " + num(c.startTimestamp) + ", duration: " + num(c.duration) +
                       ", autoStartLift: " + (c.autoStartLift ? "true" : "false") + ")";
            } else if constexpr (std::is_same_v<T, RestTimerPaused>) {
                return name + "(pauseTimestamp: " + num(c.pauseTimestamp) + ", remainingTime: " + num(c.remainingTime) + ")";
            } else if constexpr (std::is_same_v<T, RestTimerResumed>) {
                return name + "(resumeTimestamp: " + num(c.resumeTimestamp) + ", remainingTime: " + num(c.remainingTime) +
                       ")";
            } else if constexpr (std::is_same_v<T, WorkoutEnded>) {
                // A missing result is spelled out as nil here, whereas to_json leaves the key out
                // altogether.
                return name + "(result: " + (c.result ? json::dump(Json(*c.result)) : std::string("nil")) + ")";
            } else if constexpr (std::is_same_v<T, WatchError>) {
                return name + "(\"" + c._0 + "\")";
            } else if constexpr (std::is_same_v<T, PauseRestRequest> || std::is_same_v<T, ResumeRestRequest>) {
                return name + "(timestamp: " + num(c.timestamp) + ")";
            } else {
                // Cases without fields show the bare name, such as "watchReady". A new case with
                // fields also lands here until it gets a branch of its own.
                return name;
            }
        },
        value);
}

void to_json(Json& j, const WatchMessage& message) {
    // Starts as an empty object, not null, because decode insists on an object under the case
    // name. Cases without fields pass through the visit untouched and go out as {}.
    Json payload = Json::object();
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, WatchMessage::WorkoutStarted>) {
                payload["config"] = Json(c.config);
            } else if constexpr (std::is_same_v<T, WatchMessage::RepCompleted>) {
                payload["rep"] = c.rep;
                payload["inSet"] = c.inSet;
            } else if constexpr (std::is_same_v<T, WatchMessage::RestTimerUpdate>) {
                payload["remaining"] = c.remaining;
                payload["total"] = c.total;
            } else if constexpr (std::is_same_v<T, WatchMessage::RestTimerStarted>) {
                payload["startTimestamp"] = c.startTimestamp;
                payload["duration"] = c.duration;
                payload["autoStartLift"] = c.autoStartLift;
            } else if constexpr (std::is_same_v<T, WatchMessage::RestTimerPaused>) {
                payload["pauseTimestamp"] = c.pauseTimestamp;
                payload["remainingTime"] = c.remainingTime;
            } else if constexpr (std::is_same_v<T, WatchMessage::RestTimerResumed>) {
                payload["resumeTimestamp"] = c.resumeTimestamp;
                payload["remainingTime"] = c.remainingTime;
            } else if constexpr (std::is_same_v<T, WatchMessage::WorkoutEnded>) {
                // An absent result omits the key, and decode reads a missing key back as an empty
                // optional, so the round trip keeps the difference between no result and a result.
                if (c.result) payload["result"] = Json(*c.result);
            } else if constexpr (std::is_same_v<T, WatchMessage::WatchError>) {
                payload["_0"] = c._0;
            } else if constexpr (std::is_same_v<T, WatchMessage::PauseRestRequest> ||
                                 std::is_same_v<T, WatchMessage::ResumeRestRequest>) {
                payload["timestamp"] = c.timestamp;
            }
        },
        message.value);
    j = json::caseObject(message.caseName(), std::move(payload));
}

// Every return relies on singleCaseKey having checked the name against caseNames(), so the chain
// of comparisons needs no error branch at its end. Field errors come from the require helpers
// while the payload is being read, before a message exists.
WatchMessage WatchMessage::decode(const Json& j) {
    json::requireObject(j, "WatchMessage");
    const std::string name = json::singleCaseKey(j, caseNames());
    const Json& p = json::requireObject(j.at(name), name);
    if (name == "launchWatchUI") return {LaunchWatchUI{}};
    if (name == "workoutStarted") return {WorkoutStarted{WorkoutConfig::decode(json::requireKey(p, "config"))}};
    // Braced initialisers are evaluated left to right, so rep is checked before inSet; with both
    // missing, the error concerns rep.
    if (name == "repCompleted") return {RepCompleted{json::requireInt(p, "rep"), json::requireInt(p, "inSet")}};
    if (name == "restTimerUpdate") {
        return {RestTimerUpdate{json::requireInt(p, "remaining"), json::requireInt(p, "total")}};
    }
    if (name == "restTimerStarted") {
        const double start = json::requireDouble(p, "startTimestamp");
        const double duration = json::requireDouble(p, "duration");
        return {RestTimerStarted{start, duration, json::requireBool(p, "autoStartLift")}};
    }
    if (name == "restTimerPaused") {
        const double at = json::requireDouble(p, "pauseTimestamp");
        return {RestTimerPaused{at, json::requireDouble(p, "remainingTime")}};
    }
    if (name == "restTimerResumed") {
        const double at = json::requireDouble(p, "resumeTimestamp");
        return {RestTimerResumed{at, json::requireDouble(p, "remainingTime")}};
    }
    if (name == "restTimerSkipped") return {RestTimerSkipped{}};
    if (name == "restTimerCompleted") return {RestTimerCompleted{}};
    if (name == "workoutEnded") {
        const Json* result = json::findKey(p, "result");
        // Both a missing key and an explicit null mean that the workout ended without a result.
        // Any other value has to convert to a WorkoutResult.
        if (!result || result->is_null()) return {WorkoutEnded{}};
        return {WorkoutEnded{result->get<WorkoutResult>()}};
    }
    if (name == "watchReady") return {WatchReady{}};
    if (name == "watchError") return {WatchError{json::requireString(p, "_0")}};
    if (name == "pauseRestRequest") return {PauseRestRequest{json::requireDouble(p, "timestamp")}};
    if (name == "resumeRestRequest") return {ResumeRestRequest{json::requireDouble(p, "timestamp")}};
    // Reached only for "skipRestRequest", the one name left. A name added to the table without a
    // branch above would be decoded as this case.
    return {SkipRestRequest{}};
}

// The string_view only borrows the bytes for the parse, and the message is returned by value, so
// the caller may release data afterwards.
WatchMessage WatchMessage::decode(const Bytes& data) {
    return decode(json::parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
}

Bytes WatchMessage::encoded() const {
    const std::string text = json::dump(Json(*this));
    return Bytes(text.begin(), text.end());
}

// Copies plain values out of the session, so later changes to the session do not show in an
// existing snapshot. The totals come from the configuration, the progress from the session, and
// both flags are derived from the one state value; in a state that is neither resting nor paused
// they are both false.
WatchWorkoutState::WatchWorkoutState(const WorkoutSession& session)
    : currentSetNumber(session.currentSetNumber()),
      totalSets(session.config.sets),
      currentSetRepsCompleted(session.currentSetRepsCompleted),
      totalReps(session.config.reps),
      isResting(session.state.is<WorkoutState::Resting>()),
      isPaused(session.state.is<WorkoutState::Paused>()) {}

WatchWorkoutState WatchWorkoutState::decode(const Json& j) {
    json::requireObject(j, "WatchWorkoutState");
    // The private default constructor is open to this static member. Its zeros never reach a
    // caller, since each of the six fields is overwritten or the read fails first.
    WatchWorkoutState s;
    s.currentSetNumber = json::requireInt(j, "currentSetNumber");
    s.totalSets = json::requireInt(j, "totalSets");
    s.currentSetRepsCompleted = json::requireInt(j, "currentSetRepsCompleted");
    s.totalReps = json::requireInt(j, "totalReps");
    s.isResting = json::requireBool(j, "isResting");
    s.isPaused = json::requireBool(j, "isPaused");
    return s;
}

// The keys have to match those read in WatchWorkoutState::decode, which accepts no snapshot with a
// field missing.
void to_json(Json& j, const WatchWorkoutState& s) {
    j = Json::object();
    j["currentSetNumber"] = s.currentSetNumber;
    j["totalSets"] = s.totalSets;
    j["currentSetRepsCompleted"] = s.currentSetRepsCompleted;
    j["totalReps"] = s.totalReps;
    j["isResting"] = s.isResting;
    j["isPaused"] = s.isPaused;
}

}  // namespace orvex
