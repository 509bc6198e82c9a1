// The batch rules of the live counter, on a scripted recount: each test says which candidates
// the replayed set gives, batch by batch.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/HeadphoneDetection/IncrementalBatchDetector.hpp"

using namespace orvex;
using Info = IncrementalBatchDetector::RepCandidateInfo;
using Result = IncrementalBatchDetector::ReplayResult;

namespace {

// A detector whose recount returns what the test scripts, and which records every
// announcement with the display count seen during the call.
class Scripted {
public:
    explicit Scripted(std::optional<int64_t> expectedReps = std::nullopt) : d("squat", std::nullopt, expectedReps) {
        d.setReplay([this](const IncrementalBatchDetector&, bool flushing) {
            if (flushing) {
                ++flushReplays;
                return flushResult;
            }
            ++batchReplays;
            return Result{static_cast<int64_t>(next.size()), next};
        });
        d.onRepDetected = [this](int64_t n) {
            announced.push_back(n);
            shownDuringCall.push_back(d.displayCount);
        };
    }

    // Buffers samples (without batching) until `count` are held.
    void grow(int64_t count) {
        while (d.nSamples < count) {
            d.nSamples += 1;
            d.accelBuf.push_back({0.0, 0.0, 0.0});
            d.rotBuf.push_back({0.0, 0.0, 0.0});
            d.gravBuf.push_back({0.0, -1.0, 0.0});
            d.pitchBuf.push_back(0.0);
        }
    }
    // One batch at `samples` buffered samples whose recount finds `positions`.
    int64_t batch(int64_t samples, const std::vector<int64_t>& positions) {
        std::vector<Info> infos;
        for (int64_t p : positions) infos.push_back({p, 0.3, 0.5, 0.5});
        return batchOf(samples, infos);
    }
    int64_t batchOf(int64_t samples, const std::vector<Info>& infos) {
        grow(samples);
        next = infos;
        d.runBatch();
        return d.displayCount;
    }

    IncrementalBatchDetector d;
    std::vector<Info> next;
    Result flushResult;
    int batchReplays = 0;
    int flushReplays = 0;
    std::vector<int64_t> announced;
    std::vector<int64_t> shownDuringCall;
};

std::vector<int64_t> oneTo(int64_t n) {
    std::vector<int64_t> v;
    for (int64_t i = 1; i <= n; ++i) v.push_back(i);
    return v;
}

}  // namespace

