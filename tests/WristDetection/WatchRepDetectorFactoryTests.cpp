/*
 * Checks which detector the factory builds for a workout type and goal, and how that detector is
 * configured. A table pairs each type and goal with the expected detector and count limit; every
 * entry is built, checked through the common interface, then downcast so its concrete settings can
 * be read. A second test covers the factory form that takes an optional count instead of a goal.
 * The last one feeds samples to show that two detectors of the same type share no sample count;
 * the other tests look only at freshly built detectors.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "OrvexCore/WristDetection/BenchpressDetector.hpp"
#include "OrvexCore/WristDetection/IncrementalBatchWatchDetector.hpp"
#include "OrvexCore/WristDetection/ShoulderPressDetector.hpp"
#include "OrvexCore/WristDetection/StreamingBicepBottomDetector.hpp"
#include "OrvexCore/WristDetection/StreamingEndOfSetWatchDetector.hpp"
#include "OrvexCore/WristDetection/WatchRepDetectorFactory.hpp"

using namespace orvex;

namespace {

// benchWrapper and pressWrapper stand for the same class, StreamingEndOfSetWatchDetector. They
// differ in the cadence fast track and in the inner detector their maker returns, so the cast
// alone can't tell them apart.
enum class Kind { benchWrapper, curlWrapper, pressWrapper, incremental };

struct Route {
    std::optional<std::string> type;
    RepGoal goal;
    Kind kind;
    // Expected expectedReps() of the built detector. Empty means no limit, which is not the same
    // as 0: a fixed goal of 0 gives benchpress a limit of 0 but bicep_curl none.
    std::optional<int64_t> limit;
};

// Labels a failing route. The quotes make the trailing space in "shoulder_press " visible and keep
// an empty type distinct from "no type".
std::string describe(const Route& r) {
    Json goal = r.goal;
    return (r.type ? "\"" + *r.type + "\"" : std::string("no type")) + " " + goal.dump();
}

}  // namespace

TEST(WatchRepDetectorFactory, RoutesByExactTypeWithTheGoalsCountLimit) {
    const std::optional<int64_t> none;
    // The same goal can yield different limits by type: range(8, 10) gives 10 for benchpress and
    // deadlift, its upper end, but none for bicep_curl and shoulder_press.
    const Route routes[] = {
        {"benchpress", RepGoal::fixed(5), Kind::benchWrapper, 5},
        {"benchpress", RepGoal::range(8, 10), Kind::benchWrapper, 10},
        {"benchpress", RepGoal::open(), Kind::benchWrapper, none},
        {"benchpress", RepGoal::none(), Kind::benchWrapper, none},
        {"benchpress", RepGoal::fixed(0), Kind::benchWrapper, 0},
        {"bicep_curl", RepGoal::fixed(12), Kind::curlWrapper, 12},
        {"bicep_curl", RepGoal::fixed(0), Kind::curlWrapper, none},
        {"bicep_curl", RepGoal::range(8, 10), Kind::curlWrapper, none},
        {"bicep_curl", RepGoal::open(), Kind::curlWrapper, none},
        {"shoulder_press", RepGoal::fixed(6), Kind::pressWrapper, 6},
        {"shoulder_press", RepGoal::fixed(0), Kind::pressWrapper, 0},
        {"shoulder_press", RepGoal::range(8, 10), Kind::pressWrapper, none},
        {"shoulder_press", RepGoal::none(), Kind::pressWrapper, none},
        {"squat", RepGoal::fixed(10), Kind::incremental, 10},
        {"deadlift", RepGoal::range(8, 10), Kind::incremental, 10},
        {"deadlift", RepGoal::open(), Kind::incremental, none},
        // Anything not written exactly as a raw value goes to the batch detector, as it is.
        {"Benchpress", RepGoal::fixed(5), Kind::incremental, 5},
        {"bicep curl", RepGoal::fixed(12), Kind::incremental, 12},
        {"shoulder_press ", RepGoal::none(), Kind::incremental, none},
        {"lunge", RepGoal::none(), Kind::incremental, none},
        {"", RepGoal::range(3, 4), Kind::incremental, 4},
        {std::nullopt, RepGoal::none(), Kind::incremental, none},
    };
    for (const Route& r : routes) {
        SCOPED_TRACE(describe(r));
        const auto d = WatchRepDetectorFactory::make(r.type, r.goal);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->displayCount(), 0);
        EXPECT_EQ(d->repCount(), 0);
        // No callback may be preinstalled; an empty std::function converts to false.
        EXPECT_FALSE(d->onRepDetected);
        switch (r.kind) {
            case Kind::benchWrapper: {
                const auto w = std::dynamic_pointer_cast<StreamingEndOfSetWatchDetector>(d);
                // The cast gives null for any other class. ASSERT_NE then leaves the whole test,
                // so the routes after a misrouted one are not checked.
                ASSERT_NE(w, nullptr);
                EXPECT_EQ(w->expectedReps(), r.limit);
                EXPECT_TRUE(w->useCadenceFastTrack());
                // The inner bench press detector follows the set's goal whatever limit it is
                // handed, and every call makes a new one.
                const auto a = w->makeDetector()(std::optional<int64_t>{99});
                // Both results stay alive until the comparison below, so a new detector can't
                // reuse the address of a freed one and look like the same object.
                const auto b = w->makeDetector()(std::nullopt);
                const auto bench = std::dynamic_pointer_cast<BenchpressDetector>(a);
                ASSERT_NE(bench, nullptr);
                EXPECT_EQ(bench->goal(), r.goal);
                EXPECT_NE(a, b);
                break;
            }
            case Kind::pressWrapper: {
                const auto w = std::dynamic_pointer_cast<StreamingEndOfSetWatchDetector>(d);
                ASSERT_NE(w, nullptr);
                EXPECT_EQ(w->expectedReps(), r.limit);
                EXPECT_FALSE(w->useCadenceFastTrack());
                // The inner press detector takes the limit it is handed.
                const auto press = std::dynamic_pointer_cast<ShoulderPressDetector>(
                    w->makeDetector()(std::optional<int64_t>{7}));
                // No shoulder_press route has a limit of 7, so finding 7 inside shows that it came
                // from the argument and not from the goal.
                ASSERT_NE(press, nullptr);
                EXPECT_EQ(press->expectedReps(), std::optional<int64_t>{7});
                break;
            }
            case Kind::curlWrapper: {
                const auto w = std::dynamic_pointer_cast<StreamingBicepBottomDetector>(d);
                ASSERT_NE(w, nullptr);
                EXPECT_EQ(w->expectedReps(), r.limit);
                break;
            }
            case Kind::incremental: {
                const auto w = std::dynamic_pointer_cast<IncrementalBatchWatchDetector>(d);
                ASSERT_NE(w, nullptr);
                // Compares optionals, so a missing type and an empty string count as different and
                // each must come through unchanged.
                EXPECT_EQ(w->workoutType(), r.type);
                EXPECT_EQ(w->goal(), r.goal);
                EXPECT_EQ(w->expectedReps(), r.limit);
                EXPECT_TRUE(w->usePreFlushFirstRep());
                // An exact comparison of doubles: the detector must hold the very value this
                // literal gives, not one close to it.
                EXPECT_EQ(w->preFlushMinDescent(), 0.15);
                break;
            }
        }
    }
}

TEST(WatchRepDetectorFactory, CountFormTurnsTheCountIntoAFixedGoalOrNone) {
    struct Case {
        std::optional<int64_t> expectedReps;
        RepGoal goal;
    };
    // 1 is the smallest count here that becomes a fixed goal; 0, -3 and a missing count all become
    // none. In the goal form, by contrast, fixed(0) stays a goal of its own.
    for (const Case& c : {Case{12, RepGoal::fixed(12)}, Case{1, RepGoal::fixed(1)},
                          Case{0, RepGoal::none()}, Case{-3, RepGoal::none()},
                          Case{std::nullopt, RepGoal::none()}}) {
        const auto squat = std::dynamic_pointer_cast<IncrementalBatchWatchDetector>(
            WatchRepDetectorFactory::make(std::string("squat"), c.expectedReps));
        ASSERT_NE(squat, nullptr);
        EXPECT_EQ(squat->goal(), c.goal);

        const auto curl = std::dynamic_pointer_cast<StreamingBicepBottomDetector>(
            WatchRepDetectorFactory::make(std::string("bicep_curl"), c.expectedReps));
        ASSERT_NE(curl, nullptr);
        // The curl detector's goal isn't read here, so the conversion is checked through the
        // limit: 12 must arrive as the cap of fixed(12).
        EXPECT_EQ(curl->expectedReps(), c.goal.cap());
    }
    // A missing type and a count together: the type stays empty while the count still becomes a
    // goal.
    const auto untyped = std::dynamic_pointer_cast<IncrementalBatchWatchDetector>(
        WatchRepDetectorFactory::make(std::nullopt, std::optional<int64_t>{8}));
    ASSERT_NE(untyped, nullptr);
    EXPECT_EQ(untyped->workoutType(), std::nullopt);
    EXPECT_EQ(untyped->goal(), RepGoal::fixed(8));
}

TEST(WatchRepDetectorFactory, EveryCallMakesAFreshDetector) {
    const auto a = WatchRepDetectorFactory::make(std::string("bicep_curl"), RepGoal::none());
    const auto b = WatchRepDetectorFactory::make(std::string("bicep_curl"), RepGoal::none());
    EXPECT_NE(a, b);
    // Only the first detector is fed, so a count other than 0 in the second would reveal shared
    // state that the pointer comparison can't show.
    for (int i = 0; i < 20; ++i) a->processSample(WristSample{});
    EXPECT_EQ(std::dynamic_pointer_cast<StreamingBicepBottomDetector>(a)->nSamples(), 20);
    EXPECT_EQ(std::dynamic_pointer_cast<StreamingBicepBottomDetector>(b)->nSamples(), 0);
}
