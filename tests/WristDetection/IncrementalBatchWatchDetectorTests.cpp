#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/WristDetection/IncrementalBatchWatchDetector.hpp"

using namespace orvex;

namespace {

using Analysis = IncrementalBatchWatchDetector::BatchAnalysis;

RepCandidate rep(int64_t trough, int64_t peak, double amp = 0.4,
                 std::optional<int64_t> top = std::nullopt) {
    RepCandidate c;
    c.troughIdx = trough;
    c.peakIdx = peak;
    c.descentAmp = amp;
    c.ascentAmp = amp;
    c.descentVel = 0.2;
    c.ascentVel = 0.2;
    c.topIdx = top;
    return c;
}

// Each candidate is found from its peak plus `lag` on, before and after the flush alike.
std::function<Analysis(int64_t, bool)> findsAfter(std::vector<RepCandidate> reps, int64_t lag) {
    return [reps, lag](int64_t n, bool) {
        Analysis a;
        for (const auto& c : reps) {
            if (c.peakIdx + lag <= n) a.candidates.push_back(c);
        }
        a.beforeFlush = a.candidates;
        a.repCount = static_cast<int64_t>(a.candidates.size());
        return a;
    };
}

struct Announcement {
    int64_t count;
    int64_t atSample;
    bool operator==(const Announcement&) const = default;
};

struct Harness {
    std::function<Analysis(int64_t n, bool final)> script;
    std::vector<int64_t> analysedAt;  // row counts of the provisional analyses
    int64_t finalAnalyses = 0;
    std::vector<Announcement> calls;
    std::unique_ptr<IncrementalBatchWatchDetector> d;

    Harness(std::optional<std::string> type, RepGoal goal,
            std::function<Analysis(int64_t, bool)> s)
        : script(std::move(s)) {
        d = std::make_unique<IncrementalBatchWatchDetector>(
            std::move(type), goal,
            [this](const std::vector<WristSample>& rows, bool final) {
                const auto n = static_cast<int64_t>(rows.size());
                if (final) {
                    ++finalAnalyses;
                } else {
                    analysedAt.push_back(n);
                }
                return script(n, final);
            });
        d->onRepDetected = [this](int64_t n) { calls.push_back({n, d->nSamples()}); };
    }
    void feedTo(int64_t n) {
        while (d->nSamples() < n) d->processSample(WristSample{});
    }
    int64_t announcedAt(int64_t count) const {
        for (const auto& c : calls) {
            if (c.count == count) return c.atSample;
        }
        return -1;
    }
};

}  // namespace

TEST(IncrementalBatchWatchDetector, NothingHappensBelowFiftySamples) {
    Harness h("squat", RepGoal::fixed(5), findsAfter({rep(5, 20)}, 0));
    h.feedTo(49);
    EXPECT_TRUE(h.analysedAt.empty());
    EXPECT_EQ(h.d->displayCount(), 0);
    h.feedTo(70);
    EXPECT_EQ(h.analysedAt, (std::vector<int64_t>{50, 60, 70}));
}

TEST(IncrementalBatchWatchDetector, FirstRepetitionOfAHintedGoalIsAnnouncedAtOnce) {
    for (const RepGoal& goal : {RepGoal::fixed(10), RepGoal::range(8, 10)}) {
        // Found at 160, only 60 samples after its start: announced in that batch.
        Harness h("squat", goal, findsAfter({rep(100, 150, 0.4, 155)}, 10));
        h.feedTo(300);
        EXPECT_EQ(h.calls, (std::vector<Announcement>{{1, 160}}));
        EXPECT_EQ(h.d->confirmedPositions(), (std::set<int64_t>{100}));
        EXPECT_EQ(h.d->confirmedTops(), (std::set<int64_t>{155}));
        EXPECT_EQ(h.d->emitSample().at(100), 160);
    }
    // Open goal and none: the first repetition waits like the others.
    for (const RepGoal& goal : {RepGoal::open(), RepGoal::none()}) {
        Harness h("squat", goal, findsAfter({rep(100, 150, 0.4, 155)}, 10));
        h.feedTo(300);
        EXPECT_TRUE(h.calls.empty());
    }
}