TEST(IncrementalBatchRules, OlderCandidatesNeedTwoBatchesTheNewestThree) {
    Scripted s;
    EXPECT_EQ(s.batch(300, {10, 200}), 0);  // first sight of both
    EXPECT_EQ(s.batch(325, {12, 205}), 1);  // 10 seen twice; 200 is the newest
    EXPECT_EQ(s.batch(350, {8, 190}), 2);   // 200 seen three times
    EXPECT_EQ(s.d.confirmedPositions, (std::set<int64_t>{12, 190}));
    EXPECT_EQ(s.announced, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(s.d.prevPositions, (std::vector<int64_t>{8, 190}));
    EXPECT_EQ(s.d.prevPrevPositions, (std::vector<int64_t>{12, 205}));
    EXPECT_EQ(s.d.lastBatchSample, 350);

    // Two positions match within 25 samples, not 26.
    for (int64_t shift : {25, 26}) {
        SCOPED_TRACE(shift);
        Scripted t;
        t.batch(300, {10, 200});
        EXPECT_EQ(t.batch(325, {10 + shift, 200}), shift <= 25 ? 1 : 0);
    }

    // A candidate missing from the batch between does not count as seen in two in a row.
    Scripted gap;
    gap.batch(300, {10, 200});
    gap.batch(325, {200});
    EXPECT_EQ(gap.batch(350, {10, 200}), 1);  // only the newest, seen three times running
    EXPECT_EQ(gap.d.confirmedPositions, (std::set<int64_t>{200}));
}

TEST(IncrementalBatchRules, RecentCandidatesNeedThreeBatches) {
    // The recent window is 100 samples until a rhythm is confirmed, then 0.8 of its interval.
    struct Case {
        const char* name;
        bool rhythm;          // two repetitions 100 samples apart already recorded
        int64_t fromEnd;      // buffered samples minus the candidate's position
        bool afterTwo;        // confirmed by the second batch
    };
    const Case cases[] = {
        {"no rhythm, 99 from the end", false, 99, false},
        {"no rhythm, 100 from the end", false, 100, true},
        {"2 s rhythm, 79 from the end", true, 79, false},
        {"2 s rhythm, 80 from the end", true, 80, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted s;
        if (c.rhythm) {
            s.d.recordConfirmedRep(2000, 0.3, 0.5, 0.5);
            s.d.recordConfirmedRep(2100, 0.3, 0.5, 0.5);
        }
        const int64_t buffered = 1000;
        const int64_t candidate = buffered - c.fromEnd;
        const std::vector<int64_t> positions{candidate, buffered - 5};  // a newer one after it
        s.batch(buffered, positions);
        EXPECT_EQ(s.batch(buffered, positions), c.afterTwo ? 1 : 0);
        EXPECT_EQ(s.batch(buffered, positions), 2);  // three batches confirm both
    }
}

TEST(IncrementalBatchRules, ShownCountNeverFalls) {
    Scripted s;
    s.batch(400, {50, 150, 250, 350});
    s.batch(425, {50, 150, 250, 350});
    EXPECT_EQ(s.batch(450, {50, 150, 250, 350}), 4);
    // The recount loses two candidates, then all of them: the shown count stays.
    EXPECT_EQ(s.batch(475, {50, 250}), 4);
    EXPECT_EQ(s.batch(500, std::vector<int64_t>{}), 4);
    // They come back: nothing announced twice; a new one adds one.
    s.batch(525, {50, 150, 250, 350, 450});
    s.batch(550, {50, 150, 250, 350, 450});
    EXPECT_EQ(s.batch(575, {50, 150, 250, 350, 450, 560}), 5);
    EXPECT_EQ(s.announced, oneTo(5));
    // displayCount holds the new value during every call.
    EXPECT_EQ(s.shownDuringCall, (std::vector<int64_t>{3, 3, 3, 4, 5}));
}

TEST(IncrementalBatchRules, FortyNineSamplesDoNothing) {
    Scripted s(3);
    for (int64_t n : {25, 49}) s.batch(n, {10});
    EXPECT_EQ(s.batchReplays, 0);
    EXPECT_EQ(s.d.lastBatchSample, 49);
    EXPECT_EQ(s.d.flush(), 0);
    EXPECT_EQ(s.flushReplays, 0);
    EXPECT_TRUE(s.announced.empty());

    Scripted fifty(3);
    EXPECT_EQ(fifty.batch(50, {10}), 1);  // the fiftieth sample lets a batch count
    EXPECT_EQ(fifty.batchReplays, 1);
}

TEST(IncrementalBatchRules, FlushRaisesButNeverLowersAndRunsOnce) {
    struct Case {
        int64_t samples;
        int64_t shown;
        int64_t recount;
        int64_t final;
        std::vector<int64_t> announced;
    };
    const Case cases[] = {
        {49, 2, 9, 2, {}},         // too few samples: the shown count is final, no recount
        {50, 4, 6, 6, {5, 6}},     // the rest announced one by one
        {80, 4, 3, 3, {}},         // a lower final count is the final count; nothing announced
        {80, 4, 4, 4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recount);
        Scripted s;
        s.grow(c.samples);
        s.d.displayCount = c.shown;
        s.flushResult = {c.recount, {}};
        EXPECT_EQ(s.d.flush(), c.final);
        EXPECT_EQ(s.announced, c.announced);
        EXPECT_EQ(s.d.displayCount, std::max(c.shown, c.final));
        EXPECT_EQ(s.d.repCount, c.final);
        EXPECT_TRUE(s.d.flushed);
        // A second flush returns the same count without work.
        s.grow(c.samples + 100);
        s.flushResult = {c.recount + 5, {}};
        EXPECT_EQ(s.d.flush(), c.final);
        EXPECT_EQ(s.flushReplays, c.samples >= 50 ? 1 : 0);
        EXPECT_EQ(s.announced, c.announced);
    }
}

TEST(IncrementalBatchRules, TargetShowsTheFirstCandidateAtOnceAndCaps) {
    Scripted s(5);
    EXPECT_EQ(s.batch(100, {40, 90}), 1);  // first batch: the first candidate at once
    EXPECT_EQ(s.d.confirmedPositions, (std::set<int64_t>{40}));
    ASSERT_EQ(s.d.confirmedRepData.size(), 1u);
    EXPECT_EQ(s.d.confirmedRepData[0].position, 40);
    // With a target one earlier sighting is enough, the newest included.
    EXPECT_EQ(s.batch(125, {40, 90}), 2);
    // Seven candidates match; the shown count stops at the target.
    const std::vector<int64_t> seven{40, 90, 140, 190, 240, 290, 340};
    s.batch(400, seven);
    EXPECT_EQ(s.batch(425, seven), 5);
    EXPECT_EQ(s.announced, oneTo(5));
    // Later batches stop before the recount.
    const int replays = s.batchReplays;
    s.batch(450, seven);
    s.batch(475, seven);
    EXPECT_EQ(s.batchReplays, replays);
    EXPECT_EQ(s.d.lastBatchSample, 475);
    EXPECT_EQ(s.d.displayCount, 5);
    // The final recount may still raise the count past the target it was given.
    s.flushResult = {7, {}};
    EXPECT_EQ(s.d.flush(), 7);
    EXPECT_EQ(s.announced, oneTo(7));
}

// With a target, a candidate seen once is confirmed when it falls on the next beat of the
// confirmed rhythm and looks like the repetitions confirmed so far.
TEST(IncrementalBatchRules, TargetFillsTheNextBeatOfTheRhythm) {
    struct Case {
        const char* name;
        Info candidate;
        bool confirmed;
    };
    // Confirmed: 100 (excursion 0.4, ascent 0.6) and 200 (0.3, 0.5): next beat 300 +- 50.
    const Case cases[] = {
        {"on the beat", {300, 0.3, 0.5, 0.5}, true},
        {"50 early", {250, 0.3, 0.5, 0.5}, true},
        {"51 late", {351, 0.3, 0.5, 0.5}, false},
        {"excursion at half the smallest", {300, 0.15, 0.5, 0.5}, true},
        {"excursion under half the smallest", {300, 0.149, 0.5, 0.5}, false},
        {"ascent at 0.3 of the slowest", {300, 0.3, 0.15, 0.5}, true},
        {"ascent under 0.3 of the slowest", {300, 0.3, 0.149, 0.5}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted s(10);
        const Info first{100, 0.4, 0.6, 0.6};
        const Info second{200, 0.3, 0.5, 0.5};
        s.batchOf(260, {first, second});  // 100 at once
        s.batchOf(285, {first, second});  // 200 seen before
        ASSERT_EQ(s.d.displayCount, 2);
        EXPECT_EQ(s.d.expectedNextPosition(), 300);
        EXPECT_EQ(s.batchOf(400, {first, second, c.candidate}), c.confirmed ? 3 : 2);
    }

    // Without a target the rhythm confirms nothing.
    Scripted plain;
    plain.d.recordConfirmedRep(100, 0.4, 0.6, 0.6);
    plain.d.recordConfirmedRep(200, 0.3, 0.5, 0.5);
    EXPECT_EQ(plain.batch(500, {300, 450}), 0);
}

TEST(IncrementalBatchRules, RhythmStatistics) {
    IncrementalBatchDetector d("squat", std::nullopt, std::nullopt);
    EXPECT_FALSE(d.medianConfirmedInterval());
    EXPECT_FALSE(d.minConfirmedExcursion());
    EXPECT_FALSE(d.expectedNextPosition());
    EXPECT_TRUE(d.isPlausible(0.0, 0.0));  // nothing to compare with
    d.recordConfirmedRep(150, 0.3, 0.0, 0.4);
    EXPECT_FALSE(d.medianConfirmedInterval());
    EXPECT_FALSE(d.expectedNextPosition());
    d.recordConfirmedRep(0, 0.2, -0.1, 0.4);
    d.recordConfirmedRep(50, 0.5, 0.0, 0.4);
    d.recordConfirmedRep(175, 9.0, 9.0, 9.0);  // within 25 of 150: ignored
    ASSERT_EQ(d.confirmedRepData.size(), 3u);
    // Intervals 1.0 s and 2.0 s: the upper middle.
    EXPECT_EQ(d.medianConfirmedInterval(), 2.0);
    EXPECT_EQ(d.minConfirmedExcursion(), 0.2);
    EXPECT_EQ(d.expectedNextPosition(), 250);
    // No positive ascent velocity among the confirmed: only the excursion is tested.
    EXPECT_TRUE(d.isPlausible(0.1, 0.0));
    EXPECT_FALSE(d.isPlausible(0.099, 5.0));
    d.recordConfirmedRep(400, 0.3, 0.8, 0.4);
    // The slowest positive ascent is now 0.8: under 0.3 of it is implausible.
    EXPECT_FALSE(d.isPlausible(0.3, 0.23));
    EXPECT_TRUE(d.isPlausible(0.3, 0.25));
}

// A repetition is recorded unless one already is within 25 samples on either side, whatever
// the order the recorded ones came in; a list the owner emptied takes every position again.
TEST(IncrementalBatchRules, ConfirmedRepsStandMoreThanAMatchApart) {
    struct Case {
        int64_t position;
        bool recorded;
    };
    for (const Case c : {Case{75, false}, Case{74, true}, Case{125, false}, Case{126, true}, Case{275, false},
                         Case{274, true}, Case{325, false}, Case{326, true}, Case{200, true}, Case{300, false}}) {
        IncrementalBatchDetector d("deadlift", std::nullopt, std::nullopt);
        d.recordConfirmedRep(300, 0.3, 0.5, 0.5);
        d.recordConfirmedRep(100, 0.3, 0.5, 0.5);
        d.recordConfirmedRep(c.position, 0.3, 0.5, 0.5);
        EXPECT_EQ(d.confirmedRepData.size(), c.recorded ? 3u : 2u) << c.position;
    }
    IncrementalBatchDetector d("deadlift", std::nullopt, std::nullopt);
    d.recordConfirmedRep(100, 0.3, 0.5, 0.5);
    d.recordConfirmedRep(200, 0.3, 0.5, 0.5);
    d.confirmedRepData.clear();
    d.recordConfirmedRep(110, 0.3, 0.5, 0.5);
    d.recordConfirmedRep(190, 0.3, 0.5, 0.5);
    ASSERT_EQ(d.confirmedRepData.size(), 2u);
    EXPECT_EQ(d.confirmedRepData[1].position, 190);
}

// The owner may end the set from inside an announcement (a target reached): the flush it runs
// there finishes the announcing, and every value still comes once, in order.
TEST(IncrementalBatchRules, FlushFromInsideAnAnnouncement) {
    Scripted s;
    s.batch(400, {50, 150, 250, 350});
    s.flushResult = {6, {}};
    std::vector<int64_t> values;
    int64_t flushedAt = -1;
    s.d.onRepDetected = [&](int64_t n) {
        values.push_back(n);
        if (n == 2) flushedAt = s.d.flush();
    };
    s.batch(425, {50, 150, 250, 350});
    EXPECT_EQ(flushedAt, 6);
    EXPECT_EQ(values, oneTo(6));
    EXPECT_EQ(s.d.displayCount, 6);
    EXPECT_EQ(s.flushReplays, 1);
}
