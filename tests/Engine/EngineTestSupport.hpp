/*
 * Tests derive from EngineTest, whose constructor captures the log and grants motion permission,
 * and call makeEngine for an engine wired to the fixture's delegate, analytics and
 * FakeDataCollection. They then drive it with rep, startAndRunCountdown and the env clock. What
 * the engine reports comes back through RecordingDelegate, which turns the calls, rest ticks
 * aside, into text lines in one log, so order across different operations can be checked. The
 * helpers that connect devices or create engines drain queued work before they return. The
 * fixture's dc is null until makeEngine has run.
 */
#pragma once

// A small world for engine tests: virtual time, earbuds and a watch that can be connected,
// a recording delegate, and a data-collection double that keeps pending sets and their
// verdict deadlines the way the engine expects of data collection.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/Engine/WorkoutEngine.hpp"
#include "Platform/Devices/AudioPlayer.hpp"
#include "Platform/Devices/HeadphoneMotion.hpp"
#include "Platform/Devices/MotionActivity.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Link/WatchSession.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"

namespace orvex {

// Reaches the engine's internals that have no public face yet.
struct WorkoutEngineTestPeer {
    // Enters at handleRepDetection with true, whereas EngineTest::rep comes in through the motion
    // processor's callback.
    static void decrement(WorkoutEngine& e) { e.handleRepDetection(true); }
    // The null check comes first, so an engine that holds no countdown timer answers false.
    static bool countdownTimerRunning(const WorkoutEngine& e) { return e.countdownTimer_ && e.countdownTimer_->isValid(); }
    static bool isInitialWorkoutStart(const WorkoutEngine& e) { return e.isInitialWorkoutStart_; }
    // Assigns the stored state and does nothing else: this line makes no delegate call and touches
    // no timer.
    static void setState(WorkoutEngine& e, WorkoutState s) { e.session_.state = std::move(s); }
    static void setCounts(WorkoutEngine& e, int64_t current, std::vector<int64_t> completed) {
        e.session_.currentSetRepsCompleted = current;
        e.session_.completedReps = std::move(completed);
    }
};

}  // namespace orvex

namespace orvex::enginetest {

// Every delegate call, as one line each, with the virtual second it arrived at.
class RecordingDelegate : public WorkoutEngineDelegate {
public:
    explicit RecordingDelegate(TestEnvironment& env) : env_(env) {}

    struct Entry {
        std::string text;
        double at = 0.0;  // seconds since the environment's start
    };

    // Kept three ways: sessions for comparing the sequence of states, sessionValues for whole
    // snapshots at the same index, and the log for the order relative to other calls.
    void workoutEngineDidUpdateSession(WorkoutEngine&, const WorkoutSession& s) override {
        sessions.push_back(s.state.description());
        sessionValues.push_back(s);
        add("session " + s.state.description());
    }
    void workoutEngineDidCompleteRepInSet(WorkoutEngine&, int64_t rep, int64_t set) override {
        add("rep " + std::to_string(rep) + " set " + std::to_string(set));
    }
    void workoutEngineDidCompleteSet(WorkoutEngine&, int64_t set) override { add("setCompleted " + std::to_string(set)); }
    void workoutEngineDidStartRest(WorkoutEngine&, int64_t duration) override {
        add("restStarted " + std::to_string(duration));
    }
    void workoutEngineDidUpdateRestTime(WorkoutEngine&, int64_t remaining) override {
        // Rest ticks get no log line, so only(), when() and count() do not see them and their
        // arrival times are not kept.
        restTimes.push_back(remaining);
    }
    void workoutEngineDidEndRest(WorkoutEngine&, bool automatically) override {
        add(std::string("restEnded ") + (automatically ? "automatic" : "manual"));
    }
    void workoutEngineDidCompleteWorkout(WorkoutEngine&, const WorkoutResult& result) override {
        results.push_back(result);
        add("completed");
    }
    void workoutEngineDidCancelWorkout(WorkoutEngine&, const std::optional<WorkoutResult>& result) override {
        add(std::string("cancelled ") + (result ? "with result" : "without result"));
    }
    void workoutEngineDidEncounterMotionPermissionError(WorkoutEngine&, const OrvexError& error) override {
        errors.push_back(error);
        add("error " + error.domain + " " + std::to_string(error.code));
    }
    void workoutEngineSetReadyForReviewLiveRepCountDeadline(WorkoutEngine&, int64_t set, int64_t live,
                                                            Date deadline) override {
        // The deadline is missing from the log line; it sits here at the same position as its
        // "review" line has among the "review " lines.
        reviewDeadlines.push_back(deadline);
        add("review " + std::to_string(set) + " live " + std::to_string(live));
    }
    void workoutEngineSetReviewResolved(WorkoutEngine&, int64_t set) override {
        add("reviewResolved " + std::to_string(set));
    }
    void workoutEngineShouldLaunchWatchWithConfig(WorkoutEngine&, const WorkoutConfig&) override { add("launchWatch"); }
    void workoutEngineShouldSendWorkoutToWatch(WorkoutEngine&, const WorkoutConfig&) override { add("sendToWatch"); }
    void workoutEngineShouldEndWatchWorkout(WorkoutEngine&, const std::optional<WorkoutResult>& result) override {
        add(std::string("endWatch ") + (result ? "with result" : "without result"));
    }
    void workoutEngineShouldSendWatchMessage(WorkoutEngine&, const Json& message) override {
        messages.push_back(message);
        // A message without an "event" key is logged as "message " with nothing after the space.
        add("message " + message.value("event", std::string()));
    }

