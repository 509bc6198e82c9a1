/*
 * Drives headless rep detection on a simulated watch paired with a simulated phone, and checks
 * what the set handle returns, what the phone's event slots hear and which CSV files lie on the
 * watch. Each test opens a session, either the kit's own through startOwnedWorkout or one supplied
 * by the host, then starts sets, feeds wrist samples and stops, cancels or ends them. For a host
 * session, forwardHost stands in for the host passing on its state changes. phoneSaw settles the
 * pair and empties the event list, so an expected list covers only the time since the previous
 * call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/DeviceTestLog.hpp"
#include "OrvexConnectivity/Watch/HeadlessRepDetectionController.hpp"
#include "OrvexCore/WristDetection/WatchRepDetectorFactory.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Link/LinkSide.hpp"
#include "Simulation/SimulatedWatchPair.hpp"
#include "Simulation/WristMotionGenerator.hpp"

namespace orvex {
namespace {

using testing::LogCapture;
using testing::SimulatedWatchPair;
using testing::WristExercise;
using testing::WristMotionGenerator;
using testing::WristPosture;

// Announces one more repetition every ten samples; the flush finds two more and announces
// them too, as a detector that revises its count at the end does.
class SteppingDetector : public WatchRepDetector {
public:
    // The fixture sets this right after construction. It has to be there before flush, which
    // dereferences it without a check.
    std::shared_ptr<SerialQueue> motionQueue;
    bool flushedOnMotionQueue = false;
    int64_t displayCount() const override { return display_; }
    // Stays 0 until flush has run, because samples move only display_. The two counts therefore
    // differ during the live part of a set.
    int64_t repCount() const override { return final_; }
    void processSample(double, double, double, double, double, double, double, double, double, double, double,
                       double, std::optional<double>, std::optional<double>, std::optional<double>,
                       std::optional<double>) override {
        // Only the number of samples matters, not the motion in them. With 45 samples the counter
        // passes 10, 20, 30 and 40, which announces 1, 2, 3 and 4; the last five announce nothing.
        if (++samples_ % 10 == 0) announce(display_ + 1);
    }
    int64_t flush() override {
        flushedOnMotionQueue = motionQueue->isCurrent();
        // final_ is 0 only before the first flush, so a second flush announces nothing and returns
        // the same total. After four live reps it becomes 6, and the loop announces 5 and 6.
        if (final_ == 0) {
            final_ = display_ + 2;
            while (display_ < final_) announce(display_ + 1);
        }
        return final_;
    }

private:
    // Raises display_ before calling out, so a callback that reads displayCount sees the new
    // number. The loop in flush also relies on this to reach its end.
    void announce(int64_t n) {
        display_ = n;
        if (onRepDetected) onRepDetected(n);
    }
    int64_t samples_ = 0;
    int64_t display_ = 0;
    int64_t final_ = 0;
};

struct HeadlessDetection : ::testing::Test {
    TestEnvironment env;
    LogCapture log;
    SimulatedWatchPair pair{env};
    std::shared_ptr<HeadlessRepDetectionController> controller = HeadlessRepDetectionController::shared();
    std::shared_ptr<SteppingDetector> detector;
    std::shared_ptr<HealthWorkoutSession> hostSession;
    std::vector<int64_t> counts;
    int targetCalls = 0;

    void useSteppingDetector() {
        // The maker hands the detector the controller's own motion queue, which is what lets flush
        // tell whether it runs there. It also keeps a reference in the fixture, so a test can
        // still inspect the latest detector after its set is over.
        controller->setDetectorMaker([this](const std::string&, RepGoal) {
            detector = std::make_shared<SteppingDetector>();
            detector->motionQueue = controller->motionQueue();
            return detector;
        });
    }
    void hostMode() {
        // The session is created but not started, so a test must call startActivity before a set
        // can begin. The provider reads the fixture's member when it is called, not a copy taken
        // here.
        hostSession = HealthWorkoutSession::create(std::make_shared<HealthStore>(LinkSide::watch), {}).session;
        pair.watch()->configureSessionMode(OrvexWatchSessionMode::hostProvided([this] { return hostSession; }));
    }
    // Takes the new state first and the old one second. It only reports a change; the session
    // itself has to be moved by startActivity, pause, resume or end.
    void forwardHost(HealthWorkoutSessionState to, HealthWorkoutSessionState from) {
        pair.watch()->hostWorkoutSession(*hostSession, to, from);
    }
    std::shared_ptr<OrvexRepDetection> start(WorkoutType exercise, RepGoal goal) {
        return controller->start(
            exercise, goal, [this](int64_t n) { counts.push_back(n); }, [this] { ++targetCalls; });
    }
    void feedSamples(int n) {
        WristMotionGenerator g;
        // Asks for n / 50 seconds of stillness, reckoning on 50 samples a second, then cuts the
        // result to exactly n. For 45 samples that is 0.9 seconds. The cut requires that many
        // samples to exist, so a slower generator would break it.
        g.hold(WristPosture::armsDown, n / 50.0);
        pair.feedWrist(std::span(g.samples()).first(static_cast<std::size_t>(n)));
    }
    // What the phone's slots saw of headless detection, set files and the regular workout.
    std::vector<std::string> phoneSaw() {
        // Events still on their way have to arrive before the list is read.
        pair.settle();
        std::vector<std::string> seen;
        for (const auto& e : pair.phoneEvents) {
            if (e.rfind("headless", 0) == 0 || e.rfind("watchSetCSV", 0) == 0 || e == "lifting" ||
                e.rfind("finish", 0) == 0) {
                // Takes the byte count out of a file event, so expectations don't depend on the
                // CSV's length: "watchSetCSV 1 21B quiet 0 squat 5" becomes "watchSetCSV 1 quiet 0
                // squat 5". The 13 characters kept are the name, a space and one digit, which fits
                // set indexes up to 9.
                seen.push_back(e.rfind("watchSetCSV", 0) == 0 ? e.substr(0, 13) + e.substr(e.find("B ") + 1) : e);
            }
        }
        pair.phoneEvents.clear();
        return seen;
    }
    std::vector<std::string> headlessFiles() {
        std::vector<std::string> names;
        auto entries = Files::listDirectory(temporaryDirectory(LinkSide::watch));
        // A directory that can't be listed counts as holding no files.
        if (!entries) return names;
        for (const auto& p : entries.value()) names.push_back(p.filename().string());
        return names;
    }
};

// Passes only when the call throws an OrvexRepDetectionError of the named case. A call that
// returns is reported as accepted, and an exception of another type escapes to the test framework,
// which fails the test.
template <class Case>
void expectRefused(const std::function<void()>& call) {
    try {
        call();
        ADD_FAILURE() << "accepted";
    } catch (const OrvexRepDetectionError& e) {
        EXPECT_TRUE(e.is<Case>()) << e.description();
    }
}

TEST_F(HeadlessDetection, GoalsAndSessionsAreCheckedInOrderBeforeAnythingChanges) {
    using E = OrvexRepDetectionError;
    // A bad goal outranks the missing session; the missing session outranks a busy watch.
    pair.watch()->workoutState = WorkoutState::resting(30, 60);
    expectRefused<E::InvalidTargetReps>([&] { controller->start(WorkoutType::squat, 0, [](int64_t) {}); });
    // Refused are a range that starts at zero, a range whose bounds are reversed, the absent goal
    // and a fixed goal of zero.
    for (RepGoal goal : {RepGoal::range(0, 5), RepGoal::range(5, 3), RepGoal::none(), RepGoal::fixed(0)}) {
        expectRefused<E::InvalidTargetReps>([&] { start(WorkoutType::squat, goal); });
    }
    expectRefused<E::HeadlessWorkoutNotStarted>([&] { start(WorkoutType::squat, RepGoal::open()); });

    pair.watch()->workoutState = WorkoutState::ready();
    controller->startOwnedWorkout();
    expectRefused<E::DetectionAlreadyActive>([&] { controller->startOwnedWorkout(); });
    pair.watch()->workoutState = WorkoutState::resting(30, 60);
    expectRefused<E::DetectionAlreadyActive>([&] { start(WorkoutType::squat, RepGoal::open()); });
    // A completed workout doesn't count as busy: the same start now gets past that check and fails
    // only on the motion sensor.
    pair.watch()->workoutState = WorkoutState::completed();
    SimulatedWatchMotion::shared()->setMotionAvailable(false);
    expectRefused<E::MotionUnavailable>([&] { start(WorkoutType::squat, RepGoal::open()); });
    SimulatedWatchMotion::shared()->setMotionAvailable(true);

    // range(3, 3) is legal because its bounds may be equal, and the phone is told a target of 3.
    // An open goal is sent as 0.
    for (RepGoal goal : {RepGoal::range(3, 3), RepGoal::open()}) {
        auto set = start(WorkoutType::deadlift, goal);
        expectRefused<E::DetectionAlreadyActive>([&] { start(WorkoutType::squat, RepGoal::fixed(5)); });
        EXPECT_TRUE(set->isActive() && controller->isActive());
        set->cancel();
    }
    controller->endOwnedWorkout(true);
    expectRefused<E::HeadlessWorkoutNotStarted>([&] { controller->endOwnedWorkout(true); });
    // The first accepted set is number 1, so the refused starts used up no index and told the
    // phone nothing. Cancelled sets do use an index, yet the closing total of 0 leaves them out.
    EXPECT_EQ(phoneSaw(), (std::vector<std::string>{"headless workoutStarted", "headless setStarted deadlift 3 1",
                                                    "headless setCancelled 1", "headless setStarted deadlift 0 2",
                                                    "headless setCancelled 2", "headless workoutEnded 0"}));
}

TEST_F(HeadlessDetection, HostSessionRefusalsAndItsBracket) {
    hostMode();
    expectRefused<OrvexRepDetectionError::HostSessionNotRunning>([&] { start(WorkoutType::squat, RepGoal::open()); });
    hostSession->startActivity(env.now());
    forwardHost(HealthWorkoutSessionState::running, HealthWorkoutSessionState::notStarted);
    // This pause isn't forwarded, and start must refuse all the same. The last forwarded change,
    // which said running, is therefore not enough to go by.
    hostSession->pause();
    expectRefused<OrvexRepDetectionError::HostSessionNotRunning>([&] { start(WorkoutType::squat, RepGoal::open()); });
    expectRefused<OrvexRepDetectionError::WrongSessionMode>([&] { controller->startOwnedWorkout(); });
    expectRefused<OrvexRepDetectionError::WrongSessionMode>([&] { controller->endOwnedWorkout(true); });
    // The host's session runs for a long while without headless sets: nothing headless is said.
    hostSession->resume();
    pair.settle(40 * 60.0);
    EXPECT_EQ(phoneSaw(), std::vector<std::string>{});

    // Sets across a pause and resume keep their numbering; the first one opens the bracket.
    start(WorkoutType::squat, RepGoal::fixed(5))->stop();
    hostSession->pause();
    forwardHost(HealthWorkoutSessionState::paused, HealthWorkoutSessionState::running);
    hostSession->resume();
    forwardHost(HealthWorkoutSessionState::running, HealthWorkoutSessionState::paused);
    // A range goal is announced by its lower bound, hence the 8 in the events below.
    auto second = start(WorkoutType::bicepCurl, RepGoal::range(8, 12));
    EXPECT_EQ(second->setIndex(), 2);
    // Thirty still samples give the second set something to record but no reps. The first set was
    // fed nothing, so it ends without a file and only one file is expected at the end.
    feedSamples(30);
    hostSession->end();
    forwardHost(HealthWorkoutSessionState::ended, HealthWorkoutSessionState::running);
    EXPECT_FALSE(second->isActive());
    EXPECT_TRUE(log.has("HEADLESS: recorder snapshot empty for set 1 — no CSV"));
    EXPECT_TRUE(log.has("HEADLESS: host session ended mid-set — finalising set 2"));
    // The open set has to be finished before the bracket closes, or its end and file would come
    // after workoutEnded. The total of 2 counts both sets although neither has a rep.
    EXPECT_EQ(phoneSaw(), (std::vector<std::string>{"headless workoutStarted", "headless setStarted squat 5 1",
                                                    "headless setEnded 0/5 1", "headless setStarted bicep_curl 8 2",
                                                    "headless setEnded 0/8 2", "watchSetCSV 2 quiet 0 bicep_curl 0",
                                                    "headless workoutEnded 2"}));
    EXPECT_EQ(headlessFiles().size(), 1u);
}

TEST_F(HeadlessDetection, ARegularStartClosesAnOpenBracketAndIsRefusedDuringAnOwnedSession) {
    hostMode();
    hostSession->startActivity(env.now());
    auto set = start(WorkoutType::squat, RepGoal::fixed(5));
    // The open set is finalised rather than cancelled: the phone hears setEnded and the set counts
    // in the total of 1. No samples were fed, so no file event is expected.
    EXPECT_TRUE(pair.watch()->prepareRegularWorkoutStart());
    EXPECT_FALSE(set->isActive());
    EXPECT_EQ(phoneSaw(), (std::vector<std::string>{"headless workoutStarted", "headless setStarted squat 5 1",
                                                    "headless setEnded 0/5 1", "headless workoutEnded 1"}));

    // With a session of the kit's own, the same call returns false and leaves that session open,
    // unlike the host bracket above.
    pair.watch()->configureSessionMode(OrvexWatchSessionMode::sdkOwned());
    controller->startOwnedWorkout();
    EXPECT_FALSE(pair.watch()->prepareRegularWorkoutStart());
    EXPECT_TRUE(pair.watch()->headlessOwnedSession());
}

TEST_F(HeadlessDetection, ASetCountsOnTheMotionQueueAndEndsWithItsFlush) {
    useSteppingDetector();
    controller->startOwnedWorkout();
    auto set = start(WorkoutType::squat, RepGoal::fixed(3));
    feedSamples(45);
    // Flushing lifts the total to 6, while the host's callback and count() stay at the 4 reps
    // announced live. The reps 5 and 6 announced during the flush reach the phone only through the
    // total in setEnded.
    const OrvexSetResult result = set->stop();
    feedSamples(20);  // after the stop: neither the host nor the phone hears of these
    env.runUntilIdle();

    EXPECT_TRUE(detector->flushedOnMotionQueue);
    EXPECT_EQ(result.reps(), 6);
    EXPECT_EQ(result.goal(), RepGoal::fixed(3));
    EXPECT_EQ(counts, (std::vector<int64_t>{1, 2, 3, 4}));
    // Reps 3 and 4 both satisfy the target of 3, but its callback may run only once.
    EXPECT_EQ(targetCalls, 1);
    EXPECT_EQ(set->count(), 4);
    EXPECT_EQ(log.containing("HEADLESS: set 1 stopped — live=4 final=6 ("), 1u);
    // A stopped set keeps its result, so stopping again returns the same value. The cancel after
    // it has no effect either, as no setCancelled for set 1 reaches the phone.
    EXPECT_EQ(set->stop(), result);
    set->cancel();
    EXPECT_FALSE(set->isActive());

    auto cancelled = start(WorkoutType::squat, RepGoal::fixed(3));
    // Fifteen samples make one rep, which the phone hears before the cancel. After it, stop
    // reports 0 reps, no file is left and the workout's total stays at 1.
    feedSamples(15);
    cancelled->cancel();
    EXPECT_EQ(cancelled->stop().reps(), 0);
    controller->endOwnedWorkout(true);
    EXPECT_EQ(phoneSaw(),
              (std::vector<std::string>{"headless workoutStarted", "headless setStarted squat 3 1", "headless rep 1 1",
                                        "headless rep 2 1", "headless rep 3 1", "headless rep 4 1",
                                        "headless setEnded 6/3 1", "watchSetCSV 1 quiet 0 squat 6",
                                        "headless setStarted squat 3 2", "headless rep 1 2",
                                        "headless setCancelled 2", "headless workoutEnded 1"}));
    const auto files = headlessFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("watch_headless_set_1_", 0), 0u);
    // The eight characters after the set number are checked by length only, so their content is
    // left open.
    EXPECT_EQ(files[0].size(), std::string("watch_headless_set_1_12345678.csv").size());
}

// The kit's own session counts sets from real wrist motion and never looks like a workout.
TEST_F(HeadlessDetection, AnOwnedSessionSendsOnlyHeadlessEventsAndOneFilePerSet) {
    controller->startOwnedWorkout();
    pair.settle(1.0);
    ASSERT_TRUE(pair.watch()->currentWorkoutSession());
    std::vector<int64_t> expected;
    for (auto [exercise, wrist] : {std::pair{WorkoutType::squat, WristExercise::squat},
                                   std::pair{WorkoutType::deadlift, WristExercise::deadlift}}) {
        auto set = start(exercise, RepGoal::fixed(5));
        WristMotionGenerator::Options options = WristMotionGenerator::realistic(11);
        options.startPosture = testing::postureOf(wrist);
        WristMotionGenerator g(options);
        // Five repetitions with stillness before and after, so the motion neither starts nor ends
        // abruptly at the edge of the set.
        g.hold(2.0).reps(wrist, 5, {.period = 2.5, .pause = 0.5}).hold(2.0);
        pair.feedWrist(g.samples());
        // The same samples straight into a detector of the same kind.
        auto reference = WatchRepDetectorFactory::make(std::string(rawValue(exercise)), RepGoal::fixed(5));
        for (const auto& s : g.samples()) reference->processSample(s);
        // The reference must be flushed as well, because flushing can raise a count. Its live
        // count alone might fall short of what stop returns.
        expected.push_back(reference->flush());
        EXPECT_EQ(set->stop().reps(), expected.back()) << rawValue(exercise);
        // Equality would also hold if both detectors saw nothing, so at least four of the five
        // repetitions must be counted. One miss is tolerated.
        EXPECT_GE(expected.back(), 4);
    }
    controller->endOwnedWorkout(true);
    pair.settle();
    EXPECT_FALSE(pair.watch()->headlessOwnedSession());
    EXPECT_FALSE(pair.watch()->currentWorkoutSession());
    std::vector<std::string> shape;
    // The rep events depend on how many repetitions the detector finds, so they are left out and
    // only the order of the other events is compared.
    for (const auto& e : phoneSaw()) {
        if (e.rfind("headless rep ", 0) != 0) shape.push_back(e);
    }
    const std::string a = std::to_string(expected[0]), b = std::to_string(expected[1]);
    EXPECT_EQ(shape, (std::vector<std::string>{"headless workoutStarted", "headless setStarted squat 5 1",
                                               "headless setEnded " + a + "/5 1", "watchSetCSV 1 quiet 0 squat " + a,
                                               "headless setStarted deadlift 5 2", "headless setEnded " + b + "/5 2",
                                               "watchSetCSV 2 quiet 0 deadlift " + b, "headless workoutEnded 2"}));
    EXPECT_EQ(log.containing("WATCH LOG [headless]: SDK-owned headless workout session ending (save=true)"), 2u);
}

}  // namespace
}  // namespace orvex
