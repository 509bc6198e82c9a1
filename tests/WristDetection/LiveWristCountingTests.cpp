#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "OrvexCore/WristDetection/StreamingBicepBottomDetector.hpp"
#include "OrvexCore/WristDetection/StreamingShoulderPressEndDetector.hpp"
#include "OrvexCore/WristDetection/WatchRepDetectorFactory.hpp"
#include "Simulation/WristMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::testing;

namespace {

struct Announcement {
    int64_t count;
    int64_t atSample;
};

struct Outcome {
    std::vector<Announcement> calls;
    int64_t live = 0;   // displayed before the flush
    int64_t final = 0;  // flush result
};

// Feeds the set, flushes twice and checks what holds for every live detector: one callback
// per step of the count, counts never falling, live announcements on batch boundaries, the
// displayed count raised to the final one, and a second flush that changes nothing.
Outcome runSet(WatchRepDetector& d, std::span<const WristSample> samples) {
    Outcome out;
    int64_t fed = 0;
    d.onRepDetected = [&](int64_t n) {
        out.calls.push_back({n, fed});
        EXPECT_EQ(d.displayCount(), std::max<int64_t>(n, d.displayCount()));
    };
    int64_t lastDisplay = 0;
    for (const WristSample& s : samples) {
        ++fed;
        d.processSample(s);
        EXPECT_GE(d.displayCount(), lastDisplay);
        lastDisplay = d.displayCount();
    }
    out.live = d.displayCount();
    for (const auto& c : out.calls) EXPECT_EQ(c.atSample % 10, 0) << c.count;
    EXPECT_EQ(d.repCount(), 0);
    out.final = d.flush();
    EXPECT_EQ(d.displayCount(), std::max(out.live, out.final));
    EXPECT_EQ(d.repCount(), out.final);
    const size_t calls = out.calls.size();
    EXPECT_EQ(d.flush(), out.final);
    EXPECT_EQ(out.calls.size(), calls);
    for (size_t k = 0; k < out.calls.size(); ++k) {
        EXPECT_EQ(out.calls[k].count, static_cast<int64_t>(k + 1));
    }
    EXPECT_EQ(static_cast<int64_t>(out.calls.size()), d.displayCount());
    return out;
}

WristMotionGenerator eightReps(WristExercise exercise, uint64_t seed, double period) {
    WristMotionGenerator::Options options = WristMotionGenerator::realistic(seed);
    options.startPosture = postureOf(exercise);
    WristMotionGenerator g(options);
    g.hold(2.0).reps(exercise, 8, {period, 1.0, 0.05});
    return g;
}

// Every live announcement from `fromCount` on comes after the repetition it counts has turned,
// and within `maxLag` samples of its end.
void expectTimely(const Outcome& out, const WristMotionGenerator& g, int64_t fromCount = 1,
                  int64_t maxLag = 150) {
    for (const auto& c : out.calls) {
        if (c.count > out.live) break;  // raised by the flush
        if (c.count < fromCount) continue;
        const TrueRep& rep = g.repetitions()[static_cast<size_t>(c.count - 1)];
        EXPECT_GT(c.atSample, rep.turnSample) << c.count;
        EXPECT_LE(c.atSample, rep.endSample + maxLag) << c.count;
    }
}

}  // namespace

TEST(LiveWristCounting, BenchPressAndCurlsAreCountedAsTheSetGoes) {
    struct Case {
        WristExercise exercise;
        const char* type;
        double period;
    };
    for (const Case& c : {Case{WristExercise::benchPress, "benchpress", 2.5},
                          Case{WristExercise::bicepCurl, "bicep_curl", 2.0}}) {
        for (uint64_t seed : {1, 2, 3}) {
            SCOPED_TRACE(std::string(c.type) + " seed " + std::to_string(seed));
            WristMotionGenerator g = eightReps(c.exercise, seed, c.period);
            g.hold(2.0);
            for (const RepGoal& goal : {RepGoal::none(), RepGoal::fixed(8)}) {
                auto d = WatchRepDetectorFactory::make(std::string(c.type), goal);
                const Outcome out = runSet(*d, g.samples());
                EXPECT_EQ(out.live, 8);
                EXPECT_EQ(out.final, 8);
                expectTimely(out, g);
            }
        }
    }
}