    // The lines that start with one of `prefixes`.
    std::vector<std::string> only(std::initializer_list<std::string> prefixes) const {
        std::vector<std::string> out;
        for (const auto& e : log) {
            for (const auto& p : prefixes) {
                // Searching backwards from position 0 can match only at the start, so this is a
                // prefix test: "rest" finds "restStarted 60" but not "session rest". An empty
                // prefix matches every line.
                if (e.text.rfind(p, 0) == 0) {
                    out.push_back(e.text);
                    // Keeps a line from being listed twice when two prefixes fit, as "review" and
                    // "reviewResolved" both do for "reviewResolved 1".
                    break;
                }
            }
        }
        return out;
    }
    // When the first line equal to `text` arrived, or -1.
    double when(const std::string& text) const {
        for (const auto& e : log) {
            if (e.text == text) return e.at;
        }
        return -1.0;
    }
    int count(const std::string& text) const {
        int n = 0;
        // Compares whole lines, so counting "setCompleted 1" does not include "setCompleted 10".
        for (const auto& e : log) n += e.text == text ? 1 : 0;
        return n;
    }

    std::vector<Entry> log;
    std::vector<std::string> sessions;
    std::vector<WorkoutSession> sessionValues;
    std::vector<int64_t> restTimes;
    std::vector<WorkoutResult> results;
    std::vector<OrvexError> errors;
    std::vector<Date> reviewDeadlines;
    std::vector<Json> messages;

private:
    void add(std::string text) {
        // Times are measured from the scheduler's default start date, not from the start of the
        // workout, so time spent in setup counts too.
        log.push_back({std::move(text), env_.now().timeIntervalSince(VirtualScheduler::defaultStartDate)});
    }
    TestEnvironment& env_;
};

// Data collection as the engine sees it: each ended set becomes a pending set numbered from 1;
// with the feedback sheet its verdict deadline is armed, without it the verdict is "skip" at once.
class FakeDataCollection : public DataCollectionManager {
public:
    FakeDataCollection(bool collect, bool feedback) {
        serverEnabled = collect;
        if (collect) deviceId = "device-1";
        feedbackSheetServerEnabled = feedback;
    }

    void startWorkout(const std::string& exercise, const std::string& label) override {
        // Recorded before the real startWorkout runs, so the call shows up here whatever the base
        // class makes of it. dismissPendingVerdicts and endWorkout follow the same pattern.
        startCalls.push_back(exercise + " " + label);
        DataCollectionManager::startWorkout(exercise, label);
    }
    void setEnded(int64_t reps, bool endedEarly, std::optional<double> verdictTimeout,
                  std::optional<int64_t> givenIndex) override {
        // Unlike the other overrides, this one replaces the base behaviour instead of forwarding
        // to it. The call is recorded even when collection is off, and with the arguments as the
        // engine gave them.
        ended.push_back({reps, endedEarly, verdictTimeout, givenIndex});
        if (!isCollectionEnabled()) return;
        int64_t index = 0;
        {
            std::lock_guard<RecursiveLock> guard(lock);
            // Incremented before use, so a counter at 0 gives the first set index 1. The number is
            // copied out under the lock, so the calls below keep using this set's number after the
            // guard is released.
            index = ++setIndex;
            PendingSet set;
            set.setIndex = index;
            set.reps = reps;
            set.endedEarly = endedEarly;
            // The set must be stored before a deadline is armed or a verdict resolved, because
            // both calls below find it by its index.
            pendingSets[index] = set;
        }
        if (feedbackSheetServerEnabled) {
            // A missing timeout is armed as 0.0 seconds, while the entry in ended still shows that
            // none was given.
            armVerdictTimeout(index, verdictTimeout.value_or(0.0));
        } else {
            resolveVerdict(index, UserVerdict::skip());
        }
    }
    void dismissPendingVerdicts(const std::string& reason) override {
        dismissals.push_back(reason);
        DataCollectionManager::dismissPendingVerdicts(reason);
    }
    void endWorkout() override {
        ++endWorkoutCalls;
        DataCollectionManager::endWorkout();
    }

