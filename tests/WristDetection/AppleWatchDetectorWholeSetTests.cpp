#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"
#include "Simulation/WristMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::testing;

namespace {

// Eight repetitions of 3 s with a half-second breath at the top, the way a working set is
// usually lifted. Optionally the lifter walks to the bar first and away from it afterwards.
struct Scenario {
    WristExercise exercise;
    bool walkBefore;
    bool walkAfter;
};

WristMotionGenerator generated(const Scenario& s, uint64_t seed) {
    WristMotionGenerator::Options options = WristMotionGenerator::realistic(seed);
    options.startPosture = s.walkBefore ? WristPosture::armsDown : postureOf(s.exercise);
    WristMotionGenerator g(options);
    RepStyle style;
    style.period = 3.0;
    style.pause = 0.5;
    style.jitter = 0.05;
    if (s.walkBefore) {
        g.hold(1.0).walk(6.0).hold(postureOf(s.exercise), 2.0);
    } else {
        g.hold(2.0);
    }
    g.reps(s.exercise, 8, style);
    if (s.exercise == WristExercise::squat) {
        // The bar is racked after a moment; then the lifter walks off or lets the arms down.
        if (s.walkAfter) {
            g.hold(1.0).walk(6.0).hold(2.0);
        } else {
            g.hold(1.0).hold(WristPosture::armsDown, 3.0);
        }
    } else {
        // Standing tall with the bar, then putting it down (and walking off).
        g.hold(2.0).hold(WristPosture::armsDown, 2.0);
        if (s.walkAfter) g.walk(6.0).hold(2.0);
    }
    return g;
}

int64_t count(const WristMotionGenerator& g, WristExercise exercise, std::optional<RepGoal> goal,
              AppleWatchDetector* out = nullptr) {
    AppleWatchDetector d(exercise == WristExercise::squat ? "squat" : "deadlift", std::nullopt, goal);
    for (const auto& s : g.samples()) d.processSample(s);
    const int64_t n = d.flush(true);
    EXPECT_EQ(d.repCount, n);
    EXPECT_EQ(static_cast<int64_t>(d.candidates.size()), n);
    if (out) *out = d;
    return n;
}

}  // namespace

TEST(AppleWatchDetectorWholeSet, SquatsAreCountedWithAndWithoutWalkingForEveryGoal) {
    const std::vector<std::optional<RepGoal>> goals{std::nullopt, RepGoal::fixed(8),
                                                    RepGoal::range(6, 10), RepGoal::open()};
    for (const Scenario s : {Scenario{WristExercise::squat, false, false},
                             Scenario{WristExercise::squat, true, false},
                             Scenario{WristExercise::squat, false, true},
                             Scenario{WristExercise::squat, true, true}}) {
        for (uint64_t seed : {1, 2, 3, 4}) {
            const WristMotionGenerator g = generated(s, seed);
            for (const auto& goal : goals) {
                AppleWatchDetector d;
                EXPECT_EQ(count(g, s.exercise, goal, &d), 8)
                    << s.walkBefore << s.walkAfter << " seed " << seed;
                // Each repetition is counted at its own bottom, never in the walk.
                for (size_t k = 0; k < d.candidates.size() && k < 8; ++k) {
                    EXPECT_LE(std::llabs(d.candidates[k].troughIdx - g.repetitions()[k].turnSample), 10);
                }
            }
        }
    }
}

// The recording starts with the bar on the floor, where the roll smoother's zero start makes a
// trough at sample 0; the first pull starts at the still wrist's lowest roll instead. Putting
// the bar down afterwards is one more rising swing that never comes back down: it ends the set
// and is no pull, whether the lifter then stands or walks off.
TEST(AppleWatchDetectorWholeSet, DeadliftsAreCountedWithAndWithoutWalkingForEveryGoal) {
    const std::vector<std::optional<RepGoal>> goals{std::nullopt, RepGoal::fixed(8),
                                                    RepGoal::range(6, 10), RepGoal::open()};
    for (const Scenario s : {Scenario{WristExercise::deadlift, false, false},
                             Scenario{WristExercise::deadlift, true, false},
                             Scenario{WristExercise::deadlift, false, true}}) {
        for (uint64_t seed : {1, 2, 3, 4}) {
            const WristMotionGenerator g = generated(s, seed);
            for (const auto& goal : goals) {
                AppleWatchDetector d;
                EXPECT_EQ(count(g, s.exercise, goal, &d), 8)
                    << s.walkBefore << s.walkAfter << " seed " << seed;
                ASSERT_FALSE(d.candidates.empty());
                EXPECT_LT(d.candidates.front().troughIdx, g.repetitions()[0].turnSample);
                for (size_t k = 1; k < 8; ++k) {
                    const int64_t start = g.repetitions()[k].startSample;
                    bool found = false;
                    for (const auto& cand : d.candidates) {
                        found = found || std::llabs(cand.troughIdx - start) <= 25;
                    }
                    EXPECT_TRUE(found) << "pull " << k << " seed " << seed;
                }
            }
        }
    }
}

TEST(AppleWatchDetectorWholeSet, AGoalBelowTheSetTrimsTheWeakestRepetitions) {
    for (const WristExercise e : {WristExercise::squat, WristExercise::deadlift}) {
        const WristMotionGenerator g = generated(Scenario{e, false, false}, 2);
        EXPECT_EQ(count(g, e, RepGoal::fixed(6)), 6);
        EXPECT_EQ(count(g, e, RepGoal::range(3, 5)), 5);
        EXPECT_EQ(count(g, e, RepGoal::fixed(12)), 8);  // a cap above the set changes nothing
    }
}
