// The two rest analyses: their verdict from hand-built candidates, and from generated sets
// replayed through the real detectors.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "OrvexCore/DataCollection/RestAnalyzer.hpp"
#include "OrvexCore/DataCollection/RestVerdict.hpp"
#include "OrvexCore/DataCollection/WatchRestAnalyzer.hpp"
#include "Simulation/HeadMotionGenerator.hpp"
#include "Simulation/WristMotionGenerator.hpp"

namespace orvex {
namespace {

using Sample = RawSetRecorder::Sample;
}  // namespace

void PrintTo(const RestVerdict& verdict, std::ostream* os) { *os << verdict.token(); }

namespace {

// `count` still samples at 50 Hz with gravity straight down; `t` of sample i is i / 50.
std::vector<Sample> stillSamples(int count) {
    std::vector<Sample> samples(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        samples[static_cast<std::size_t>(i)].t = i / 50.0;
        samples[static_cast<std::size_t>(i)].gz = -1.0;
    }
    return samples;
}
double timeOf(int64_t sample) { return static_cast<double>(sample - 1) / 50.0; }

// An earbud candidate centred at `sample` (counted from 1), spanning ±20 samples.
AirPodsHybridDetector::RepCandidate head(int64_t sample, double excursion = 0.3, double descentVelocity = 0.5,
                                         double ascentVelocity = 0.5) {
    AirPodsHybridDetector::RepCandidate c;
    c.sample = sample;
    c.excursion = excursion;
    c.descentVelocity = descentVelocity;
    c.ascentVelocity = ascentVelocity;
    c.startSample = sample - 20;
    c.endSample = sample + 20;
    return c;
}

RepCandidate wrist(int64_t sample, double amplitude = 0.4) {
    RepCandidate c;
    c.troughIdx = sample;
    c.descentAmp = amplitude / 2;
    c.ascentAmp = amplitude / 2;
    c.prevPeakIdx = sample - 20;
    c.peakIdx = sample + 20;
    return c;
}

TEST(RestVerdictTest, TokensAndEquality) {
    EXPECT_EQ(RestVerdict::extra(12).token(), "extra12");
    EXPECT_EQ(RestVerdict::quiet().token(), "quiet");
    EXPECT_EQ(RestVerdict::mixed().token(), "mixed");
    EXPECT_EQ(RestVerdict::none().token(), "none");
    EXPECT_EQ(RestVerdict::extra(1), RestVerdict::extra(1));
    EXPECT_NE(RestVerdict::extra(1), RestVerdict::extra(2));
    EXPECT_NE(RestVerdict::quiet(), RestVerdict::none());
    EXPECT_EQ(RestVerdict::extra(3).extraReps(), 3);
    EXPECT_EQ(RestVerdict::mixed().extraReps(), 0);
}

TEST(RestWindowTest, UpperMedianAndShapeLimits) {
    EXPECT_EQ(restwindow::upperMedian(std::vector<int64_t>{3, 1, 4, 2}), 3);
    EXPECT_EQ(restwindow::upperMedian(std::vector<double>{3.0, NAN, 1.0}), 3.0);  // NaN sorts last
    EXPECT_FALSE(restwindow::upperMedian(std::vector<int64_t>{}).has_value());

    auto samples = stillSamples(40);
    samples[9].gy = -1.0;  // position 9: gravity tilted 45°
    samples[9].gz = 0.0;
    samples[5].az = 2.0;   // position 5: vertical acceleration 2 (az · gz / |g|)
    // Clipped positions 3 ... 8 are 5 apart: nothing is measured.
    EXPECT_EQ(restwindow::shape(samples, 4, 9).tiltAngle, 0.0);
    EXPECT_EQ(restwindow::shape(samples, 4, 9).verticalRange, 0.0);
    // 4 ... 10 are 6 apart (position 9 is the end): both measured.
    const auto measured = restwindow::shape(samples, 4, 10);
    EXPECT_NEAR(measured.tiltAngle, M_PI / 2, 1e-6);
    EXPECT_NEAR(measured.verticalRange, 2.0, 1e-6);
    // A start below 1 clips to position 0, an end past the samples to the last one; extreme
    // indices wrap nowhere.
    EXPECT_NEAR(restwindow::shape(samples, INT64_MIN, INT64_MAX).verticalRange, 2.0, 1e-6);
    EXPECT_EQ(restwindow::shape(samples, INT64_MAX, INT64_MIN).tiltAngle, 0.0);
}

TEST(RestAnalyzerTest, MissingInputAndEmptyRestWindows) {
    const auto samples = stillSamples(100);
    EXPECT_EQ(RestAnalyzer::analyze(samples, std::nullopt, "squat", "pro", 5), RestVerdict::none());
    EXPECT_EQ(RestAnalyzer::analyze({}, 1.0, "squat", "pro", 5), RestVerdict::none());
    EXPECT_EQ(RestAnalyzer::analyze(samples, samples.back().t, "squat", "pro", 5), RestVerdict::quiet());
    EXPECT_EQ(WatchRestAnalyzer::analyze(samples, std::nullopt, 5), RestVerdict::none());
    EXPECT_EQ(WatchRestAnalyzer::analyze({}, 1.0, 5), RestVerdict::none());
    EXPECT_EQ(WatchRestAnalyzer::analyze(samples, samples.back().t, 5), RestVerdict::quiet());
    // Still samples after the end: the detectors find nothing.
    EXPECT_EQ(RestAnalyzer::analyze(samples, 0.5, "squat", std::nullopt, 5), RestVerdict::quiet());
    EXPECT_EQ(WatchRestAnalyzer::analyze(samples, 0.5, 5), RestVerdict::quiet());
}

struct HeadCase {
    const char* name;
    std::vector<AirPodsHybridDetector::RepCandidate> candidates;
    RestVerdict expected;
};

TEST(RestAnalyzerTest, RestCandidatesAgainstTheSetsRhythm) {
    // Set troughs at 101, 201, 301; the active part ends at sample 320.
    const auto samples = stillSamples(1200);
    const double end = timeOf(320);
    const std::vector<AirPodsHybridDetector::RepCandidate> set{head(101), head(201), head(301)};
    auto with = [&](std::vector<AirPodsHybridDetector::RepCandidate> rest) {
        auto all = set;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    const std::vector<HeadCase> cases{
        {"no candidates", {}, RestVerdict::quiet()},
        {"all in the set", set, RestVerdict::quiet()},
        {"two set candidates: every rest one counts", {head(101), head(201), head(400), head(405), head(900, 9.0)},
         RestVerdict::extra(3)},
        // 341 is 0.4 intervals on; 371 is 0.7 from 301 (measured from the last counted, not
        // from 341); 631 is 2.6 from 371; 701 is 3.3 from 371.
        {"interval ratios", with({head(631), head(341), head(371), head(701)}), RestVerdict::extra(1)},
        {"one interval on, then another", with({head(401), head(501)}), RestVerdict::extra(2)},
        {"excursion below half", with({head(401, 0.14)}), RestVerdict::quiet()},
        {"excursion at 2.5 times", with({head(401, 0.75)}), RestVerdict::extra(1)},
        {"excursion at 3 times", with({head(401, 0.9)}), RestVerdict::quiet()},
        {"lopsided velocities", with({head(401, 0.3, 0.1, 0.04)}), RestVerdict::quiet()},
        {"no ascent velocity: no symmetry test", with({head(401, 0.3, 0.1, 0.0)}), RestVerdict::extra(1)},
        {"positions outside the samples are skipped", with({head(0), head(1201), head(401)}), RestVerdict::extra(1)},
        {"no positive median interval", {head(101), head(101), head(101), head(401), head(420)},
         RestVerdict::extra(2)},
        {"no positive median excursion", {head(101, 0.0), head(201, 0.0), head(301, 0.0), head(401, 5.0)},
         RestVerdict::extra(1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RestAnalyzer::verdict(samples, end, "squat", c.candidates), c.expected) << c.name;
    }
}

TEST(RestAnalyzerTest, DeadliftTiltTestInAnyLetterCase) {
    // Set candidates tilt gravity by 0.2 rad between their ends, the rest candidate by 0.5.
    auto samples = stillSamples(1200);
    auto tilt = [&](int64_t sampleIndex, double angle) {
        auto& s = samples[static_cast<std::size_t>(sampleIndex - 1)];
        s.gy = -std::sin(angle);
        s.gz = -std::cos(angle);
    };
    for (int64_t centre : {101, 201, 301}) tilt(centre + 20, 0.2);
    tilt(421, 0.5);
    const std::vector<AirPodsHybridDetector::RepCandidate> candidates{head(101), head(201), head(301), head(401)};
    const double end = timeOf(320);
    EXPECT_EQ(RestAnalyzer::verdict(samples, end, "deadlift", candidates), RestVerdict::quiet());
    EXPECT_EQ(RestAnalyzer::verdict(samples, end, "DeadLift", candidates), RestVerdict::quiet());
    EXPECT_EQ(RestAnalyzer::verdict(samples, end, "squat", candidates), RestVerdict::extra(1));
    tilt(421, 0.35);  // within twice the median tilt
    EXPECT_EQ(RestAnalyzer::verdict(samples, end, "deadlift", candidates), RestVerdict::extra(1));
}

TEST(WatchRestAnalyzerTest, RestCandidatesAgainstTheSetsRhythmAndShape) {
    auto samples = stillSamples(1200);
    const double end = timeOf(320);
    // Set candidates span 4 samples: no tilt or range is measured, so those tests are off.
    std::vector<RepCandidate> set{wrist(101), wrist(201), wrist(301)};
    for (auto& c : set) c.prevPeakIdx = c.troughIdx - 2, c.peakIdx = c.troughIdx + 2;
    auto verdictWith = [&](std::vector<RepCandidate> rest) {
        auto all = set;
        all.insert(all.end(), rest.begin(), rest.end());
        return WatchRestAnalyzer::verdict(samples, end, all);
    };
    EXPECT_EQ(verdictWith({}), RestVerdict::quiet());
    EXPECT_EQ(verdictWith({wrist(341), wrist(401)}), RestVerdict::extra(1));        // 0.4, then 1.0
    EXPECT_EQ(verdictWith({wrist(401), wrist(661)}), RestVerdict::extra(1));        // 661 is 2.6 on
    // 451 is too large; 481 is measured from 401, the last one counted.
    EXPECT_EQ(verdictWith({wrist(401), wrist(451, 1.2), wrist(481)}), RestVerdict::extra(2));
    EXPECT_EQ(verdictWith({wrist(401, 1.2)}), RestVerdict::quiet());                // 3 times the amplitude
    EXPECT_EQ(verdictWith({wrist(401, 1.0)}), RestVerdict::extra(1));               // exactly 2.5 times
    EXPECT_EQ(verdictWith({wrist(0), wrist(1201)}), RestVerdict::quiet());          // in neither list
    EXPECT_EQ(WatchRestAnalyzer::verdict(samples, end, {wrist(101), wrist(401), wrist(402), wrist(403)}),
              RestVerdict::extra(3));

    // The tilt test holds for every exercise, once the set's median tilt is above 1e-6.
    EXPECT_EQ(verdictWith({wrist(401)}), RestVerdict::extra(1));
    auto tilt = [&](int64_t sampleIndex, double angle) {
        auto& s = samples[static_cast<std::size_t>(sampleIndex - 1)];
        s.gy = -std::sin(angle);
        s.gz = -std::cos(angle);
    };
    tilt(421, 0.5);
    EXPECT_EQ(verdictWith({wrist(401)}), RestVerdict::extra(1));  // the set does not tilt: no test
    for (auto& c : set) c.prevPeakIdx = c.troughIdx - 20, c.peakIdx = c.troughIdx + 20;
    for (int64_t centre : {101, 201, 301}) tilt(centre + 20, 0.2);
    EXPECT_EQ(verdictWith({wrist(401)}), RestVerdict::quiet());
    tilt(421, 0.35);
    EXPECT_EQ(verdictWith({wrist(401)}), RestVerdict::extra(1));
}

std::vector<Sample> recorded(const synth::HeadMotionGenerator& gen) {
    std::vector<Sample> out;
    for (const auto& s : gen.samples()) {
        Sample r;
        r.t = s.timestamp;
        r.ax = s.userAcceleration.x, r.ay = s.userAcceleration.y, r.az = s.userAcceleration.z;
        r.rx = s.rotationRate.x, r.ry = s.rotationRate.y, r.rz = s.rotationRate.z;
        r.gx = s.gravity.x, r.gy = s.gravity.y, r.gz = s.gravity.z;
        r.pitch = s.pitch, r.roll = s.roll, r.yaw = s.yaw;
        out.push_back(r);
    }
    return out;
}

std::vector<Sample> recorded(const testing::WristMotionGenerator& gen) {
    std::vector<Sample> out;
    for (std::size_t i = 0; i < gen.samples().size(); ++i) {
        const auto& s = gen.samples()[i];
        Sample r;
        r.t = static_cast<double>(i) / 50.0;
        r.ax = s.accelX, r.ay = s.accelY, r.az = s.accelZ;
        r.rx = s.rotX, r.ry = s.rotY, r.rz = s.rotZ;
        r.gx = s.gravX, r.gy = s.gravY, r.gz = s.gravZ;
        r.pitch = s.pitch, r.roll = s.roll, r.yaw = s.yaw;
        r.qw = s.quatW, r.qx = s.quatX, r.qy = s.quatY, r.qz = s.quatZ;
        out.push_back(r);
    }
    return out;
}

TEST(RestAnalyzerTest, GeneratedEarbudSets) {
    for (int64_t extra : {0, 2}) {
        synth::HeadMotionGenerator gen({.seed = 11});
        gen.stand(2).squats(8).stand(1);
        const double end = gen.samples().back().timestamp;
        if (extra > 0) gen.squats(extra);
        gen.stand(12.0 - 2.0 * static_cast<double>(extra));
        const auto verdict = RestAnalyzer::analyze(recorded(gen), end, "squat", "pro", 8);
        EXPECT_EQ(verdict, extra == 0 ? RestVerdict::quiet() : RestVerdict::extra(extra)) << verdict.token();
    }
}

TEST(WatchRestAnalyzerTest, GeneratedWristSets) {
    using testing::WristExercise;
    using testing::WristPosture;
    // The wrist detector leaves the last squat of a recording unconfirmed when the arm stays
    // still after it, so of three squats in the rest at least one and at most three count.
    for (int64_t extra : {0, 3}) {
        testing::WristMotionGenerator gen(testing::WristMotionGenerator::realistic(5));
        gen.hold(WristPosture::squat, 2).reps(WristExercise::squat, 8, {.pause = 0.5}).hold(1);
        const double end = static_cast<double>(gen.sampleCount() - 1) / 50.0;
        if (extra > 0) gen.reps(WristExercise::squat, extra, {.pause = 0.5});
        gen.hold(3);
        const auto verdict = WatchRestAnalyzer::analyze(recorded(gen), end, 8);
        if (extra == 0) {
            EXPECT_EQ(verdict, RestVerdict::quiet()) << verdict.token();
        } else {
            ASSERT_TRUE(verdict.is<RestVerdict::Extra>()) << verdict.token();
            EXPECT_GE(verdict.extraReps(), 1);
            EXPECT_LE(verdict.extraReps(), extra);
        }
    }
}

}  // namespace
}  // namespace orvex
