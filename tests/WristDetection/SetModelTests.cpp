/*
 * Checks the set model on small hand-made series whose answers can be worked out by hand. The
 * window functions reduce gravity, pitch and rotation between two indices to single numbers, and
 * featureWindow picks those indices from a repetition's trough and peaks. SetModel::build gathers
 * the repetitions into medians, and isAbnormal compares one repetition's features with them. The
 * abnormality test fills in the medians directly, so its bounds are checked without going through
 * build.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "OrvexCore/WristDetection/SetModel.hpp"

using namespace orvex;

namespace {

// The descent and ascent share one amplitude, and minSVA is the same for each candidate, so the
// medians in the build test differ only through what the caller passes.
RepCandidate rep(int64_t trough, int64_t prevPeak, int64_t peak, double amp = 0.3) {
    RepCandidate c;
    c.troughIdx = trough;
    c.prevPeakIdx = prevPeak;
    c.peakIdx = peak;
    c.descentAmp = amp;
    c.ascentAmp = amp;
    c.minSVA = -0.2;
    return c;
}

Vector3 tilted(double degrees) {
    const double r = degrees * M_PI / 180.0;
    return {std::sin(r), 0.0, -std::cos(r)};
}

}  // namespace

TEST(SetModel, WindowFunctions) {
    std::vector<Vector3> gravity(20, tilted(0.0));
    for (size_t k = 15; k < 20; ++k) gravity[k] = tilted(30.0);
    EXPECT_NEAR(SetModel::tiltDegrees(gravity, 0, 19), 30.0, 1e-9);
    // All-zero start samples stand for (0, 0, 1), i.e. upside down against (0, 0, -1).
    for (size_t k = 0; k < 5; ++k) gravity[k] = {0.0, 0.0, 0.0};
    // The doubled length must not matter: only the direction counts, so the angle to (0, 0, 1) is
    // still 180 degrees.
    for (size_t k = 15; k < 20; ++k) gravity[k] = {0.0, 0.0, -2.0};
    EXPECT_NEAR(SetModel::tiltDegrees(gravity, 0, 19), 180.0, 1e-9);

    // The spike lies between the two averaged ends, so it moves the range, 0.5 - (-0.2) = 0.7, but
    // not the delta, 0.1 - 0. For the window 5 to 6 the start average runs past hi to index 9:
    // 0.12 against 0.15.
    std::vector<double> pitch{0, 0, 0, 0, 0, 0.5, -0.2, 0.1, 0.1, 0.1, 0.1, 0.1};
    EXPECT_NEAR(SetModel::pitchDelta(pitch, 0, 11), 0.1, 1e-12);
    EXPECT_NEAR(SetModel::pitchRange(pitch, 0, 11), 0.7, 1e-12);
    // A short window averages what it has: the start means every sample from lo (up to 5),
    // the end the samples from max(hi - 4, lo).
    EXPECT_NEAR(SetModel::pitchDelta(pitch, 5, 6), std::fabs((0.5 + -0.2) / 2 - (0.5 + -0.2 + 0.1 * 3) / 5),
                1e-12);

    std::vector<Vector3> rotation(10, Vector3{0.0, 0.0, -1.0});
    // Ten readings of -1 give a positive 0.2, so the direction of turning is lost.
    EXPECT_NEAR(SetModel::zRotation(rotation, 0, 9), 0.2, 1e-12);
    // Out-of-range windows measure nothing.
    EXPECT_EQ(SetModel::zRotation(rotation, 5, 10), 0.0);
    EXPECT_EQ(SetModel::pitchRange(pitch, 6, 5), 0.0);
}

TEST(SetModel, FeatureWindowStartsOneIntervalBeforeTheTroughButNotBeforeThePreviousPeak) {
    // 400 - 150 = 250 lies before the previous peak, so the window starts at 300. Next, 249.5
    // becomes 249; last, -50 is raised to 0 and the end 460 is cut to the last sample, 299.
    EXPECT_EQ(SetModel::featureWindow(rep(400, 300, 460), 1000, 150.0), (std::pair<int64_t, int64_t>{300, 460}));
    EXPECT_EQ(SetModel::featureWindow(rep(400, 100, 460), 1000, 150.5), (std::pair<int64_t, int64_t>{249, 460}));
    EXPECT_EQ(SetModel::featureWindow(rep(100, -1, 460), 300, 150.0), (std::pair<int64_t, int64_t>{0, 299}));
}

TEST(SetModel, AbnormalNeedsTiltAndBothRatiosAboveTheirBounds) {
    SetModel model;
    model.count = 3;
    model.medianTilt = 10.0;
    model.medianPitchDelta = 0.2;
    auto features = [](double tilt, double pitchDelta) {
        SetModelFeatures f;
        f.tilt = tilt;
        f.pitchDelta = pitchDelta;
        return f;
    };
    EXPECT_TRUE(model.isAbnormal(features(30.0, 0.6)));    // ratios 3.0 and 3.0
    EXPECT_FALSE(model.isAbnormal(features(25.0, 0.6)));   // tilt ratio exactly 2.5
    EXPECT_FALSE(model.isAbnormal(features(30.0, 0.5)));   // pitch ratio exactly 2.5
    // Tiny medians make both ratios huge (49 and 100 at 4.9 degrees), so only the absolute tilt
    // bound of 5 degrees, itself included, decides.
    SetModel tiny = model;
    tiny.medianTilt = 0.1;
    tiny.medianPitchDelta = 0.01;
    EXPECT_FALSE(tiny.isAbnormal(features(4.9, 1.0)));     // below the absolute tilt
    EXPECT_TRUE(tiny.isAbnormal(features(5.0, 1.0)));
    SetModel small = model;
    small.count = 2;
    EXPECT_FALSE(small.isAbnormal(features(90.0, 3.0)));
    // A median tilt near zero gives no usable ratio, so nothing is judged abnormal.
    SetModel flat = model;
    flat.medianTilt = 1e-9;
    EXPECT_FALSE(flat.isAbnormal(features(90.0, 3.0)));
    SetModel unknown = model;
    unknown.medianPitchDelta.reset();
    EXPECT_FALSE(unknown.isAbnormal(features(90.0, 3.0)));
}

TEST(SetModel, BuildCountsOnlyDetectedRepetitionsForTheMedians) {
    const std::vector<Vector3> gravity(1000, tilted(0.0));
    const std::vector<double> pitch(1000, 0.0);
    const std::vector<Vector3> rotation(1000, Vector3{0.0, 0.0, 0.0});
    // Deliberately out of trough order: sorted, the troughs are 100, 250, 400 and 550, each 150
    // apart. Without the rescued and slow ones the spacing would be 300; with their amplitudes the
    // median would be 0.3, not 0.25.
    std::vector<RepCandidate> cs{rep(400, 360, 460), rep(100, 40, 160, 0.2), rep(250, 160, 310),
                                 rep(550, 460, 610, 0.5)};
    cs[2].rescued = true;
    cs[3].isSlow = true;

    const SetModel m = SetModel::build(cs, gravity, pitch, rotation);
    EXPECT_EQ(m.count, 2);  // rescued and slow ones count for the spacing only
    EXPECT_EQ(m.medianInterval, 150.0);
    EXPECT_EQ(m.medianAmplitude, 0.25);
    EXPECT_EQ(m.medianMinSVA, -0.2);
    EXPECT_FALSE(m.isAbnormal(SetModelFeatures{90.0, 3.0, 0, 0, 0, 0}));

    // excluding is a position in trough order: index 0 is the candidate at 100.
    const SetModel without = SetModel::build(cs, gravity, pitch, rotation, 0);
    EXPECT_EQ(without.count, 1);
    // Had the position meant list order, the candidate at 400 would be dropped and 0.2 remain.
    EXPECT_EQ(without.medianAmplitude, 0.3);

    // One trough has no neighbour to measure a spacing from, so the interval stays empty rather
    // than zero.
    const SetModel one = SetModel::build(std::vector<RepCandidate>{rep(400, -1, 460)}, gravity, pitch, rotation);
    EXPECT_EQ(one.count, 1);
    EXPECT_FALSE(one.medianInterval.has_value());
    const SetModel none = SetModel::build(std::vector<RepCandidate>{}, gravity, pitch, rotation);
    EXPECT_EQ(none.count, 0);
    EXPECT_FALSE(none.medianTilt.has_value());
    EXPECT_EQ(SetModel::median(std::vector<double>{}), std::nullopt);
    EXPECT_EQ(SetModel::median(std::vector<double>{3.0, 1.0}), 2.0);
}
