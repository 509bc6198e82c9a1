/*
 * Checks how a detector settles whether the earbuds are in-ear or over-ear, and which limits
 * follow from the answer. The answer comes from the model string given to the constructor, from a
 * direct call to classifyDevice on gravity values set by hand, or from samples streamed through
 * process. Two flags are kept apart: _isOverear tells what the earbuds are, _useOverearThresholds
 * which limits apply, and deadlifts are where they differ. Many rows sit right at a limit, so a
 * changed comparison or constant shows up as a failed row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"

using namespace orvex;
using Detector = AirPodsHybridDetector;

TEST(HybridClassification, ConstructionTable) {
    struct Case {
        const char* type;
        std::optional<std::string> model;
        bool overear, classified, overearThresholds;
    };
    // Model strings match exactly: "MAX", "none" and the empty string leave the detector as
    // undecided as no model at all, with the in-ear limits in force meanwhile.
    const std::vector<Case> cases{
        {"squat", "max", true, true, true},
        {"deadlift", "max", true, true, false},
        {"squat", "pro", false, true, false},
        {"deadlift", "pro", false, true, false},
        {"squat", std::nullopt, false, false, false},
        {"squat", "", false, false, false},
        {"squat", "none", false, false, false},
        {"squat", "MAX", false, false, false},
        {"benchpress", "max", true, true, true},
    };
    for (const auto& c : cases) {
        Detector d(c.type, c.model, 8);
        const std::string label = std::string(c.type) + "/" + c.model.value_or("(none)");
        EXPECT_EQ(d._isOverear, c.overear) << label;
        EXPECT_EQ(d._deviceClassified, c.classified) << label;
        EXPECT_EQ(d._useOverearThresholds, c.overearThresholds) << label;
        // Compared without a tolerance, so each limit must be the very same double as the literal
        // here; a value reached by arithmetic could differ in its last bit.
        EXPECT_EQ(d._minExcursion, c.overearThresholds ? 0.03 : 0.07) << label;
        EXPECT_EQ(d._rescueExcursion, c.overearThresholds ? 0.015 : 0.04) << label;
        EXPECT_EQ(d._minProminence, c.overearThresholds ? 0.015 : 0.04) << label;
        EXPECT_EQ(d.peakDetector.prominence, d._minProminence) << label;
        EXPECT_EQ(d.expectedReps, 8);
        EXPECT_EQ(d.smoother.windowSize, 7);
        EXPECT_EQ(d.smoother.halfWindow, 3);
        EXPECT_EQ(d._vaSmoother.windowSize, 11);
        EXPECT_EQ(d._vaSmoother.halfWindow, 5);
    }
}

TEST(HybridClassification, GravityXTable) {
    auto repeat = [](size_t n, double v) { return std::vector<double>(n, v); };
    auto concat = [](std::vector<double> a, const std::vector<double>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        std::vector<double> gravX;
        double minX, maxX;
        bool overear;
    };
    // Samples and extremes are set separately, so a row can test one rule alone: with 60 samples
    // of 0.5 the flatness rule cannot fire, and only minX and maxX decide. The extremes of the
    // empty row are inverted (minimum above maximum), so neither side counts as seen.
    const std::vector<Case> cases{
        {"nothing seen", {}, 1e30, -1e30, false},
        {"mean of exactly 0.07 is not flat", repeat(8, 0.07), 0.07, 0.07, false},
        {"mean just under 0.07 is flat", repeat(8, 0.0699), 0.0699, 0.0699, true},
        {"one side, tilted", repeat(60, -0.3), -0.3, -0.3, false},
        {"minimum of exactly -0.01 is not below", repeat(60, 0.5), -0.01, 0.5, false},
        {"both sides", repeat(60, 0.5), -0.0101, 0.5, true},
        {"maximum of exactly 0.01 is not above", repeat(60, -0.5), -0.5, 0.01, false},
        {"a flat run of 25 within the first 200", concat(repeat(150, 0.5), repeat(25, 0.0)), 0.0,
         0.5, true},
        // Every window of 25 holds a 2.0: its mean is at least 0.08.
        {"a flat run of 24 is not enough", concat(concat(repeat(150, 2.0), repeat(24, 0.0)),
                                                  repeat(50, 2.0)),
         0.0, 2.0, false},
        {"a flat run after sample 200 does not count", concat(repeat(200, 0.5), repeat(50, 0.0)),
         0.0, 0.5, false},
    };
    for (const auto& c : cases) {
        Detector d("squat", std::nullopt, std::nullopt);
        d._gravXSamples = c.gravX;
        d._gravXMin = c.minX;
        d._gravXMax = c.maxX;
        d.classifyDevice();
        EXPECT_TRUE(d._deviceClassified) << c.name;
        EXPECT_EQ(d._isOverear, c.overear) << c.name;
        EXPECT_EQ(d._useOverearThresholds, c.overear) << c.name;
        EXPECT_EQ(d.peakDetector.prominence, c.overear ? 0.015 : 0.04) << c.name;
    }
}

TEST(HybridClassification, SettledQuestionsStaySettled) {
    // A known model is never reclassified; an over-ear detector never goes back.
    Detector pro("squat", "pro", std::nullopt);
    // The same 30 zeros turn the unknown detector below into an over-ear one, so it is the known
    // model that holds the answer here.
    pro._gravXSamples = std::vector<double>(30, 0.0);
    pro.classifyDevice();
    EXPECT_FALSE(pro._isOverear);

    Detector unknown("squat", std::nullopt, std::nullopt);
    unknown._gravXSamples = std::vector<double>(30, 0.0);
    unknown.classifyDevice();
    ASSERT_TRUE(unknown._isOverear);
    unknown._gravXSamples = std::vector<double>(30, -0.5);
    // Gravity on one side only and far from flat: a detector without an answer yet would come out
    // in-ear from these values.
    unknown._gravXMin = unknown._gravXMax = -0.5;
    unknown.classifyDevice();
    EXPECT_TRUE(unknown._isOverear);

    // Deadlifts keep the in-ear thresholds even when the earbuds turn out over-ear.
    Detector deadlift("deadlift", std::nullopt, std::nullopt);
    deadlift._gravXSamples = std::vector<double>(30, 0.0);
    deadlift.classifyDevice();
    EXPECT_TRUE(deadlift._isOverear);
    EXPECT_FALSE(deadlift._useOverearThresholds);
    EXPECT_EQ(deadlift._minExcursion, 0.07);
}

TEST(HybridClassification, StreamClassifiesAtThe25thSample) {
    auto feed = [](Detector& d, int n, double gx) {
        for (int i = 0; i < n; ++i) d.process(0, 0, 0, 0, 0, 0, gx, 0, -0.9, 0.01 * (i % 3), 0);
    };
    Detector d("squat", std::nullopt, std::nullopt);
    feed(d, 24, 0.0);
    EXPECT_FALSE(d._deviceClassified);  // fewer than 25 samples: open until the flush
    feed(d, 1, 0.0);
    EXPECT_TRUE(d._deviceClassified);
    EXPECT_TRUE(d._isOverear);
    // A fresh live detector: its positions restart at 0 although 22 values are smoothed now,
    // 21 of them before the switch.
    EXPECT_EQ(d.peakDetector.prominence, 0.015);
    // The smoother looks 3 samples ahead, so 25 samples give 25 - 3 = 22 smoothed values.
    EXPECT_EQ(d.peakDetector.sampleIdx, 0);
    EXPECT_EQ(d.smoothedPitch.size(), 22u);

    // The classification sees the extremes of the first 24 samples only.
    Detector late("squat", std::nullopt, std::nullopt);
    // Counting the 25th sample would put gravity on both sides of zero and make this over-ear. The
    // mean cannot do it either: (24 * -0.5 + 0.5) / 25 = -0.46 is far from flat.
    feed(late, 24, -0.5);
    feed(late, 1, 0.5);
    EXPECT_TRUE(late._deviceClassified);
    EXPECT_FALSE(late._isOverear);
    EXPECT_EQ(late._gravXMax, 0.5);
    feed(late, 100, 0.0);  // later flat gravity changes nothing while streaming
    EXPECT_FALSE(late._isOverear);
}
