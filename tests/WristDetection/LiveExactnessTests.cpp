// The live wrist detectors against the plain re-running mechanism: a fresh analysis built from
// every kept sample at each batch. Both are fed the same generated sets sample by sample; every
// announcement (with the sample it came at), every batch's repetition starts and confirmed
// repetitions, and the final count must agree exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "OrvexCore/WristDetection/BenchpressDetector.hpp"
#include "OrvexCore/WristDetection/IncrementalBatchWatchDetector.hpp"
#include "OrvexCore/WristDetection/ShoulderPressDetector.hpp"
#include "OrvexCore/WristDetection/StreamingBicepBottomDetector.hpp"
#include "OrvexCore/WristDetection/StreamingEndOfSetWatchDetector.hpp"
#include "OrvexCore/WristDetection/WatchRepDetectorFactory.hpp"
#include "support/WristMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::testing;

namespace {

struct Exercise {
    WristExercise exercise;
    const char* type;
    double period;
};

const Exercise exercises[] = {
    {WristExercise::squat, "squat", 2.6},
    {WristExercise::deadlift, "deadlift", 3.0},
    {WristExercise::benchPress, "benchpress", 2.5},
    {WristExercise::shoulderPress, "shoulder_press", 2.5},
    {WristExercise::bicepCurl, "bicep_curl", 2.0},
};

enum class Scenario { plain, walkBeforeAndAfter, fidgetMidSet, slowWithPauses, noQuaternion, turn };

const Scenario scenarios[] = {Scenario::plain,          Scenario::walkBeforeAndAfter,
                              Scenario::fidgetMidSet,   Scenario::slowWithPauses,
                              Scenario::noQuaternion,   Scenario::turn};

constexpr int64_t repsPerSet = 8;

WristMotionGenerator generatedSet(const Exercise& e, Scenario scenario, uint64_t seed) {
    WristMotionGenerator::Options options = WristMotionGenerator::realistic(seed);
    options.startPosture = postureOf(e.exercise);
    options.quaternion = scenario != Scenario::noQuaternion;
    WristMotionGenerator g(options);
    RepStyle style{e.period, 1.0, 0.08};
    const int64_t half = repsPerSet / 2;
    switch (scenario) {
    case Scenario::plain:
    case Scenario::noQuaternion:
        g.hold(2.0).reps(e.exercise, repsPerSet, style).hold(2.0);
        break;
    case Scenario::walkBeforeAndAfter:
        g.walk(4.0).hold(postureOf(e.exercise), 1.5).reps(e.exercise, repsPerSet, style);
        g.hold(WristPosture::armsDown, 1.0).walk(4.0);
        break;
    case Scenario::fidgetMidSet:
        g.hold(2.0).reps(e.exercise, half, style).fidget(3.0).reps(e.exercise, half, style);
        g.hold(2.0);
        break;
    case Scenario::slowWithPauses:
        style.period = e.period * 1.6;
        style.pause = 1.5;
        g.hold(2.0).reps(e.exercise, repsPerSet - 2, style).partialRep(e.exercise, 0.5, style);
        break;
    case Scenario::turn:
        g.hold(2.0).reps(e.exercise, half, style).turn(1.4, 2.0).reps(e.exercise, half, style);
        g.hold(2.0);
        break;
    }
    return g;
}

struct Call {
    int64_t count;
    int64_t atSample;
    bool operator==(const Call&) const = default;
};

// What a squat or deadlift detector shows after one sample; the batches' findings show in the
// positions and the confirmed repetitions.
struct BatchState {
    int64_t displayCount = 0;
    std::vector<int64_t> positions;
    std::vector<IncrementalBatchWatchDetector::ConfirmedRep> confirmed;
    std::map<int64_t, int64_t> firstSeen;
    std::map<int64_t, int64_t> emitSample;
    std::optional<int64_t> multiStreakStart;
    bool operator==(const BatchState&) const = default;
};

struct LiveRun {
    std::vector<Call> calls;
    std::vector<BatchState> batches;  // one per sample (squat and deadlift detectors)
    std::vector<int64_t> display;     // displayCount after every sample
    int64_t final = 0;
};

LiveRun run(WatchRepDetector& d, const std::vector<WristSample>& samples) {
    LiveRun out;
    int64_t fed = 0;
    d.onRepDetected = [&](int64_t n) { out.calls.push_back({n, fed}); };
    auto* incremental = dynamic_cast<IncrementalBatchWatchDetector*>(&d);
    for (const WristSample& s : samples) {
        ++fed;
        d.processSample(s);
        out.display.push_back(d.displayCount());
        if (incremental && fed % 10 == 0) {
            out.batches.push_back({incremental->displayCount(), incremental->prevPositions(),
                                   incremental->confirmedRepData(), incremental->firstSeen(),
                                   incremental->emitSample(), incremental->multiStreakStart()});
        }
    }
    out.final = d.flush();
    return out;
}

// The live detector the factory builds, and the same detector re-running its analysis from
// scratch at every batch.
std::shared_ptr<WatchRepDetector> rerunning(const std::string& type, const RepGoal& goal) {
    if (type == "squat" || type == "deadlift") {
        auto analyzer = [type, goal](const std::vector<WristSample>& rows, bool final) {
            return IncrementalBatchWatchDetector::rerunAnalysis(type, goal, rows, final);
        };
        return std::make_shared<IncrementalBatchWatchDetector>(type, goal, analyzer);
    }
    if (type == "benchpress") {
        auto maker = [goal](std::optional<int64_t>) -> std::shared_ptr<EndOfSetWatchDetector> {
            return std::make_shared<BenchpressDetector>(goal);
        };
        return std::make_shared<StreamingEndOfSetWatchDetector>(maker, goal.cap(), true);
    }
    if (type == "shoulder_press") {
        std::optional<int64_t> limit;
        if (const auto* fixed = std::get_if<RepGoal::Fixed>(&goal.value)) limit = fixed->count;
        auto maker = [](std::optional<int64_t> n) -> std::shared_ptr<EndOfSetWatchDetector> {
            return std::make_shared<ShoulderPressDetector>(n);
        };
        return std::make_shared<StreamingEndOfSetWatchDetector>(maker, limit, false);
    }
    std::optional<int64_t> limit;
    if (const auto* fixed = std::get_if<RepGoal::Fixed>(&goal.value); fixed && fixed->count >= 1) {
        limit = fixed->count;
    }
    return std::make_shared<StreamingBicepBottomDetector>(limit);
}

}  // namespace

