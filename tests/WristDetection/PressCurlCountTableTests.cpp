// Generated bench press, shoulder press and bicep curl sets through the factory's live
// detectors: at the end of every set the count shown live, the flushed count and the count
// shown after the flush are the repetitions performed. The grid samples every rhythm, ending,
// start and goal several times for each exercise and repetition count; one test per exercise
// and count so the sets run side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/Engine/MotionProcessor.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexCore/WristDetection/StreamingShoulderPressEndDetector.hpp"
#include "OrvexCore/WristDetection/WatchRepDetectorFactory.hpp"
#include "examples/WatchSetRecording.hpp"
#include "Simulation/WristMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::testing;

namespace {

// The generator's exercise, the factory's workout type, the test's name.
struct Lift {
    WristExercise exercise;
    const char* type;
    const char* name;
};

const Lift lifts[] = {
    {WristExercise::benchPress, "benchpress", "bench_press"},
    {WristExercise::shoulderPress, "shoulder_press", "shoulder_press"},
    {WristExercise::bicepCurl, "bicep_curl", "bicep_curl"},
};

const int64_t repCounts[] = {3, 5, 10, 18, 49};
const double periods[] = {2.5, 2.9, 3.0, 3.5, 4.0};

enum class Ending { still1s, still10s, armsLetDown, walkAway };
const Ending endings[] = {Ending::still1s, Ending::still10s, Ending::armsLetDown,
                          Ending::walkAway};
const char* const endingNames[] = {"still 1 s", "still 10 s", "arms let down", "walking away"};

// From the exercise posture; from the arms hanging, raised straight into the first
// repetition; or raised and held a moment before it.
enum class Start { posture, armsDown, armsDownThenHold };
const char* const startNames[] = {"posture", "arms down", "arms down, hold"};

enum class Goal { none, fixed, range };
const char* const goalNames[] = {"none", "fixed", "range"};

struct Row {
    double period;
    Ending ending;
    Start start;
    Goal goal;
    uint64_t seed;
};

// Every rhythm with every ending; the start, goal and seed turn over on their own cycles, so
// each of their values meets every rhythm and every ending.
std::vector<Row> rows(int64_t reps) {
    std::vector<Row> out;
    size_t k = 0;
    for (double period : periods) {
        for (Ending ending : endings) {
            out.push_back({period, ending, static_cast<Start>(k % 3),
                           static_cast<Goal>((k / 3 + k) % 3),
                           1 + (k + k / 4 + static_cast<size_t>(reps)) % 4});
            ++k;
        }
    }
    return out;
}

WristMotionGenerator generatedSet(WristExercise exercise, int64_t reps, const Row& row) {
    WristMotionGenerator::Options options = WristMotionGenerator::realistic(row.seed);
    options.startPosture =
        row.start == Start::posture ? postureOf(exercise) : WristPosture::armsDown;
    WristMotionGenerator g(options);
    g.hold(2.0);
    if (row.start == Start::armsDownThenHold) g.hold(postureOf(exercise), 1.5);
    g.reps(exercise, reps, {row.period, 1.0, 0.06});
    switch (row.ending) {
    case Ending::still1s: g.hold(1.0); break;
    case Ending::still10s: g.hold(10.0); break;
    case Ending::armsLetDown: g.hold(WristPosture::armsDown, 3.0); break;
    case Ending::walkAway: g.walk(8.0); break;
    }
    return g;
}

RepGoal goalFor(Goal goal, int64_t reps) {
    switch (goal) {
    case Goal::none: return RepGoal::none();
    case Goal::fixed: return RepGoal::fixed(reps);
    case Goal::range: return RepGoal::range(std::max<int64_t>(1, reps - 2), reps + 2);
    }
    return RepGoal::none();
}

struct Param {
    size_t exercise;
    int64_t reps;
};

std::vector<Param> params() {
    std::vector<Param> out;
    for (size_t e = 0; e < std::size(lifts); ++e) {
        for (int64_t reps : repCounts) out.push_back({e, reps});
    }
    return out;
}

}  // namespace

class PressCurlCountTable : public ::testing::TestWithParam<Param> {};

