// Whole generated sets counted by the offline recount.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"
#include "Simulation/HeadMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::synth;

namespace {

struct SetCase {
    const char* name;
    const char* workout;
    EarbudFit fit;
    std::optional<std::string> model;
    int64_t reps;
    uint64_t seed;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class HybridFlushCleanSets : public ::testing::TestWithParam<SetCase> {};

}  // namespace

TEST_P(HybridFlushCleanSets, CountsEveryRepetition) {
    const SetCase& c = GetParam();
    HeadMotionGenerator gen({.seed = c.seed, .fit = c.fit, .startPitch = 0.05});
    // The outer repetitions are closed by a pitch extreme: squats by a glance up after the set
    // (a last trough followed only by stillness is left to the rescue passes),
    // deadlifts by a glance down before and after (their candidates need a minimum each side).
    const bool deadlift = std::string(c.workout) == "deadlift";
    RepShape shape = deadlift ? RepShape::deadlift() : RepShape::squat();
    shape.jitter = 0.1;
    gen.stand(2);
    if (deadlift) gen.nod(1).stand(1).deadlifts(c.reps, shape);
    else gen.squats(c.reps, shape);
    gen.stand(1).nod(1, deadlift ? 0.15 : -0.15).stand(2);

    AirPodsHybridDetector d(c.workout, c.model, std::nullopt);
    feed(d, gen.samples());
    const int64_t count = d.flush();
    EXPECT_EQ(count, c.reps);
    EXPECT_EQ(d.repCount, count);
    ASSERT_EQ(static_cast<int64_t>(d.candidates.size()), count);
    // One candidate per true repetition, at its pitch extreme.
    for (size_t k = 0; k < d.candidates.size() && k < gen.reps().size(); ++k) {
        EXPECT_NEAR(static_cast<double>(d.candidates[k].sample),
                    static_cast<double>(gen.reps()[k].centre), 10.0)
            << "rep " << k;
    }
    EXPECT_EQ(d.smoothedCount, gen.sampleCount());
}

INSTANTIATE_TEST_SUITE_P(
    Generated, HybridFlushCleanSets,
    ::testing::Values(
        SetCase{"SquatInEarPro", "squat", EarbudFit::inEar, "pro", 8, 11},
        SetCase{"SquatInEarUnknown", "squat", EarbudFit::inEar, std::nullopt, 6, 12},
        SetCase{"SquatOverEarMax", "squat", EarbudFit::overEar, "max", 8, 13},
        SetCase{"SquatOverEarUnknown", "squat", EarbudFit::overEar, std::nullopt, 5, 14},
        SetCase{"DeadliftInEarPro", "deadlift", EarbudFit::inEar, "pro", 6, 21},
        SetCase{"DeadliftInEarUnknown", "deadlift", EarbudFit::inEar, std::nullopt, 5, 22},
        SetCase{"DeadliftOverEarMax", "deadlift", EarbudFit::overEar, "max", 6, 23},
        SetCase{"DeadliftOverEarUnknown", "deadlift", EarbudFit::overEar, std::nullopt, 5, 24}),
    [](const ::testing::TestParamInfo<SetCase>& info) { return std::string(info.param.name); });

// One repetition from standing has only its centre extreme (a squat's trough, a deadlift's
// peak); the stance before and after frames it.
TEST(HybridFlushSets, OneRepetitionFromStandingCounts) {
    for (const char* workout : {"squat", "deadlift"}) {
        for (uint64_t seed : {1u, 2u, 3u}) {
            HeadMotionGenerator gen({.seed = seed, .startPitch = 0.05});
            gen.stand(2);
            if (std::string(workout) == "deadlift") {
                gen.deadlifts(1);
            } else {
                gen.squats(1);
            }
            gen.stand(2);
            AirPodsHybridDetector d(workout, "pro", std::nullopt);
            feed(d, gen.samples());
            EXPECT_EQ(d.flush(), 1) << workout << " seed " << seed;
            ASSERT_EQ(d.candidates.size(), 1u);
            EXPECT_NEAR(static_cast<double>(d.candidates[0].sample), static_cast<double>(gen.reps()[0].centre), 10.0);
        }
    }
}

// Bad readings in any channel leave the count and the earbud classification as they were: each
// takes its channel's last finite value. Read as 0, half a second of bad gravity looks like a
// level head and switches in-ear buds to the over-ear thresholds.
TEST(HybridFlushSets, NonFiniteReadingsInAnyChannelLeaveTheCountAsItWas) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    using Sample = AirPodsHybridDetector::Sample;
    for (const SetCase& c : {SetCase{"squat in-ear", "squat", EarbudFit::inEar, std::nullopt, 6, 12},
                             SetCase{"squat over-ear", "squat", EarbudFit::overEar, std::nullopt, 5, 14},
                             SetCase{"deadlift in-ear", "deadlift", EarbudFit::inEar, std::nullopt, 5, 22}}) {
        HeadMotionGenerator gen({.seed = c.seed, .fit = c.fit, .startPitch = 0.05});
        const bool deadlift = std::string(c.workout) == "deadlift";
        gen.stand(2);
        if (deadlift) gen.nod(1).stand(1).deadlifts(c.reps);
        else gen.squats(c.reps);
        gen.stand(1).nod(1, deadlift ? 0.15 : -0.15).stand(2);
        struct Outcome {
            int64_t count;
            bool overEar;
            bool operator==(const Outcome&) const = default;
        };
        auto run = [&](const std::vector<Sample>& samples) {
            AirPodsHybridDetector d(c.workout, c.model, std::nullopt);
            for (const auto& s : samples) d.process(s);
            const int64_t count = d.flush();
            return Outcome{count, d._isOverear};
        };
        const auto clean = gen.detectorSamples();
        const Outcome expected = run(clean);
        ASSERT_EQ(expected, (Outcome{c.reps, c.fit == EarbudFit::overEar})) << c.name;
        for (int ch = 0; ch < 10; ++ch) {
            auto value = [ch](Sample& s) -> double& {
                double* v[] = {&s.ax, &s.ay, &s.az, &s.rx, &s.ry, &s.rz, &s.gx, &s.gy, &s.gz, &s.pitch};
                return *v[ch];
            };
            auto single = clean;  // one NaN in the classification window, one inf mid-repetition
            value(single[10]) = nan;
            value(single[static_cast<size_t>(gen.reps()[2].centre)]) = ch % 2 ? inf : -inf;
            EXPECT_EQ(run(single), expected) << c.name << ", channel " << ch;
            auto dropout = clean;  // half a second of bad readings while standing still
            for (size_t k = 30; k < 55; ++k) value(dropout[k]) = nan;
            EXPECT_EQ(run(dropout), expected) << c.name << ", dropout in channel " << ch;
        }
    }
}