    struct Ended {
        int64_t reps;
        bool endedEarly;
        std::optional<double> verdictTimeout;
        std::optional<int64_t> setIndex;
    };
    std::vector<std::string> startCalls;
    std::vector<Ended> ended;
    std::vector<std::string> dismissals;
    int endWorkoutCalls = 0;
};

// Keeps each finished workout the engine reports, instead of reporting it.
class RecordingAnalytics : public OrvexAnalytics {
public:
    void trackWorkoutCompletion(const WorkoutResult& result) override { tracked.push_back(result); }
    const std::vector<WorkoutResult>& trackedResults() const { return tracked; }
    std::vector<WorkoutResult> tracked;
};

inline WorkoutConfig makeConfig(DeviceType device, int64_t sets, int64_t reps, int64_t rest, int64_t countdown,
                                bool autoReLift = true, WorkoutType type = WorkoutType::squat) {
    // The device moves from first to last place here. The four numbers share one type, so swapping
    // them still compiles: makeConfig(airpods, 3, 10, 60, 5) means 3 sets of 10 reps, 60 of rest
    // and a countdown of 5.
    return WorkoutConfig(type, sets, reps, rest, countdown, autoReLift, device);
}

class EngineTest : public ::testing::Test {
protected:
    EngineTest() {
        // The sink is global and captures this fixture, so the destructor has to remove it; a line
        // logged later would otherwise be written into a destroyed object. The destructor body
        // runs while logLines still exists.
        OrvexLogger::setSink([this](const std::string& line) { logLines.push_back(line); });
        SimulatedMotionActivity::shared()->setAuthorizationStatus(MotionAuthorizationStatus::authorized);
    }
    ~EngineTest() override { OrvexLogger::setSink(nullptr); }

    void connectAirPods(bool inEars = true) {
        SimulatedHeadphones::shared()->connect();
        // Taken out only after connecting, so false gives earbuds that are connected but not worn,
        // which differs from none at all.
        if (!inEars) SimulatedHeadphones::shared()->takeOutOfEars();
        env.runUntilIdle();
    }
    void readyWatch() {
        WatchSession::defaultSession()->simulateReadyWatch();
        // The session has to be ready before the manager checks it, and the drain lets queued work
        // from both steps run.
        WatchStatusManager::shared()->checkWatchAppAvailability();
        env.runUntilIdle();
    }

    // An engine with the recording delegate; `collection` replaces the shared data collection.
    std::shared_ptr<WorkoutEngine> makeEngine(const WorkoutConfig& config,
                                              std::shared_ptr<FakeDataCollection> collection = nullptr,
                                              WorkoutEngine::Collaborators collaborators = {}) {
        // Without an argument the engine gets a double with collection and feedback sheet both
        // off. Each call replaces dc, so after a second makeEngine it refers to the newer engine's
        // collection.
        dc = collection ? collection : std::make_shared<FakeDataCollection>(false, false);
        // Overwrites any dataCollection set in collaborators; pass it as the second argument
        // instead. Analytics supplied by the caller are kept, and then the fixture's own analytics
        // record nothing for this engine.
        collaborators.dataCollection = dc;
        if (!collaborators.analytics) collaborators.analytics = analytics;
        auto engine = WorkoutEngine::create(config, std::move(collaborators));
        // Attached after create but before the drain: work that create left queued can reach the
        // delegate, while a call made inside create cannot.
        engine->delegate = delegate;
        env.runUntilIdle();
        return engine;
    }

    // One detected repetition, as the motion processor reports it.
    static void rep(WorkoutEngine& engine, int times = 1) {
        // Dereferences the engine's motion processor, so the engine must have one. Nothing is
        // drained here; a test that expects queued effects has to run the environment itself.
        for (int i = 0; i < times; ++i) engine.motionProcessorDidDetectRep(*engine.motionProcessor(), 1.0);
    }
    // Starts an AirPods engine and runs its countdown to the active set.
    void startAndRunCountdown(WorkoutEngine& engine) {
        engine.startWorkout();
        // Drained before the clock moves, so work queued by startWorkout runs at the starting
        // time. With a countdown of 3 the clock then advances by 3.0 s.
        env.runUntilIdle();
        env.advanceBy(static_cast<double>(engine.session().config.countdownDuration));
    }

    // A running total for the shared output, so take a reading before a step and compare to count
    // that step's beeps.
    static size_t beeps() { return SimulatedAudioOutput::shared()->plays().size(); }
    bool logged(const std::string& fragment) const {
        for (const auto& l : logLines) {
            if (l.find(fragment) != std::string::npos) return true;
        }
        return false;
    }

    // Declared before the other members because delegate is built from it and keeps a reference to
    // it; members are destroyed in reverse order, so env also outlives the fixture's hold on the
    // delegate.
    TestEnvironment env;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(env);
    std::shared_ptr<FakeDataCollection> dc;
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    std::vector<std::string> logLines;
};

}  // namespace orvex::enginetest