TEST(IncrementalBatchWatchDetector, FirstRepetitionComesFromThePreFlushListWhenItIsDeepEnough) {
    // Before the flush the set shows a swing at 100, after it only the one at 300.
    for (double amp : {0.2, 0.1}) {
        Harness h(std::nullopt, RepGoal::fixed(10), [amp](int64_t n, bool) {
            Analysis a;
            if (n >= 400) {
                a.beforeFlush = {rep(100, 150, amp)};
                a.candidates = {rep(300, 350)};
            }
            return a;
        });
        h.feedTo(400);
        EXPECT_EQ(h.d->displayCount(), 1);
        const int64_t expected = amp >= 0.15 ? 100 : 300;
        EXPECT_EQ(h.d->confirmedPositions(), (std::set<int64_t>{expected})) << amp;
    }
}

TEST(IncrementalBatchWatchDetector, SquatFilterKeepsYoungTopLessAndNoAscentSwingsOut) {
    RepCandidate noAscent = rep(300, 350, 0.4, 360);
    noAscent.noAscent = true;
    // A top-less swing counts only 75 samples after its peak.
    Harness h("squat", RepGoal::fixed(10), findsAfter({rep(100, 150), noAscent}, 0));
    h.feedTo(220);
    EXPECT_TRUE(h.calls.empty());
    h.feedTo(700);
    EXPECT_EQ(h.announcedAt(1), 230);
    EXPECT_EQ(h.d->confirmedPositions(), (std::set<int64_t>{100}));

    // Without the squat type the same swings pass.
    Harness other("lunge", RepGoal::fixed(10), findsAfter({rep(100, 150), noAscent}, 0));
    other.feedTo(700);
    EXPECT_EQ(other.announcedAt(1), 150);
    EXPECT_EQ(other.d->displayCount(), 2);
}

TEST(IncrementalBatchWatchDetector, OpenGoalsNeedAnUnbrokenRunOfMultiRepBatches) {
    // From 250 on two repetitions are found; the first (settled from 280) confirms once that has
    // lasted 100 samples.
    const std::vector<RepCandidate> reps{rep(100, 150), rep(200, 240)};
    Harness steady(std::nullopt, RepGoal::none(), findsAfter(reps, 10));
    steady.feedTo(600);
    EXPECT_EQ(steady.announcedAt(1), 350);
    EXPECT_EQ(steady.announcedAt(2), 350);

    // A batch at 300 that sees a single repetition breaks the run; it restarts at 310.
    Harness broken(std::nullopt, RepGoal::open(), [&](int64_t n, bool final) {
        Analysis a = findsAfter(reps, 10)(n, final);
        if (n == 300) a.candidates.resize(1);
        return a;
    });
    broken.feedTo(350);
    EXPECT_EQ(broken.d->multiStreakStart(), std::optional<int64_t>{310});
    broken.feedTo(600);
    EXPECT_EQ(broken.announcedAt(1), 410);
}

TEST(IncrementalBatchWatchDetector, CadenceConfirmsTheNextRepetitionEarly) {
    // 100 and 200 confirm by age; 300 lies one median interval (2 s) on and confirms as soon
    // as it is found, 400 likewise. 440 is off by more than half a period and waits until it
    // is 100 samples old.
    const std::vector<RepCandidate> reps{rep(100, 140), rep(200, 240), rep(300, 340),
                                         rep(400, 440), rep(440, 470)};
    Harness h(std::nullopt, RepGoal::range(3, 8), findsAfter(reps, 0));
    h.feedTo(800);
    EXPECT_EQ(h.announcedAt(1), 140);  // first-repetition path
    EXPECT_EQ(h.announcedAt(2), 300);  // age: 100 samples old
    EXPECT_EQ(h.announcedAt(3), 340);
    EXPECT_EQ(h.announcedAt(4), 440);
    EXPECT_EQ(h.announcedAt(5), 540);
}

TEST(IncrementalBatchWatchDetector, RepetitionNearAConfirmedOneOrItsTopIsNeverConfirmedAgain) {
    // The re-runs move the first repetition by 20 samples; a swing whose top lies within 25
    // samples of a confirmed top is the same squat seen twice.
    Harness h(std::nullopt, RepGoal::fixed(10), [](int64_t n, bool) {
        Analysis a;
        if (n >= 200) a.candidates.push_back(rep(n >= 300 ? 120 : 100, 150, 0.4, 160));
        if (n >= 400) a.candidates.push_back(rep(200, 260, 0.4, 180));
        a.beforeFlush = a.candidates;
        return a;
    });
    h.feedTo(900);
    EXPECT_EQ(h.d->confirmedPositions(), (std::set<int64_t>{100}));
    EXPECT_EQ(h.d->displayCount(), 1);
}

