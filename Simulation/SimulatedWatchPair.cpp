/*
 * Brings up a phone end and a watch end in one process and turns the calls that reach the phone's
 * handlers into text lines a test can compare. The pairing flags are set on the default session
 * first, then start() sets up the phone, fills its handler slots and only afterwards touches the
 * watch. The handlers append to one shared vector in the order they are called. Motion enters from
 * the other side: wrist samples become device motion readings, and the environment's clock moves
 * on after each one.
 */
#include "Simulation/SimulatedWatchPair.hpp"

#include "Platform/Devices/WatchMotion.hpp"

namespace orvex::testing {

// With startNow false only the session flags are set, so a test can change them before calling
// start() itself. The parameter cannot be called start here, because it would hide the method.
SimulatedWatchPair::SimulatedWatchPair(TestEnvironment& env, bool startNow) : env_(env) {
    auto phoneSession = WatchSession::defaultSession();
    phoneSession->setPaired(true);
    phoneSession->setWatchAppInstalled(true);
    phoneSession->setReachable(true);
    if (startNow) start();
}

void SimulatedWatchPair::start() {
    phone()->setupHealthKitMirroring();
    // The slots are filled before the watch end is made, so calls caused by its activation are
    // recorded too.
    recordPhoneSlots();
    watchLink();
    watch();
    env_.advanceBy(1.0);
}

void SimulatedWatchPair::recordPhoneSlots() {
    auto p = phone();
    // The handlers keep `this` through their copy of add, so the pair must stay alive at the same
    // address while the phone can still call them.
    auto add = [this](std::string line) { phoneEvents.push_back(std::move(line)); };
    auto plain = [add](std::string name) { return [add, name] { add(name); }; };
    p->setWorkoutStartHandler(plain("lifting"));
    p->setWatchTypeReportHandler([add](const std::string& t) { add("type " + t); });
    p->setWorkoutPauseHandler(plain("paused"));
    p->setWorkoutResumeHandler(plain("resumed"));
    // Numbers go through the JSON writer because std::to_string would pad a double to six
    // decimals, as in 90.000000.
    p->setRestTimerStartHandler([add](double s, double d) { add("restStart " + json::dump(Json(s)) + " " + json::dump(Json(d))); });
    p->setRestTimerPauseHandler([add](double t) { add("pauseRestTimer " + json::dump(Json(t))); });
    p->setRestTimerResumeHandler([add](double t) { add("resumeRestTimer " + json::dump(Json(t))); });
    p->setRestTimerSkipHandler(plain("skipRest"));
    p->setAboutToReLiftHandler(plain("aboutToReLift"));
    p->setManualIncrementHandler(plain("incrementRep"));
    p->setManualDecrementHandler(plain("decrementRep"));
    p->setWatchEndSetEarlyHandler(plain("endSetEarly"));
    p->setFinishAndSaveHandler(plain("finishAndSave"));
    p->setFinishAndDiscardHandler(plain("finishAndDiscard"));
    p->setWatchReadyHandler(plain("watchReady"));
    p->setWorkoutStartingHandler(plain("workoutStarting"));
    p->setWorkoutResetHandler(plain("workoutReset"));
    p->setMirroringRunningHandler(plain("mirroringRunning"));
    p->setWatchRepDetectedHandler([add](int64_t n) { add("watchRepDetected " + std::to_string(n)); });
    p->setWatchRepCountResetHandler([add](int64_t n) { add("watchRepCountReset " + std::to_string(n)); });
    p->setWatchReviewVerdictHandler([add](int64_t set, const std::string& verdict, std::optional<int64_t> reps) {
        std::string line = "reviewVerdict " + std::to_string(set) + " " + verdict;
        // The count is added only when there is one, so a line reads "reviewVerdict 2 actual 7" or
        // stops after the verdict.
        if (reps) line.append(" ").append(std::to_string(*reps));
        add(std::move(line));
    });
    p->setHeadlessEventHandler([add](const OrvexHeadlessEvent& e) {
        if (auto* s = e.as<OrvexHeadlessEvent::SetStarted>()) {
            add("headless setStarted " + std::string(rawValue(s->exercise)) + " " + std::to_string(s->targetReps) + " " +
                std::to_string(s->setIndex));
        } else if (auto* r = e.as<OrvexHeadlessEvent::Rep>()) {
            add("headless rep " + std::to_string(r->count) + " " + std::to_string(r->setIndex));
        } else if (auto* d = e.as<OrvexHeadlessEvent::SetEnded>()) {
            // Counted over target, then the set: 8 of 10 in set 2 gives "headless setEnded 8/10
            // 2".
            add("headless setEnded " + std::to_string(d->result.reps()) + "/" + std::to_string(d->result.targetReps()) +
                " " + std::to_string(d->setIndex));
        } else if (auto* c = e.as<OrvexHeadlessEvent::SetCancelled>()) {
            add("headless setCancelled " + std::to_string(c->setIndex));
        } else if (auto* w = e.as<OrvexHeadlessEvent::WorkoutEnded>()) {
            // The branch after this one takes whatever matched none of the five types, so a new
            // event type needs its own test above it.
            add("headless workoutEnded " + std::to_string(w->setsCounted));
        } else {
            add("headless workoutStarted");
        }
    });
    p->setWatchSetCSVHandler([add](int64_t set, const Bytes& data, const std::string& verdict, int64_t extra,
                                   const std::optional<std::string>& exercise, int64_t reps) {
        // Only the size of the data is recorded, and a missing exercise becomes "-" so that the
        // later fields keep their places.
        add("watchSetCSV " + std::to_string(set) + " " + std::to_string(data.size()) + "B " + verdict + " " +
            std::to_string(extra) + " " + exercise.value_or("-") + " " + std::to_string(reps));
    });
}

WatchDeviceMotion watchDeviceMotion(const WristSample& s, double timestamp) {
    WatchDeviceMotion m;
    m.motion.userAcceleration = {s.accelX, s.accelY, s.accelZ};
    m.motion.rotationRate = {s.rotX, s.rotY, s.rotZ};
    m.motion.gravity = {s.gravX, s.gravY, s.gravZ};
    m.motion.attitude.pitch = s.pitch;
    m.motion.attitude.roll = s.roll;
    m.motion.attitude.yaw = s.yaw;
    // A sample without a quaternion gets the identity, while pitch, roll and yaw still carry its
    // real attitude.
    m.motion.attitude.quaternion = {s.quatW.value_or(1.0), s.quatX.value_or(0.0), s.quatY.value_or(0.0),
                                    s.quatZ.value_or(0.0)};
    m.motion.timestamp = timestamp;
    return m;
}

void SimulatedWatchPair::feedWrist(std::span<const WristSample> samples) {
    auto sensors = SimulatedWatchMotion::shared();
    // Timestamps start again from 0 on each call. For 100 samples the last is stamped 1.98 s and
    // virtual time has moved on by 2 s.
    double t = 0.0;
    for (const auto& s : samples) {
        sensors->feed(watchDeviceMotion(s, t));
        env_.advanceBy(1.0 / 50.0);
        t += 1.0 / 50.0;
    }
}

}  // namespace orvex::testing