// One exercise per test, so the sets of the five run side by side.
class LiveWristExactness : public ::testing::TestWithParam<size_t> {};

TEST_P(LiveWristExactness, LiveCountingMatchesAFreshAnalysisAtEveryBatch) {
    const Exercise& e = exercises[GetParam()];
    const std::pair<const char*, RepGoal> goals[] = {
        {"none", RepGoal::none()},
        {"fixed", RepGoal::fixed(repsPerSet)},
        {"range", RepGoal::range(repsPerSet - 2, repsPerSet + 1)},
        {"open", RepGoal::open()}};
    int64_t sets = 0;
    {
        for (Scenario scenario : scenarios) {
            for (uint64_t seed : {11u, 12u}) {
                const WristMotionGenerator g = generatedSet(e, scenario, seed);
                for (const auto& [goalName, goal] : goals) {
                    SCOPED_TRACE(std::string(e.type) + " scenario " +
                                 std::to_string(static_cast<int>(scenario)) + " seed " +
                                 std::to_string(seed) + " goal " + goalName);
                    auto live = WatchRepDetectorFactory::make(std::string(e.type), goal);
                    auto reference = rerunning(e.type, goal);
                    const LiveRun got = run(*live, g.samples());
                    const LiveRun want = run(*reference, g.samples());
                    EXPECT_EQ(got.calls, want.calls);
                    EXPECT_EQ(got.display, want.display);
                    EXPECT_EQ(got.final, want.final);
                    ASSERT_EQ(got.batches.size(), want.batches.size());
                    for (size_t k = 0; k < got.batches.size(); ++k) {
                        ASSERT_EQ(got.batches[k], want.batches[k]) << "batch at " << (k + 1) * 10;
                    }
                    ++sets;
                }
            }
        }
    }
    EXPECT_EQ(sets, 48);
}

INSTANTIATE_TEST_SUITE_P(Exercises, LiveWristExactness, ::testing::Range<size_t>(0, 5),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(exercises[info.param].type);
                         });
