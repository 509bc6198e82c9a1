#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "HybridFlushSupport.hpp"
#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"
#include "Simulation/HeadMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::synth;

// The live detector on generated head motion.

namespace {

HeadMotionGenerator burstSet(HeadMotionOptions options) {
    HeadMotionGenerator g(options);
    g.stand(2).squats(5).pause(4).squats(5).stand(2);
    return g;
}

bool nearSomeRep(int64_t sample, const std::vector<RepMark>& reps, int64_t slack) {
    for (const auto& r : reps) {
        if (std::llabs(sample - r.centre) <= slack) return true;
    }
    return false;
}

}  // namespace

TEST(HybridLive, SquatBurstsOnBothFits) {
    struct Case {
        EarbudFit fit;
        std::optional<std::string> model;
        bool overear;
        int64_t shift;  // live positions after a switch at the 25th sample run 21 behind
    };
    for (const auto& c : {Case{EarbudFit::inEar, std::nullopt, false, 0},
                          Case{EarbudFit::inEar, "pro", false, 0},
                          Case{EarbudFit::overEar, std::nullopt, true, 21},
                          Case{EarbudFit::overEar, "max", true, 0}}) {
        auto g = burstSet({.seed = 3, .fit = c.fit});
        AirPodsHybridDetector d("squat", c.model, std::nullopt);
        std::vector<int64_t> reported;
        d.onRepDetected = [&](int64_t n) { reported.push_back(n); };
        feed(d, g.samples());

        EXPECT_EQ(d._isOverear, c.overear);
        EXPECT_EQ(d.gyroRepCount, 10);
        EXPECT_EQ(reported, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        // The live gate thins a brisk rhythm, but what it keeps sits on true repetitions.
        EXPECT_GE(d.candidates.size(), 6u);
        EXPECT_EQ(d.repCount, static_cast<int64_t>(d.candidates.size()));
        for (const auto& cand : d.candidates) {
            EXPECT_TRUE(nearSomeRep(cand.sample + c.shift, g.reps(), 4)) << cand.sample;
        }
    }
}

TEST(HybridLive, FirstRepetitionSeededFromAStartOffset) {
    // A start below zero: the smoother's warm-up falls, so the first maximum comes only after
    // the first trough, which is then seeded from position 0.
    HeadMotionGenerator g({.seed = 3, .startPitch = -0.05});
    g.stand(0.6).squats(4, {.rest = 1.0}).stand(2);
    AirPodsHybridDetector d("squat", "pro", std::nullopt);
    feed(d, g.samples());
    EXPECT_TRUE(d.firstRepSeeded);
    ASSERT_FALSE(d.candidates.empty());
    EXPECT_EQ(d.candidates[0].startSample, 0);
    EXPECT_TRUE(nearSomeRep(d.candidates[0].sample, {g.reps()[0]}, 3));
}

TEST(HybridLive, DeadliftsAreInvertedTriples) {
    HeadMotionGenerator g({.seed = 5});
    g.stand(2).deadlifts(3, {.duration = 2.4, .depth = 0.6, .travel = 0.35, .rest = 2.0}).stand(2);
    AirPodsHybridDetector d("deadlift", "pro", std::nullopt);
    feed(d, g.samples());
    ASSERT_GE(d.candidates.size(), 2u);
    for (const auto& c : d.candidates) {
        EXPECT_TRUE(nearSomeRep(c.sample, g.reps(), 4)) << c.sample;
        EXPECT_GT(c.descent, 0.5);
    }
}

TEST(HybridLive, NoRepetitionsFromOtherMotion) {
    struct Case {
        const char* name;
        bool overear;
        HeadMotionGenerator g;
    };
    std::vector<Case> cases;
    cases.push_back({"walking", false, HeadMotionGenerator({.seed = 2})});
    cases.back().g.stand(1).walk(12).stand(1);
    cases.push_back({"nodding", false, HeadMotionGenerator({.seed = 2})});
    cases.back().g.stand(1).nod(8).stand(1);
    cases.push_back({"shaking", true, HeadMotionGenerator({.seed = 2, .fit = EarbudFit::overEar})});
    cases.back().g.stand(1).shake(6).stand(1);
    for (auto& c : cases) {
        AirPodsHybridDetector d("squat", c.overear ? "max" : "pro", std::nullopt);
        feed(d, c.g.samples());
        EXPECT_TRUE(c.g.reps().empty());
        EXPECT_TRUE(d.candidates.empty()) << c.name << " " << d.candidates.size();
    }
}

// Slow continuous sway moves the head like shallow squats without a pause. It has no step
// rhythm, so the recount's locomotion test leaves its cycles alone; what the recount keeps sits
// on its pitch dips, never more than one a cycle.
TEST(HybridLive, SlowSwayIsNoWalking) {
    flushtest::MotionLog log;
    for (uint64_t seed : {1, 2, 3, 4, 5}) {
        HeadMotionGenerator g({.seed = seed});
        g.stand(1).sway(12).stand(1);
        AirPodsHybridDetector d("squat", "pro", std::nullopt);
        feed(d, g.samples());
        EXPECT_LE(d.flush(), 3) << seed;
        for (const auto& c : d.candidates) {
            // The dips of sin(2 pi t / 4) after the first second: 4 s apart, from 4 s on.
            const double t = static_cast<double>(c.sample) / 50.0 - 1.0;
            EXPECT_NEAR(std::fmod(t, 4.0), 3.0, 0.2) << seed;
        }
    }
    EXPECT_EQ(log.countStartingWith("HybridDetector loco/mono filter: removed "), 0);
}
