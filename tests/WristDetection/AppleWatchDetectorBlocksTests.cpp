#include <gtest/gtest.h>

#include <vector>

#include "OrvexCore/WristDetection/WatchSignalBlocks.hpp"

using namespace orvex;

namespace {

// Centred average of `xs` at c over 11 values, values outside the list counted as 0.
double centred(const std::vector<double>& xs, int c) {
    double sum = 0.0;
    for (int k = c - 5; k <= c + 5; ++k) {
        if (k >= 0 && k < static_cast<int>(xs.size())) sum += xs[static_cast<size_t>(k)];
    }
    return sum / 11.0;
}

using Kind = StreamingPeakDetector::Kind;
using Event = StreamingPeakDetector::Event;

std::vector<Event> runPeaks(StreamingPeakDetector& d, const std::vector<double>& xs) {
    std::vector<Event> all;
    for (double x : xs) {
        auto events = d.process(x);
        EXPECT_LE(events.size(), 1u);
        all.insert(all.end(), events.begin(), events.end());
    }
    return all;
}

}  // namespace

TEST(MovingAverage, AddAndFlushGiveOneCentredOutputPerInput) {
    for (int n : {0, 3, 5, 6, 20}) {
        MovingAverage ma(11, 5);
        std::vector<double> xs, out;
        for (int i = 0; i < n; ++i) {
            xs.push_back(1.0 + i * i * 0.5);
            if (auto y = ma.add(xs.back())) out.push_back(*y);
        }
        EXPECT_EQ(out.size(), static_cast<size_t>(n > 5 ? n - 5 : 0)) << n;
        auto tail = ma.flush();
        out.insert(out.end(), tail.begin(), tail.end());
        ASSERT_EQ(out.size(), static_cast<size_t>(n)) << n;
        for (int c = 0; c < n; ++c) EXPECT_NEAR(out[static_cast<size_t>(c)], centred(xs, c), 1e-12) << n << " " << c;
        // The buffer keeps every value, so a second flush repeats the tail.
        EXPECT_EQ(ma.flush(), tail);
    }
}

TEST(MovingAverage, FirstOutputIsSixValuesOverEleven) {
    MovingAverage ma(11, 5);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(ma.add(1.0).has_value());
    auto y = ma.add(1.0);
    ASSERT_TRUE(y.has_value());
    EXPECT_DOUBLE_EQ(*y, 6.0 / 11.0);
    EXPECT_EQ(ma.count, 6);
}

TEST(HPFilter, FirstOrderHighPass) {
    HPFilter hp;
    EXPECT_DOUBLE_EQ(hp.process(1.0), 0.9755);
    EXPECT_DOUBLE_EQ(hp.process(1.0), 0.9755 * 0.9755);  // a constant input decays
    EXPECT_DOUBLE_EQ(hp.process(0.0), 0.9755 * (0.9755 * 0.9755 - 1.0));
    EXPECT_EQ(hp.prevRaw, 0.0);
}

TEST(StreamingPeakDetector, AlternatesPeaksAndTroughs) {
    StreamingPeakDetector d;
    // Rise to 0.1 at 10, fall to -0.1 at 50, rise to 0.1 at 90, fall.
    std::vector<double> xs;
    for (int i = 0; i <= 10; ++i) xs.push_back(i * 0.01);
    for (int i = 1; i <= 40; ++i) xs.push_back(0.1 - i * 0.005);
    for (int i = 1; i <= 40; ++i) xs.push_back(-0.1 + i * 0.005);
    for (int i = 1; i <= 20; ++i) xs.push_back(0.1 - i * 0.005);
    auto events = runPeaks(d, xs);
    // The first sample is the low candidate when the rise is confirmed: a trough at 0.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], (Event{Kind::trough, 0, 0.0}));
    EXPECT_EQ(events[1].kind, Kind::peak);
    EXPECT_EQ(events[1].index, 10);
    EXPECT_DOUBLE_EQ(events[1].value, 0.1);
    EXPECT_EQ(events[2].kind, Kind::trough);
    EXPECT_EQ(events[2].index, 50);
    EXPECT_EQ(events[3].kind, Kind::peak);
    EXPECT_EQ(events[3].index, 90);
    EXPECT_EQ(d.lastPeakIdx, 90);
    EXPECT_EQ(d.lookingFor, StreamingPeakDetector::Looking::trough);
}