TEST(IncrementalBatchWatchDetector, DeadliftsAreHeldOneRepetitionLength) {
    // Fixed goal: the first swing is recorded at once but counted only 200 samples after its
    // start; later ones one median interval (here 150) after theirs.
    Harness h("deadlift", RepGoal::fixed(10),
              findsAfter({rep(100, 150), rep(250, 300), rep(400, 450)}, 0));
    h.feedTo(160);
    EXPECT_EQ(h.d->confirmedRepData().size(), 1u);
    EXPECT_TRUE(h.calls.empty());
    h.feedTo(900);
    EXPECT_EQ(h.calls, (std::vector<Announcement>{{1, 300}, {2, 400}, {3, 550}}));

    // A squat set with the same goal announces the first swing as soon as it shows.
    Harness squat(std::nullopt, RepGoal::fixed(10),
                  findsAfter({rep(100, 150), rep(250, 300), rep(400, 450)}, 0));
    squat.feedTo(160);
    EXPECT_EQ(squat.calls, (std::vector<Announcement>{{1, 150}}));
}

TEST(IncrementalBatchWatchDetector, CountLimitStopsLiveBatchesAndTheFlushRaisesOnlyUpward) {
    std::vector<RepCandidate> reps;
    for (int64_t k = 0; k < 8; ++k) reps.push_back(rep(100 + 100 * k, 140 + 100 * k));
    for (int64_t finalCount : {7, 3}) {
        Harness h(std::nullopt, RepGoal::fixed(5), [&](int64_t n, bool final) {
            Analysis a = findsAfter(reps, 0)(n, final);
            if (final) a.repCount = finalCount;
            return a;
        });
        h.feedTo(1200);
        EXPECT_EQ(h.d->displayCount(), 5);
        const int64_t lastBatch = h.analysedAt.back();
        EXPECT_EQ(lastBatch, h.announcedAt(5));  // no live work after the fifth
        EXPECT_EQ(h.d->flush(), finalCount);
        EXPECT_EQ(h.d->repCount(), finalCount);
        EXPECT_EQ(h.d->displayCount(), std::max<int64_t>(5, finalCount));
        ASSERT_EQ(h.calls.size(), static_cast<size_t>(h.d->displayCount()));
        for (size_t k = 0; k < h.calls.size(); ++k) {
            EXPECT_EQ(h.calls[k].count, static_cast<int64_t>(k + 1));
        }
        // A second flush analyses nothing and announces nothing.
        EXPECT_EQ(h.d->flush(), finalCount);
        EXPECT_EQ(h.finalAnalyses, 1);
        EXPECT_EQ(h.calls.size(), static_cast<size_t>(h.d->displayCount()));
    }
}

TEST(IncrementalBatchWatchDetector, FlushStampsUnannouncedRepetitionsAndSamplesStillCountAfterIt) {
    Harness h(std::nullopt, RepGoal::none(), [](int64_t n, bool final) {
        Analysis a;
        if (final) {
            a.candidates = {rep(100, 140), rep(200, 240)};
            a.repCount = 2;
        } else if (n >= 700) {
            a.candidates = {rep(100, 140), rep(200, 240), rep(300, 340)};
        }
        return a;
    });
    h.feedTo(120);
    EXPECT_EQ(h.d->flush(), 2);
    EXPECT_EQ(h.calls, (std::vector<Announcement>{{1, 120}, {2, 120}}));
    EXPECT_EQ(h.d->emitSample().at(100), 120);
    EXPECT_EQ(h.d->emitSample().at(200), 120);
    EXPECT_TRUE(h.d->flushed());
    // Batches go on after the flush; the displayed count may rise, repCount stays.
    h.feedTo(900);
    EXPECT_EQ(h.d->displayCount(), 3);
    EXPECT_EQ(h.d->repCount(), 2);
}

TEST(IncrementalBatchWatchDetector, FlushFromInsideTheCallbackKeepsTheStepsInOrder) {
    // The first repetition shows at 300; the next batch confirms two more at once (1 → 3), and
    // the owner flushes at step 2, whose final analysis finds 6.
    Harness h(std::nullopt, RepGoal::fixed(10), [](int64_t n, bool final) {
        Analysis a;
        if (n >= 300) a.candidates = {rep(0, 10, 0.4, 12), rep(50, 60, 0.4, 62), rep(100, 110, 0.4, 112)};
        a.beforeFlush = a.candidates;
        a.repCount = final ? 6 : static_cast<int64_t>(a.candidates.size());
        return a;
    });
    std::vector<int64_t> seen;
    h.d->onRepDetected = [&](int64_t n) {
        seen.push_back(n);
        if (n == 2) h.d->flush();
    };
    h.feedTo(310);
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(h.d->displayCount(), 6);
}