TEST(LiveWristCounting, ShoulderPressesAreCountedAsTheSetGoes) {
    // A press is complete once its lowering has ended, so the last one shows before the set
    // ends and a set with a target completes by itself.
    for (uint64_t seed : {1, 2, 3}) {
        SCOPED_TRACE(seed);
        WristMotionGenerator g = eightReps(WristExercise::shoulderPress, seed, 2.5);
        g.hold(2.0);
        for (const RepGoal& goal : {RepGoal::none(), RepGoal::fixed(8)}) {
            auto d = WatchRepDetectorFactory::make(std::string("shoulder_press"), goal);
            const Outcome out = runSet(*d, g.samples());
            EXPECT_EQ(out.live, 8);
            EXPECT_EQ(out.final, 8);
            expectTimely(out, g);
        }

        // The dedicated wrapper takes its count from each re-run without matching indices.
        StreamingShoulderPressEndDetector press;
        const Outcome direct = runSet(press, g.samples());
        EXPECT_EQ(direct.live, 8);
        EXPECT_EQ(direct.final, 8);
    }
}

TEST(LiveWristCounting, SquatsAreCountedLiveAndAtTheEnd) {
    // The arms come down from the bar after the set, which lets the last squat's roll peak
    // show. Without a goal the first squats wait until two have been seen for two seconds.
    // A provisional analysis of a squat set in progress can keep fewer squats than the one
    // before it, so announcements may come in bursts; they never come early.
    for (uint64_t seed : {1, 2, 3}) {
        WristMotionGenerator g = eightReps(WristExercise::squat, seed, 2.5);
        g.hold(WristPosture::armsDown, 3.0);
        for (const RepGoal& goal : {RepGoal::none(), RepGoal::open(), RepGoal::fixed(8)}) {
            SCOPED_TRACE(std::to_string(seed) + " " + Json(goal).dump());
            auto d = WatchRepDetectorFactory::make(std::string("squat"), goal);
            const Outcome out = runSet(*d, g.samples());
            EXPECT_EQ(out.live, 8);
            EXPECT_EQ(out.final, 8);
            expectTimely(out, g, goal.isFixed() ? 1 : 3, 500);
        }
    }
}

TEST(LiveWristCounting, DeadliftsAreCountedLiveAndAtTheEnd) {
    for (uint64_t seed : {1, 2, 3}) {
        WristMotionGenerator g = eightReps(WristExercise::deadlift, seed, 2.5);
        g.hold(2.0);
        for (const RepGoal& goal : {RepGoal::none(), RepGoal::fixed(8)}) {
            SCOPED_TRACE(std::to_string(seed) + " " + Json(goal).dump());
            auto d = WatchRepDetectorFactory::make(std::string("deadlift"), goal);
            const Outcome out = runSet(*d, g.samples());
            EXPECT_EQ(out.live, 8);
            EXPECT_EQ(out.final, 8);
            EXPECT_EQ(d->displayCount(), 8);
        }
    }
}

TEST(LiveWristCounting, CurlWrapperAnnouncesNothingBeforeTheHundredthSample) {
    WristMotionGenerator::Options options;
    options.startPosture = WristPosture::bicepCurl;
    WristMotionGenerator g(options);
    g.hold(0.2).reps(WristExercise::bicepCurl, 1, {1.4}).hold(1.0);
    const std::span<const WristSample> all(g.samples());
    StreamingBicepBottomDetector d;
    for (const WristSample& s : all.first(99)) d.processSample(s);
    EXPECT_EQ(d.displayCount(), 0);
    int64_t at = 0;
    d.onRepDetected = [&](int64_t) { at = d.nSamples(); };
    for (const WristSample& s : all.subspan(99)) d.processSample(s);
    EXPECT_EQ(d.displayCount(), 1);
    EXPECT_GE(at, 100);
    EXPECT_EQ(d.flush(), 1);
}

TEST(LiveWristCounting, CountLimitHoldsWhileLiveAndTheFlushTakesTheFinalCount) {
    for (const char* type : {"benchpress", "bicep_curl", "shoulder_press", "squat"}) {
        SCOPED_TRACE(type);
        const WristExercise exercise = std::string(type) == "benchpress" ? WristExercise::benchPress
                                       : std::string(type) == "bicep_curl"
                                           ? WristExercise::bicepCurl
                                       : std::string(type) == "squat" ? WristExercise::squat
                                                                      : WristExercise::shoulderPress;
        WristMotionGenerator g = eightReps(exercise, 4, 2.5);
        g.hold(WristPosture::armsDown, 3.0);
        auto d = WatchRepDetectorFactory::make(std::string(type), std::optional<int64_t>{5});
        const Outcome out = runSet(*d, g.samples());
        EXPECT_EQ(out.live, 5);
        EXPECT_GE(out.final, 5);
    }
}