TEST(StreamingPeakDetector, PeakTooSoonAfterThePreviousIsDroppedAndSearchRestarts) {
    // Steps of 1/64 are exact: three of them (0.047) confirm an extremum, two (0.031) do not.
    auto v = [](int k) { return k / 64.0; };
    StreamingPeakDetector d;
    std::vector<double> xs{v(6)};
    for (int k = 5; k >= -4; --k) xs.push_back(v(k));  // 1..10: peak at 0, trough at 10
    for (int k = -3; k <= 6; ++k) xs.push_back(v(k));  // 11..20: a peak at 20 ...
    for (int k = 5; k >= 1; --k) xs.push_back(v(k));   // 21..25: ... only 20 after the first
    auto events = runPeaks(d, xs);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (Event{Kind::peak, 0, v(6)}));
    EXPECT_EQ(events[1], (Event{Kind::trough, 10, v(-4)}));
    // Confirmed at 23, too soon: the high search restarted there.
    EXPECT_EQ(d.candidateHighIdx, 23);
    EXPECT_EQ(d.lookingFor, StreamingPeakDetector::Looking::peak);
    for (int k = 2; k <= 11; ++k) EXPECT_TRUE(d.process(v(k)).empty());  // 26..35
    auto late = d.process(v(8));                                         // 36
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0], (Event{Kind::peak, 35, v(11)}));
}

TEST(VerticalTracker, RecordsStrongPhasesAsTopsAndBottoms) {
    VerticalTracker t;
    int s = 0;
    // Down for 40 samples at -0.3, then up for 80 at +0.3: velocity crosses zero at 80, the
    // downward phase closes there as a bottom.
    for (int i = 0; i < 40; ++i) t.update(s++, -0.3);
    EXPECT_EQ(t.sign, -1);
    for (int i = 0; i < 80; ++i) t.update(s++, 0.3);
    ASSERT_EQ(t.bottoms.size(), 1u);
    const int64_t bottom = t.bottoms[0];
    EXPECT_EQ(t.sign, 1);
    const auto& info = t.eventInfo.at(bottom);
    EXPECT_NEAR(info.extreme, 40 * 0.3 * 0.02 * 9.81, 1e-9);
    EXPECT_GE(info.disp, 0.1);
    EXPECT_DOUBLE_EQ(info.svaMin, -0.3);
    EXPECT_DOUBLE_EQ(info.svaMax, 0.3);  // the sample that turned the velocity up
    EXPECT_EQ(info.phaseStart, 0);
    // Quiet: the 15th quiet sample closes the upward phase as a top and resets.
    for (int i = 0; i < 14; ++i) t.update(s++, 0.0);
    EXPECT_TRUE(t.tops.empty());
    t.update(s++, 0.0);
    ASSERT_EQ(t.tops.size(), 1u);
    EXPECT_EQ(t.tops[0], s - 1);
    EXPECT_EQ(t.sign, 0);
    EXPECT_EQ(t.phaseStart, s - 1);
    EXPECT_EQ(t.vHist.back(), 0.0);
    EXPECT_EQ(t.vHist.size(), static_cast<size_t>(s));
    // Every further quiet sample resets again.
    t.update(s++, 0.01);
    EXPECT_EQ(t.phaseStart, s - 1);
    EXPECT_EQ(t.svaMax, -1e9);
}

TEST(VerticalTracker, WeakPhasesLeaveNoTrace) {
    VerticalTracker t;
    int s = 0;
    for (int i = 0; i < 5; ++i) t.update(s++, -0.1);  // speed 0.049: too weak
    for (int i = 0; i < 12; ++i) t.update(s++, 0.1);
    EXPECT_TRUE(t.bottoms.empty());
    EXPECT_TRUE(t.eventInfo.empty());
    EXPECT_EQ(t.sign, 1);
}
