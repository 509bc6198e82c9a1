/*
 * Drives the detector with hand-made pitch curves and generated head motion, then checks what its
 * closing flush returns, keeps, rebuilds and logs. Samples are fed first, because flush completes
 * the smoothed pitch before it looks for extremes. State planted between the feed and the flush
 * shows which path ran: an early return leaves it alone and a rebuild replaces it. The smoother
 * and the deadlift rate gate are also tested directly, on values set by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "HybridFlushSupport.hpp"
#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"
#include "Simulation/HeadMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::flushtest;

namespace {

// The arguments other than pitch stay constant, with -1 in the ninth place, so the curve is the
// only thing that varies between samples.
void feedPitch(AirPodsHybridDetector& d, const std::vector<double>& pitch) {
    for (double p : pitch) d.process(0, 0, 0, 0, 0, 0, 0, 0, -1, p, 0);
}

// A plain function pointer accepts only lambdas without captures, so a curve can depend on nothing
// but its sample index.
std::vector<double> curveOf(int64_t n, double (*f)(int64_t)) {
    std::vector<double> x;
    for (int64_t i = 0; i < n; ++i) x.push_back(f(i));
    return x;
}

}  // namespace

TEST(HybridDrain, TailAveragesUseTheFullWindow) {
    AirPodsHybridDetector::DelayedMovingAverage s(7, 3);
    for (double v : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0}) s.add(v);
    // Copied so that the later comparison proves drain only reads the state: the eight added
    // values stay counted and the buffer keeps its contents.
    const auto before = s.buffer;
    const auto tail = s.drain();
    ASSERT_EQ(tail.size(), 3u);
    // Draining acts as if zeros followed the data, with the divisor still 7. The window holds 2 to
    // 8 at the end of the stream; the first step drops 2 and gives 33/7, the next drops 3 and
    // gives 30/7.
    EXPECT_DOUBLE_EQ(tail[0], (3.0 + 4 + 5 + 6 + 7 + 8) / 7.0);
    EXPECT_DOUBLE_EQ(tail[1], (4.0 + 5 + 6 + 7 + 8) / 7.0);
    EXPECT_DOUBLE_EQ(tail[2], (5.0 + 6 + 7 + 8) / 7.0);
    EXPECT_EQ(s.buffer, before);
    EXPECT_EQ(s.count, 8);

    // Fewer values than the half window still drain halfWindow values.
    AirPodsHybridDetector::DelayedMovingAverage shortSet(7, 3);
    // Two values and three padding zeros fill only five of the seven places, so neither value
    // drops out and the sum stays 3 throughout.
    for (double v : {1.0, 2.0}) shortSet.add(v);
    EXPECT_EQ(shortSet.drain(), (std::vector<double>{3.0 / 7.0, 3.0 / 7.0, 3.0 / 7.0}));
    AirPodsHybridDetector::DelayedMovingAverage empty(7, 3);
    EXPECT_EQ(empty.drain(), (std::vector<double>{0.0, 0.0, 0.0}));

    // With a half window of 0 no output is delayed, so nothing is left to drain.
    AirPodsHybridDetector::DelayedMovingAverage none(1, 0);
    none.add(1.0);
    EXPECT_TRUE(none.drain().empty());
}

// Early returns give 0 and keep what the stream left; each gate case carries a stream sentinel.
TEST(HybridFlushGates, EarlyReturnsKeepTheStreamResult) {
    struct Case {
        const char* name;
        std::vector<double> pitch;
        int64_t smoothed;
        const char* workout = "squat";
    };
    // A squat is centred on a trough and a deadlift on a peak: without one, nothing is rebuilt.
    const std::vector<Case> cases = {
        {"49 samples", curveOf(49, [](int64_t i) { return 0.3 * std::sin(i * 0.3); }), 49},
        {"flat", std::vector<double>(300, 0.2), 300},
        // Curves start and end near 0: the smoother's zero-padded edges add no extreme.
        {"monotonic", curveOf(300, [](int64_t i) { return 0.0002 * static_cast<double>(i); }), 300},
        {"one peak, no trough",
         curveOf(300, [](int64_t i) { return 0.3 - std::abs(static_cast<double>(i) - 150.0) * 0.002; }),
         300},
        {"deadlift: one trough, no peak",
         curveOf(300, [](int64_t i) { return -0.3 + std::abs(static_cast<double>(i) - 150.0) * 0.002; }),
         300, "deadlift"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MotionLog log;
        AirPodsHybridDetector d(c.workout, "pro", std::nullopt);
        feedPitch(d, c.pitch);
        // Planted after the feed, so these values can survive only if flush returns before its
        // reset. The return value is 0 even though repCount stays 5.
        d.repCount = 5;
        d.candidates = {at(17)};
        const auto streamPeaks = d.peaks;
        EXPECT_EQ(d.flush(), 0);
        EXPECT_TRUE(d._isFlushing);
        // Smoothed values lag the input, so equality with the number of samples fed shows that the
        // tail was drained even on an early return.
        EXPECT_EQ(d.smoothedCount, c.smoothed);
        EXPECT_EQ(d.smoothedPitch.size(), static_cast<size_t>(c.smoothed));
        EXPECT_EQ(d.repCount, 5);
        EXPECT_EQ(samplesOf(d.candidates), (std::vector<int64_t>{17}));
        EXPECT_EQ(d.peaks, streamPeaks);
        EXPECT_EQ(log.countStartingWith("HybridDetector flush:"), 0);
    }
}

TEST(HybridFlushGates, SecondFlushReturnsTheFirstCountAndChangesNothing) {
    // 49 samples stop short of the recount; a second drain of the smoother's tail would push
    // them past its 50-value floor.
    synth::HeadMotionGenerator gen({.seed = 12, .startPitch = 0.05});
    gen.stand(2).squats(6).stand(1).nod(1, -0.15).stand(2);
    const std::vector<double> short49 = curveOf(49, [](int64_t i) { return 0.3 * std::sin(i * 0.3); });
    struct Case {
        const char* name;
        // std::function is needed because the feeders capture short49 and gen by reference; both
        // outlive the loop.
        std::function<void(AirPodsHybridDetector&)> feed;
        int64_t count;
    };
    for (const Case& c : {Case{"49 samples", [&](AirPodsHybridDetector& d) { feedPitch(d, short49); }, 0},
                          Case{"six squats", [&](AirPodsHybridDetector& d) { synth::feed(d, gen.samples()); }, 6}}) {
        SCOPED_TRACE(c.name);
        AirPodsHybridDetector d("squat", "pro", std::nullopt);
        c.feed(d);
        EXPECT_EQ(d.flush(), c.count);
        // A full copy taken after the first flush is the reference for every field compared below.
        const AirPodsHybridDetector after = d;
        // Created only now, so lines from the first flush are not captured and an empty log speaks
        // for the second call alone.
        MotionLog log;
        EXPECT_EQ(d.flush(), c.count);
        EXPECT_EQ(d.smoothedPitch, after.smoothedPitch);
        EXPECT_EQ(d.smoothedCount, after.smoothedCount);
        EXPECT_EQ(d.repCount, after.repCount);
        EXPECT_EQ(d.candidates, after.candidates);
        EXPECT_EQ(d.peaks, after.peaks);
        EXPECT_TRUE(log.lines.empty());
    }
}

TEST(HybridFlushGates, FiftySamplesReachTheRebuild) {
    MotionLog log;
    AirPodsHybridDetector d("squat", "pro", std::nullopt);
    // One full sine period over the 50 samples: a peak near 12, a trough near 37.
    feedPitch(d, curveOf(50, [](int64_t i) {
                  return 0.3 * std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 49.0);
              }));
    // The same kind of sentinels as in the early-return test, but here the rebuild has to wipe
    // them, along with the seeding flag and the set of used troughs.
    d.repCount = 5;
    d.candidates = {at(17)};
    d.firstRepSeeded = true;
    d.processedTroughs.insert(3);
    EXPECT_EQ(d.flush(), 0);
    EXPECT_EQ(d.repCount, 0);
    EXPECT_TRUE(d.candidates.empty());
    EXPECT_TRUE(d.processedTroughs.empty());
    EXPECT_FALSE(d.firstRepSeeded);
    ASSERT_EQ(d.peaks.size(), 1u);
    ASSERT_EQ(d.troughs.size(), 1u);
    // The sine turns at 12.25 and 36.75, which round to samples 12 and 37; smoothing does not move
    // them.
    EXPECT_EQ(d.peaks[0].first, 12);
    EXPECT_EQ(d.troughs[0].first, 37);
    // Offline extrema carry the pitch itself, troughs included.
    EXPECT_EQ(d.troughs[0].second, d.smoothedPitch[37]);
    EXPECT_LT(d.troughs[0].second, 0.0);
    // The lone-rep rescue takes the trough, and one repetition in one second is too fast.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"HybridDetector locomotion filter: clearing all 1 candidates",
                                        "HybridDetector flush: final repCount=0"}));
}

// Both workouts must count 4, so the missing deadlift line cannot be explained by a failed count.
TEST(HybridFlushLog, OnlyTheSquatChainLogsItsCount) {
    using namespace orvex::synth;
    for (const char* workout : {"squat", "deadlift"}) {
        SCOPED_TRACE(workout);
        HeadMotionGenerator gen({.seed = 3});
        gen.stand(2).nod(1).stand(1);
        if (std::string(workout) == "squat") gen.squats(4);
        else gen.deadlifts(4);
        gen.stand(1).nod(1, std::string(workout) == "squat" ? -0.15 : 0.15).stand(2);
        AirPodsHybridDetector d(workout, "pro", std::nullopt);
        feed(d, gen.samples());
        // Starts after the feed, so only messages written during flush are counted.
        MotionLog log;
        const int64_t count = d.flush();
        EXPECT_EQ(count, 4);
        if (std::string(workout) == "squat") {
            // The broad prefix matches once and so does the narrower one, so the single flush line
            // is the final count.
            EXPECT_EQ(log.countStartingWith("HybridDetector flush:"), 1);
            EXPECT_EQ(log.countStartingWith("HybridDetector flush: final repCount=4"), 1);
        } else {
            EXPECT_EQ(log.countStartingWith("HybridDetector flush:"), 0);
        }
    }
}

// The observed rate is candidates per second at 50 samples a second, and a rate equal to the limit
// passes. Gaps of 50 and 100 have mean 75 and deviation 25, so cv is 1/3; three candidates in 231
// samples give 0.649, under 0.65, while 230 samples give 0.652 and fail.
TEST(HybridDeadliftRateGate, AllowedRateFollowsRhythmRegularity) {
    struct Case {
        std::vector<int64_t> samples;
        int64_t totalSamples;
        bool kept;
    };
    const Case cases[] = {
        {{0, 50, 100}, 200, true},    // cv 0: 0.75 allowed, 0.75 observed
        {{0, 50, 100}, 199, false},   // just above 0.75
        {{0, 50}, 200, true},         // two candidates: 0.5 allowed
        {{0, 50}, 199, false},
        {{0, 50, 150}, 231, true},    // cv 1/3: 0.65 allowed
        {{0, 50, 150}, 230, false},
        {{0, 50, 200}, 300, true},    // cv 0.5: 0.5 allowed
        {{0, 50, 200}, 299, false},
        {{200, 0, 100}, 200, true},   // the order of the list does not matter
    };
    for (const Case& c : cases) {
        AirPodsHybridDetector d("deadlift", "pro", std::nullopt);
        for (int64_t s : c.samples) d.candidates.push_back(at(s));
        // The gate needs only the candidates and the total length, so both are set by hand and no
        // samples are fed.
        d.nTotalSamples = c.totalSamples;
        d.applyDeadliftRateGate();
        // The gate is all or nothing: a set over the limit loses every candidate, not just the
        // surplus.
        EXPECT_EQ(d.candidates.size(), c.kept ? c.samples.size() : 0u)
            << ::testing::PrintToString(c.samples) << " over " << c.totalSamples;
    }
}
