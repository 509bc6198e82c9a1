/*
 * Checks that an implementer of the engine and motion-processor delegate interfaces may leave
 * operations out. deliverEverything sends a row of engine notifications through the base reference
 * to a class that overrides one of them, and the recorded result shows that this one arrived. The
 * motion-processor test does the same by hand and also reads the answers of queries left at their
 * defaults. No workout is started: the engine is there as the argument the calls need.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OrvexCore/Engine/WorkoutEngine.hpp"
#include "OrvexCore/Engine/WorkoutEngineDelegate.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"

using namespace orvex;

namespace {

// Overrides a single operation on purpose: a pure virtual operation added to the interface would
// stop this class from compiling.
class OnlyCompletion : public WorkoutEngineDelegate {
public:
    void workoutEngineDidCompleteWorkout(WorkoutEngine&, const WorkoutResult& result) override {
        results.push_back(result);
    }
    std::vector<WorkoutResult> results;
};

// Every operation, through the interface, in declaration order.
void deliverEverything(WorkoutEngineDelegate& d, WorkoutEngine& e, const WorkoutResult& result) {
    // In order: type, 3 sets, 10 reps, 60 of rest, a countdown of 3, no automatic re-lift, device.
    WorkoutConfig config(WorkoutType::squat, 3, 10, 60, 3, false, DeviceType::airpods);
    d.workoutEngineDidUpdateSession(e, WorkoutSession(config));
    d.workoutEngineDidCompleteRepInSet(e, 1, 1);
    d.workoutEngineDidCompleteSet(e, 1);
    d.workoutEngineDidStartRest(e, 60);
    d.workoutEngineDidUpdateRestTime(e, 59);
    d.workoutEngineDidEndRest(e, true);
    d.workoutEngineDidCompleteWorkout(e, result);
    d.workoutEngineDidCancelWorkout(e, std::nullopt);
    d.workoutEngineDidEncounterMotionPermissionError(e, OrvexError{"OrvexSDK", 1002, "AirPods not connected"});
    d.workoutEngineDidUpdateDeviceStatus(e, "ready");
    d.workoutEngineSetReadyForReviewLiveRepCountDeadline(e, 1, 9, Date(100.0));
    d.workoutEngineSetReviewResolved(e, 1);
    d.workoutEngineShouldLaunchWatchWithConfig(e, config);
    d.workoutEngineShouldSendWorkoutToWatch(e, config);
    d.workoutEngineShouldUpdateWatchRestTimerTotal(e, 30, 60);
    d.workoutEngineShouldEndWatchWorkout(e, result);
    d.workoutEngineShouldSendWatchMessage(e, Json{{"event", "finished"}});
}

class Processor : public MotionSource {};

class RepsOnly : public MotionProcessorDelegate {
public:
    void motionProcessorDidDetectRep(MotionSource& processor, double confidence) override {
        reports.push_back({&processor, confidence});
    }
    // Keeps the processor's address, not a copy, so the test can check that the very same object
    // was passed on.
    std::vector<std::pair<MotionSource*, double>> reports;
};

// Answers one query and leaves the other at its default, to show that overriding one does not
// change the other.
class SetAnswers : public MotionProcessorDelegate {
public:
    int64_t getCurrentSetNumber() override { return 2; }
};

}  // namespace

TEST(WorkoutEngineDelegate, ImplementingOneOperationIsEnough) {
    TestEnvironment env;
    auto engine = WorkoutEngine::create(WorkoutConfig(WorkoutType::squat, 3, 10, 60, 3, false, DeviceType::airpods));
    OnlyCompletion delegate;
    WorkoutResult result;
    result.totalRepsCompleted = 30;
    deliverEverything(delegate, *engine, result);
    // deliverEverything also hands this result to workoutEngineShouldEndWatchWorkout, so a size of
    // exactly 1 shows that only the completion call reached the recorder.
    ASSERT_EQ(delegate.results.size(), 1u);
    EXPECT_EQ(delegate.results[0], result);

    // Creating the interface type itself compiles only while none of its operations is pure
    // virtual; the two calls merely have to return.
    DeviceStatusDelegate status;  // every operation defaulted
    status.workoutEngineDidUpdateHeadphoneConnection(*engine, true);
    status.workoutEngineDidUpdateWatchReachable(*engine, false);
}

TEST(WorkoutEngineDelegate, HeldWeaklyAReleasedDelegateGoesNowhere) {
    auto delegate = std::make_shared<OnlyCompletion>();
    std::weak_ptr<WorkoutEngineDelegate> held = delegate;
    // The shared_ptr that lock() returns is gone at the end of this statement, so it does not keep
    // the delegate alive past the reset below.
    EXPECT_NE(held.lock(), nullptr);
    delegate.reset();
    EXPECT_EQ(held.lock(), nullptr);
}

TEST(MotionProcessorDelegate, QueriesAnswerZeroAndOverridesAreIndependent) {
    Processor processor;
    RepsOnly delegate;
    MotionProcessorDelegate& d = delegate;
    d.motionProcessorDidDetectRep(processor, 0.8);
    d.motionProcessorDidUpdateDeviceStatus(processor, "streaming");
    d.motionProcessorDidEncounterPermissionError(processor, OrvexError{"PermissionError", 1, "denied"});
    ASSERT_EQ(delegate.reports.size(), 1u);
    EXPECT_EQ(delegate.reports[0].first, &processor);
    EXPECT_EQ(delegate.reports[0].second, 0.8);
    EXPECT_EQ(d.getCurrentSetNumber(), 0);
    EXPECT_EQ(d.getCurrentSetRepsCompleted(), 0);

    SetAnswers answers;
    MotionProcessorDelegate& a = answers;
    EXPECT_EQ(a.getCurrentSetNumber(), 2);
    EXPECT_EQ(a.getCurrentSetRepsCompleted(), 0);
}