TEST_P(PressCurlCountTable, CountsTheRepetitionsPerformedLiveAndAtTheEnd) {
    const Lift& e = lifts[GetParam().exercise];
    const int64_t reps = GetParam().reps;
    for (const Row& row : rows(reps)) {
        const WristMotionGenerator g = generatedSet(e.exercise, reps, row);
        SCOPED_TRACE(std::string(e.name) + " " + std::to_string(reps) + " reps every " +
                     std::to_string(row.period) + " s, ending " +
                     endingNames[static_cast<int>(row.ending)] + ", start " +
                     startNames[static_cast<int>(row.start)] + ", goal " +
                     goalNames[static_cast<int>(row.goal)] + ", seed " +
                     std::to_string(row.seed));
        auto detector = WatchRepDetectorFactory::make(std::string(e.type),
                                                      goalFor(row.goal, reps));
        feed(*detector, g.samples());
        EXPECT_EQ(detector->displayCount(), reps) << "live at the end";
        EXPECT_EQ(detector->flush(), reps) << "flushed";
        EXPECT_EQ(detector->displayCount(), reps) << "shown after the flush";
        if (e.exercise == WristExercise::shoulderPress) {
            // The dedicated press wrapper counts presses whose lowering has ended.
            StreamingShoulderPressEndDetector press(
                row.goal == Goal::fixed ? std::optional<int64_t>(reps) : std::nullopt);
            feed(press, g.samples());
            EXPECT_EQ(press.displayCount(), reps) << "dedicated wrapper, live at the end";
            EXPECT_EQ(press.flush(), reps) << "dedicated wrapper, flushed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, PressCurlCountTable, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::string(lifts[info.param.exercise].name) + "_" +
                                    std::to_string(info.param.reps);
                         });

TEST(PressCurlCountTable, WalkingAloneCountsNothing) {
    for (uint64_t seed : {1u, 2u}) {
        for (double stepsPerSecond : {1.5, 1.8, 2.2}) {
            WristMotionGenerator g(WristMotionGenerator::realistic(seed));
            g.hold(1.0).walk(20.0, stepsPerSecond).hold(1.0);
            for (const Lift& e : lifts) {
                auto detector = WatchRepDetectorFactory::make(std::string(e.type), RepGoal::none());
                feed(*detector, g.samples());
                EXPECT_EQ(detector->displayCount(), 0) << e.name << " " << stepsPerSecond;
                EXPECT_EQ(detector->flush(), 0) << e.name << " " << stepsPerSecond;
            }
        }
    }
}

// Once the arms hang after a slow set, the high-passed vertical velocity still shows a small
// upward movement with a lowering after it; a re-run while the user walks away must not take
// it for one more press, which the live count would keep.
TEST(PressCurlCountTable, NoPressIsShownOnceTheArmsHang) {
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        for (int64_t reps : {3, 5, 10}) {
            for (Start start : {Start::armsDown, Start::armsDownThenHold}) {
                const Row row{4.0, Ending::walkAway, start, Goal::none, seed};
                const WristMotionGenerator g =
                    generatedSet(WristExercise::shoulderPress, reps, row);
                auto detector = WatchRepDetectorFactory::make(std::string("shoulder_press"),
                                                              RepGoal::none());
                feed(*detector, g.samples());
                EXPECT_EQ(detector->displayCount(), reps) << seed << " " << reps;
                EXPECT_EQ(detector->flush(), reps) << seed << " " << reps;
            }
        }
    }
}

// A set that stops one second after its last repetition still shows that repetition live: a
// bench press is complete once its pitch has clearly risen and turned, not at the highest
// pitch of the hold that follows, which the tremor puts anywhere in it; a shoulder press once
// its lowering has come to rest, which a slow drift of the high-passed velocity (after the
// arms were raised, say) does not put off; the dedicated press wrapper, which waits for the
// end of each lowering, likewise.
class LastRepetitionShowsLive : public ::testing::TestWithParam<size_t> {};

TEST_P(LastRepetitionShowsLive, OneSecondAfterIt) {
    const Lift& e = lifts[GetParam()];
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        for (double period : periods) {
            for (Start start : {Start::posture, Start::armsDownThenHold}) {
                for (int64_t reps : {3, 5, 18}) {
                    const Row row{period, Ending::still1s, start, Goal::none, seed};
                    const WristMotionGenerator g = generatedSet(e.exercise, reps, row);
                    auto detector =
                        WatchRepDetectorFactory::make(std::string(e.type), RepGoal::none());
                    feed(*detector, g.samples());
                    const std::string where = std::string(e.name) + " seed " +
                                              std::to_string(seed) + " every " +
                                              std::to_string(period) + " s, " +
                                              startNames[static_cast<int>(start)] + ", " +
                                              std::to_string(reps) + " reps";
                    EXPECT_EQ(detector->displayCount(), reps) << where;
                    EXPECT_EQ(detector->flush(), reps) << where;
                    if (e.exercise == WristExercise::shoulderPress) {
                        StreamingShoulderPressEndDetector press;
                        feed(press, g.samples());
                        EXPECT_EQ(press.displayCount(), reps) << where << ", dedicated wrapper";
                        EXPECT_EQ(press.flush(), reps) << where << ", dedicated wrapper";
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Exercises, LastRepetitionShowsLive,
                         ::testing::Range<size_t>(0, std::size(lifts)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(lifts[info.param].name);
                         });

// The example host's own watch motion: the arms raised into position and held a second, each
// repetition followed by a short pause at the start posture, a still second at the end.
class ExampleHostSetCounts : public ::testing::TestWithParam<size_t> {};

TEST_P(ExampleHostSetCounts, CountTheRepetitionsPerformed) {
    const Lift& e = lifts[GetParam()];
    const WorkoutType type = e.exercise == WristExercise::benchPress      ? WorkoutType::benchpress
                             : e.exercise == WristExercise::shoulderPress ? WorkoutType::shoulderPress
                                                                           : WorkoutType::bicepCurl;
    for (uint64_t seed = 1; seed <= 10; ++seed) {
        for (int64_t reps : {3, 10, 50}) {
            const auto motion = demo::generateWatchSet(
                type, reps, 0, MotionProcessor::repetitionInterval(type), seed);
            for (const RepGoal& goal : {RepGoal::none(), RepGoal::fixed(reps)}) {
                auto detector = WatchRepDetectorFactory::make(std::string(e.type), goal);
                feed(*detector, motion.samples);
                EXPECT_EQ(detector->displayCount(), reps) << e.name << " " << seed << " " << reps;
                EXPECT_EQ(detector->flush(), reps) << e.name << " " << seed << " " << reps;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Exercises, ExampleHostSetCounts,
                         ::testing::Range<size_t>(0, std::size(lifts)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(lifts[info.param].name);
                         });
