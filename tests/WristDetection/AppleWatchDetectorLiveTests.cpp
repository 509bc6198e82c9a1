#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"
#include "Simulation/WristMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::testing;

namespace {

// Eight repetitions at a steady pace with realistic sensor noise.
WristMotionGenerator generatedSet(WristExercise exercise, uint64_t seed) {
    WristMotionGenerator::Options options = WristMotionGenerator::realistic(seed);
    options.startPosture = postureOf(exercise);
    WristMotionGenerator g(options);
    RepStyle style;
    style.period = 2.5;
    style.jitter = 0.05;
    // Squats take a breath at the top: continuous cycling reads as walking to the final passes.
    if (exercise == WristExercise::squat) style.pause = 0.5;
    g.hold(2.0).reps(exercise, 8, style);
    return g;
}

struct Announcement {
    int64_t count;
    int64_t atSample;
};

std::vector<Announcement> run(AppleWatchDetector& d, const WristMotionGenerator& g) {
    std::vector<Announcement> calls;
    d.onRepDetected = [&](int64_t n) { calls.push_back({n, d.nTotalSamples}); };
    for (const auto& s : g.samples()) d.processSample(s);
    d.onRepDetected = nullptr;
    return calls;
}

}  // namespace

TEST(AppleWatchDetectorLive, CountsGeneratedSquatsAsEachRepetitionEnds) {
    for (uint64_t seed : {1, 2, 3}) {
        WristMotionGenerator g = generatedSet(WristExercise::squat, seed);
        g.hold(WristPosture::armsDown, 3.0);  // the arm comes down after the set
        for (auto type : {std::optional<std::string>{"squat"}, std::optional<std::string>{}}) {
            AppleWatchDetector d(type);
            auto calls = run(d, g);
            ASSERT_GE(calls.size(), 8u) << seed;
            ASSERT_GE(d.candidates.size(), 8u);
            for (size_t k = 0; k < 8; ++k) {
                const TrueRep& rep = g.repetitions()[k];
                EXPECT_EQ(calls[k].count, static_cast<int64_t>(k + 1));
                // The roll trough is the bottom of the squat; the count comes within a second
                // of the repetition's end.
                EXPECT_LE(std::llabs(d.candidates[k].troughIdx - rep.turnSample), 5) << seed << " " << k;
                EXPECT_GT(calls[k].atSample, rep.turnSample);
                EXPECT_LE(calls[k].atSample, rep.endSample + 50) << seed << " " << k;
            }
        }
    }
}

// The arm dropping from the bar to the side is a roll swing with a vertical dip: it is
// announced live as one more repetition, and the flush (final for a squat detector,
// provisional for the phone's untyped one) takes it off the count again.
TEST(AppleWatchDetectorLive, ArmComingDownAfterTheSetIsAnnouncedAsOneMoreRepetition) {
    for (uint64_t seed : {1, 7}) {
        WristMotionGenerator g = generatedSet(WristExercise::squat, seed);
        const int64_t armDown = g.sampleCount();
        g.hold(WristPosture::armsDown, 3.0);
        for (auto type : {std::optional<std::string>{"squat"}, std::optional<std::string>{}}) {
            AppleWatchDetector d(type);
            auto calls = run(d, g);
            ASSERT_EQ(calls.size(), 9u) << seed;
            EXPECT_EQ(calls[8].count, 9);
            EXPECT_GE(d.candidates[8].troughIdx, armDown);
            EXPECT_LT(d.candidates[8].peakIdx, armDown + 50);
            EXPECT_EQ(d.flush(type.has_value()), 8) << seed;
            EXPECT_EQ(d.displayCount, 9);
        }
    }
}

// Standing still with the bar after the last squat, the roll never falls from that squat's
// peak, so the per-sample step never confirms it; the end of the set does, at the highest
// point of the swing.
TEST(AppleWatchDetectorLive, LastSquatIsCountedAtTheFlushWhenTheLifterStaysStillAfterIt) {
    for (uint64_t seed : {1, 2, 3}) {
        WristMotionGenerator g = generatedSet(WristExercise::squat, seed);
        g.hold(3.0);
        AppleWatchDetector d("squat");
        auto calls = run(d, g);
        EXPECT_EQ(calls.size(), 7u) << seed;
        EXPECT_EQ(d.flush(true), 8) << seed;
        const TrueRep& last = g.repetitions()[7];
        EXPECT_LE(std::llabs(d.candidates.back().troughIdx - last.turnSample), 10) << seed;
        EXPECT_GE(d.candidates.back().peakIdx, last.endSample - 25) << seed;
    }
}

TEST(AppleWatchDetectorLive, DeadliftsAreAnnouncedOnceConfirmed) {
    for (uint64_t seed : {1, 2, 3}) {
        WristMotionGenerator g = generatedSet(WristExercise::deadlift, seed);
        g.hold(2.0);
        AppleWatchDetector d("deadlift");
        auto calls = run(d, g);
        // Every swing was parked first and confirmed later: the next peak confirms the one
        // before it, the still lifter the last one.
        ASSERT_EQ(calls.size(), 8u) << seed;
        EXPECT_TRUE(d.pendingDeadlift.empty());
        EXPECT_FALSE(d.postSetDetected);
        for (size_t k = 0; k < 8; ++k) {
            EXPECT_EQ(calls[k].count, static_cast<int64_t>(k + 1));
            EXPECT_GT(calls[k].atSample, d.candidates[k].peakIdx);
        }
        // The smoother's zero start makes a trough at sample 0; the wrist was still until the
        // pull, so the first swing starts at the lowest roll of the hold before it instead.
        // Every later repetition starts at its roll trough.
        EXPECT_GT(d.candidates[0].troughIdx, 4);
        EXPECT_LE(d.candidates[0].troughIdx, g.repetitions()[0].startSample + 5);
        EXPECT_EQ(d.flush(true), 8);
        for (size_t k = 1; k < 8; ++k) {
            EXPECT_LE(std::llabs(d.candidates[k].troughIdx - g.repetitions()[k].startSample), 5)
                << seed << " " << k;
        }
        EXPECT_EQ(d.displayCount, 8);
    }
}

TEST(AppleWatchDetectorLive, DeadliftDetectorStopsOnceTheArmNoLongerHangs) {
    // A squat set seen by a deadlift detector: after two confirmed repetitions the gravity
    // test judges the set over and later swings make no candidates.
    WristMotionGenerator g = generatedSet(WristExercise::squat, 1);
    AppleWatchDetector d("deadlift");
    auto calls = run(d, g);
    EXPECT_TRUE(d.postSetDetected);
    EXPECT_LT(calls.size(), 8u);
    EXPECT_GE(calls.size(), 2u);
}
