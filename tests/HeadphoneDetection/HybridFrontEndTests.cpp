/*
 * Drives the head-motion repetition detector sample by sample and checks the public state it
 * leaves behind. A raw sample is cleaned, stored and turned into vertical acceleration and
 * velocity, while its pitch goes through a delayed average into the streaming peak detector. That
 * detector's events update the lists of maxima and minima, which the handler of the chosen
 * exercise then works on. Several lists lag behind the raw ones yet share their positions, so the
 * tests compare indices and lengths as well as values. Many comparisons of doubles are exact, so a
 * change in the order of arithmetic can fail them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"

using namespace orvex;
using Detector = AirPodsHybridDetector;
using Event = Detector::PeakEvent;

namespace {

// Varies the pitch alone: acceleration stays zero, so velocity stays zero too and only the pitch
// path has something to react to. Gravity is near unit length, sqrt(0.3² + 0.95²) = 0.996, well
// above the 0.01 limit under which vertical acceleration is set to 0.
void feedPitch(Detector& d, const std::vector<double>& pitches, double gx = -0.3) {
    for (double p : pitches) d.process(0, 0, 0, 0, 0, 0, gx, 0, -0.95, p, 0);
}

}  // namespace

// ---- Smoothers ----------------------------------------------------------------------------

TEST(DelayedMovingAverage, WarmUpDividesByTheFullWindow) {
    Detector::DelayedMovingAverage pitch(7, 3);
    std::vector<std::optional<double>> out;
    for (double x : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0}) out.push_back(pitch.add(x));
    EXPECT_FALSE(out[0] || out[1] || out[2]);
    // The fourth input gives the first output, since the window looks three values ahead. Its sum
    // of 10 is divided by 7, not by the 4 values present, so early outputs are pulled towards
    // zero.
    EXPECT_EQ(*out[3], (1.0 + 2.0 + 3.0 + 4.0) / 7.0);
    EXPECT_EQ(*out[4], (1.0 + 2.0 + 3.0 + 4.0 + 5.0) / 7.0);
    EXPECT_EQ(*out[6], 28.0 / 7.0);        // centred on input 3
    EXPECT_EQ(*out[7], (28.0 - 1.0 + 8.0) / 7.0);  // centred on input 4
    EXPECT_EQ(pitch.count, 8);
    EXPECT_EQ(pitch.buffer.size(), 8u);  // never trimmed

    // The same rule with the other window: five empty results, then six ones over eleven.
    Detector::DelayedMovingAverage va(11, 5);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(va.add(1.0));
    EXPECT_EQ(*va.add(1.0), 6.0 / 11.0);
}

TEST(DelayedMovingAverage, EachOutputComesFromItsWindowAlone) {
    // A running sum would keep the trace of a huge or undefined value after it left the window.
    for (double spike : {1e300, std::numeric_limits<double>::quiet_NaN()}) {
        Detector::DelayedMovingAverage m(7, 3);
        // With a running sum, adding 1 to 1e300 would round the 1 away, so subtracting the spike
        // later would leave 0 instead of the sum of the ones. A NaN would never leave the sum at
        // all.
        m.add(spike);
        std::optional<double> last;
        for (int i = 0; i < 10; ++i) last = m.add(1.0);
        EXPECT_EQ(*last, 1.0);
    }
}

TEST(HybridFrontEnd, SmoothedPitchLinesUpWithRawSamples) {
    Detector d("squat", "pro", std::nullopt);
    std::vector<double> pitch(30, 0.0);
    // A spike of 7 over a window of 7 gives exactly 1.0 wherever the window k-3 to k+3 covers
    // position 10, so for k from 7 to 13. This shows that smoothed index k belongs to raw index k,
    // with the last three raw samples still waiting.
    pitch[10] = 7.0;
    feedPitch(d, pitch);
    ASSERT_EQ(d.smoothedPitch.size(), 27u);
    for (size_t k = 0; k < d.smoothedPitch.size(); ++k) {
        EXPECT_EQ(d.smoothedPitch[k], (k >= 7 && k <= 13) ? 1.0 : 0.0) << k;
    }
}

// ---- The per-sample path ------------------------------------------------------------------

TEST(HybridFrontEnd, FirstSamplesAndListLengths) {
    Detector d("squat", "pro", std::nullopt);
    // Three samples: nothing smoothed, no peak detection, no gyro step.
    for (double p : {0.1, 0.2, 0.3}) d.process(0.5, 0, 0, 0, 0, 0, 0, 0, -1, p, 0);
    EXPECT_TRUE(d.smoothedPitch.empty());
    EXPECT_EQ(d.peakDetector.sampleIdx, -1);
    EXPECT_FALSE(d._prevSmoothedPitch.has_value());
    EXPECT_EQ(d.velMag[0], 0.0);  // the first sample never moves the velocity

    // The fourth sample releases the first smoothed value, which starts everything behind the
    // smoother: the peak detector moves from -1 to position 0 and the initial pitch is fixed to
    // this value, warm-up division included.
    d.process(0, 0, 0, 0, 0, 0, 0, 0, -1, 0.4, 0);
    ASSERT_EQ(d.smoothedPitch.size(), 1u);
    EXPECT_EQ(d.smoothedPitch[0], (0.1 + 0.2 + 0.3 + 0.4) / 7.0);
    EXPECT_EQ(d.smoothedCount, 1);
    EXPECT_EQ(*d._initialSmoothedPitch, d.smoothedPitch[0]);
    EXPECT_EQ(d.peakDetector.sampleIdx, 0);

    for (int i = 0; i < 40; ++i) d.process(0.01 * i, 0, 0, 0, 0, 0, 0, 0, -1, 0.4, 0);
    const size_t n = static_cast<size_t>(d.nTotalSamples);
    EXPECT_EQ(n, 44u);
    // These lists grow by one per sample, so one index addresses the same moment in each of them.
    for (size_t len : {d.pitchArr.size(), d.rawData.size(), d.gravDataList.size(),
                       d.vertAccel.size(), d.velMag.size(), d._gravXSamples.size()}) {
        EXPECT_EQ(len, n);
    }
    // The lags are the smoothers' delays: of 44 samples, 41 have a smoothed pitch and 39 a
    // smoothed vertical acceleration.
    EXPECT_EQ(d.smoothedPitch.size(), n - 3);
    EXPECT_EQ(d.smoothedVA.size(), n - 5);
    EXPECT_EQ(static_cast<size_t>(d.smoothedCount), n - 3);
    // The start values stop at 25 although 41 smoothed values exist by now.
    EXPECT_EQ(d.initialPitchSamples.size(), 25u);
    EXPECT_EQ(d.initialPitchSamples[24], d.smoothedPitch[24]);
}

TEST(HybridFrontEnd, VerticalAccelerationAndVelocity) {
    Detector d("squat", "pro", std::nullopt);
    d.process(0.3, 0.4, 0.0, 0, 0, 0, 0.0, 0.0, -2.0, 0, 0);   // along gravity: -0.0
    // Projection on gravity: (-0.5 · -0.8) / 1 = 0.4.
    d.process(0.0, 0.0, -0.5, 0, 0, 0, 0.0, 0.6, -0.8, 0, 0);  // |g| = 1
    d.process(1.0, 1.0, 1.0, 0, 0, 0, 0.005, 0.005, 0.005, 0, 0);  // |g| < 0.01
    EXPECT_EQ(d.vertAccel[0], 0.0);
    EXPECT_DOUBLE_EQ(d.vertAccel[1], 0.4);
    EXPECT_EQ(d.vertAccel[2], 0.0);

    // A high-pass step followed by a leaky integration over 0.02 s. Worked through: out1 = 0.9755
    // · 0.4 = 0.3902 and v1 = 0.0078; then out2 = 0.9755 · (0.3902 - 0.4) = -0.0096 and v2 =
    // 0.0076. The list stores the absolute value, while the signed velocity is what carries on to
    // the next step.
    const double out0 = 0.9755 * (d.vertAccel[0] + 0.0 - 0.0);
    const double out1 = 0.9755 * (d.vertAccel[1] + out0 - d.vertAccel[0]);
    const double out2 = 0.9755 * (d.vertAccel[2] + out1 - d.vertAccel[1]);
    const double v1 = 0.999 * 0.0 + 0.02 * out1;
    const double v2 = 0.999 * v1 + 0.02 * out2;
    EXPECT_EQ(d.velMag[0], 0.0);
    EXPECT_EQ(d.velMag[1], std::fabs(v1));
    EXPECT_EQ(d.velMag[2], std::fabs(v2));
    EXPECT_EQ(d.hpVert.prevOutput, out2);
}

TEST(HybridFrontEnd, NonFiniteInputIsCleanedBeforeItIsStored) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Detector d("squat", std::nullopt, std::nullopt);
    // Each bad value takes its own channel's last finite value, 0 before the first.
    d.process(nan, 0.4, 0, 0, 0, 0, -0.3, 0, -0.95, nan, nan);
    d.process(0.1, inf, 0, -inf, 0, 0, -0.3, 0, -0.95, 0.2, 0);
    d.process(0.1, 0, 0, 0, 0, 0, nan, 0.5, -0.8, inf, 0);
    EXPECT_EQ(d.pitchArr, (std::vector<double>{0.0, 0.2, 0.2}));
    EXPECT_EQ(d.rawData[0][0], 0.0);
    EXPECT_EQ(d.rawData[1][1], 0.4);
    EXPECT_EQ(d.rawData[1][3], 0.0);
    EXPECT_EQ(d.gravDataList[2], (std::array<double, 3>{-0.3, 0.5, -0.8}));
    EXPECT_EQ(d._gravXSamples[2], -0.3);
    // Uses the repaired gravity (-0.3, 0.5, -0.8), so the projection works on the replaced value
    // and not on the raw one.
    EXPECT_EQ(d.vertAccel[2], (0.1 * -0.3) / std::sqrt(0.09 + 0.25 + 0.64));

    // Bad values keep coming in the acceleration, gravity and pitch channels. The high-pass and
    // the velocity feed on their own previous results, so a single NaN getting through would spoil
    // every later value.
    for (int i = 0; i < 300; ++i) {
        const double bad = (i % 7 == 0) ? nan : (i % 11 == 0 ? -inf : 0.0);
        d.process(0.2 * std::sin(i * 0.1) + bad, 0, 0, 0, 0, 0, -0.3 + bad, 0, -0.95,
                  0.3 * std::sin(i * 0.05) + bad, 0);
    }
    for (const auto* list : {&d.pitchArr, &d.vertAccel, &d.velMag, &d.smoothedPitch,
                             &d.smoothedVA, &d._gravXSamples}) {
        for (double v : *list) ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_TRUE(std::isfinite(d._gyroSmoothedRate));
}

TEST(HybridFrontEnd, ReplacedMaximumRewritesThePeakList) {
    Detector d("squat", "pro", std::nullopt);
    std::vector<double> pitch;
    auto ramp = [&](double from, double to, int n) {
        for (int i = 1; i <= n; ++i) pitch.push_back(from + (to - from) * i / n);
    };
    pitch.assign(10, 0.0);
    ramp(0.0, 0.2, 10);   // maximum
    ramp(0.2, 0.1, 10);   // confirms it, then a minimum
    // The maxima lie near positions 19 and 39, 20 apart and so under the minimum distance of 30.
    // The later one is higher and takes over the entry instead of adding one.
    ramp(0.1, 0.3, 10);   // a higher maximum under 30 positions later
    ramp(0.3, 0.1, 15);
    feedPitch(d, pitch);
    const auto& confirmed = d.peakDetector.confirmedPeaks;
    ASSERT_EQ(confirmed.size(), 1u);
    ASSERT_EQ(d.peaks.size(), 1u);
    EXPECT_EQ(d.peaks[0], confirmed[0]);
    EXPECT_GT(d.peaks[0].first, 30);  // the second, higher maximum
    // Smoothing rounds the 0.3 tip down to about 0.27, hence the lower bound.
    EXPECT_GT(d.peaks[0].second, 0.25);
    EXPECT_EQ(d.troughs.size(), 1u);
}

TEST(HybridFrontEnd, EventsReachTheHandlersOfTheExercise) {
    // Bumps with pauses: the deadlift handler evaluates maxima (processedTroughs holds them);
    // any other non-squat type only passes maxima on, which never touch processedTroughs.
    std::vector<double> pitch(40, 0.0);
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; i < 100; ++i) pitch.push_back(0.3 * (1 - std::cos(2 * std::numbers::pi * i / 100)) / 2);
        pitch.insert(pitch.end(), 30, 0.0);
    }
    // Without this final rise the last minimum stays unconfirmed, and the deadlift handler, which
    // runs on minima, would not reach the last maximum.
    for (int i = 1; i <= 10; ++i) pitch.push_back(0.01 * i);  // confirms the last minimum
    Detector deadlift("deadlift", "pro", std::nullopt);
    Detector bench("benchpress", "pro", std::nullopt);
    Detector squat("squat", "pro", std::nullopt);
    feedPitch(deadlift, pitch);
    feedPitch(bench, pitch);
    feedPitch(squat, pitch);
    EXPECT_FALSE(deadlift.processedTroughs.empty());
    for (const auto& [p, v] : deadlift.peaks) {
        (void)v;
        // The first maximum has no minimum before it, so the deadlift handler leaves it
        // unprocessed.
        if (p != deadlift.peaks.front().first) {
            EXPECT_TRUE(deadlift.processedTroughs.contains(p));
        }
    }
    EXPECT_TRUE(bench.processedTroughs.empty());
    EXPECT_EQ(bench.peaks, deadlift.peaks);
    EXPECT_EQ(bench.troughs, deadlift.troughs);
    for (const auto& [t, v] : squat.troughs) {
        (void)v;
        // A squat minimum is evaluated once a maximum follows it, so one after the last maximum is
        // still open.
        if (t < squat.peaks.back().first) {
            EXPECT_TRUE(squat.processedTroughs.contains(t));
        }
    }
}

// ---- Streaming peak detector --------------------------------------------------------------

namespace {

// Collects the events of a whole series and checks that one sample yields at most one event.
std::vector<Event> run(Detector::StreamingPeakDetector& pd, const std::vector<double>& xs) {
    std::vector<Event> all;
    for (double x : xs) {
        auto ev = pd.process(x);
        EXPECT_LE(ev.size(), 1u);
        all.insert(all.end(), ev.begin(), ev.end());
    }
    return all;
}

// Gives the event expected when the input is negated: maxima and minima swap, values change sign
// and positions stay.
Event mirrored(const Event& e) {
    if (auto* p = std::get_if<Event::Peak>(&e.value)) return Event::trough(p->idx, -p->val);
    if (auto* t = std::get_if<Event::Trough>(&e.value)) return Event::peak(t->idx, -t->val);
    if (auto* p = std::get_if<Event::PeakReplaced>(&e.value))
        return Event::troughReplaced(p->oldIdx, p->newIdx, -p->newVal);
    auto* t = std::get_if<Event::TroughReplaced>(&e.value);
    return Event::peakReplaced(t->oldIdx, t->newIdx, -t->newVal);
}

// Pads the head with a constant so that the first tail value lands exactly on untilIdx: with the
// five prefix values and 10, positions 5 to 9 are filled and the tail starts at 10. A head longer
// than untilIdx would be cut.
std::vector<double> fill(std::vector<double> head, size_t untilIdx, double value,
                         std::vector<double> tail) {
    head.resize(untilIdx, value);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

}  // namespace

TEST(StreamingPeakDetector, EventTable) {
    // Prominence 0.25 keeps every difference exact. Prefix: a maximum at 1 confirmed by an
    // exact drop of the prominence, a minimum at 3.
    const std::vector<double> prefix{0.0, 1.0, 0.75, 0.5, 0.75};
    struct Case {
        const char* name;
        std::vector<double> xs;
        std::vector<Event> events;
        Detector::StreamingPeakDetector::LookingFor after;
    };
    using LF = Detector::StreamingPeakDetector::LookingFor;
    const std::vector<Case> cases{
        {"flat", std::vector<double>(50, 0.3), {}, LF::any},
        {"drop one short of the prominence", {0.0, 1.0, 0.76}, {}, LF::any},
        {"drop of exactly the prominence", {0.0, 1.0, 0.75}, {Event::peak(1, 1.0)}, LF::trough},
        {"maximum at position 0 is never confirmed, a later minimum is",
         {1.0, 0.5, 0.2, 0.45},
         {Event::trough(2, 0.2)},
         LF::peak},
        {"confirm then minimum", prefix, {Event::peak(1, 1.0), Event::trough(3, 0.5)}, LF::peak},
        {"higher maximum too close replaces",
         fill(prefix, 10, 0.75, {2.0, 1.75}),
         {Event::peak(1, 1.0), Event::trough(3, 0.5), Event::peakReplaced(1, 10, 2.0)},
         LF::trough},
        {"lower maximum too close is dropped",
         fill(prefix, 10, 0.75, {0.9, 0.65}),
         {Event::peak(1, 1.0), Event::trough(3, 0.5)},
         LF::trough},
        {"29 apart still replaces",
         fill(prefix, 30, 0.75, {2.0, 1.75}),
         {Event::peak(1, 1.0), Event::trough(3, 0.5), Event::peakReplaced(1, 30, 2.0)},
         LF::trough},
        {"30 apart is a new maximum",
         fill(prefix, 31, 0.75, {2.0, 1.75}),
         {Event::peak(1, 1.0), Event::trough(3, 0.5), Event::peak(31, 2.0)},
         LF::trough},
    };
    // Each case runs on a fresh detector as given and negated, so both directions must follow the
    // same rules. The first maximum of the prefix is at 1, which makes a new one at 30 too close
    // (29) and one at 31 far enough (30). A lower maximum that is too close yields no event, yet
    // the search still turns to a minimum.
    for (const auto& c : cases) {
        for (bool negate : {false, true}) {
            Detector::StreamingPeakDetector pd(0.25);
            std::vector<double> xs = c.xs;
            std::vector<Event> expected = c.events;
            LF after = c.after;
            if (negate) {
                for (double& x : xs) x = -x;
                for (auto& e : expected) e = mirrored(e);
                // The undecided state has no opposite and stays as it is.
                if (after != LF::any) after = after == LF::peak ? LF::trough : LF::peak;
            }
            EXPECT_EQ(run(pd, xs), expected) << c.name << (negate ? " (mirrored)" : "");
            EXPECT_EQ(pd.lookingFor, after) << c.name << (negate ? " (mirrored)" : "");
        }
    }
}

TEST(StreamingPeakDetector, ReplacementMovesTheLastConfirmedEntry) {
    Detector::StreamingPeakDetector pd(0.25);
    run(pd, fill({0.0, 1.0, 0.75, 0.5, 0.75}, 10, 0.75, {2.0, 1.75}));
    EXPECT_EQ(pd.confirmedPeaks, (std::vector<std::pair<int64_t, double>>{{10, 2.0}}));
    EXPECT_EQ(pd.lastPeakIdx, 10);
    // The value that confirms a maximum, here 1.75 at position 11, is also the first candidate for
    // the next minimum.
    EXPECT_EQ(pd.candidateLow, 1.75);
    EXPECT_EQ(pd.candidateLowIdx, 11);
    EXPECT_EQ(pd.minDistance, 30);
    // Starting at -31 puts even position 0 at 31 from the imaginary previous minimum, over the
    // distance of 30, so the first real one cannot count as too close.
    EXPECT_EQ(Detector::StreamingPeakDetector(0.1).lastTroughIdx, -31);
}
