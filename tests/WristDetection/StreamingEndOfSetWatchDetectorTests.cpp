#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "OrvexCore/WristDetection/StreamingEndOfSetWatchDetector.hpp"

using namespace orvex;

namespace {

// What the scripted inner detector reports after seeing n samples.
struct Report {
    std::vector<int64_t> reported;
    std::vector<int64_t> completed;
    std::optional<int64_t> count;  // repCount; the number reported when absent
};
using Script = std::function<Report(int64_t n)>;

class ScriptedDetector final : public EndOfSetWatchDetector {
public:
    explicit ScriptedDetector(Script script) : script_(std::move(script)) {}

    using EndOfSetWatchDetector::processSample;
    void processSample(double accelX, double accelY, double accelZ, double rotX, double rotY,
                       double rotZ, double gravX, double gravY, double gravZ, double pitch,
                       double roll, double yaw, std::optional<double> quatW,
                       std::optional<double> quatX, std::optional<double> quatY,
                       std::optional<double> quatZ) override {
        rows.push_back(WristSample{accelX, accelY, accelZ, rotX, rotY, rotZ, gravX, gravY, gravZ,
                                   pitch, roll, yaw, quatW, quatX, quatY, quatZ});
    }
    int64_t flush() override {
        if (!flushed_) {
            report_ = script_(static_cast<int64_t>(rows.size()));
            flushed_ = true;
        }
        return repCount();
    }
    int64_t repCount() const override {
        if (!flushed_) return 0;
        return report_.count.value_or(static_cast<int64_t>(report_.reported.size()));
    }
    std::vector<int64_t> repSamples() const override { return report_.reported; }
    std::vector<int64_t> completedSamples() const override { return report_.completed; }

    std::vector<WristSample> rows;

private:
    Script script_;
    Report report_;
    bool flushed_ = false;
};

struct Announcement {
    int64_t count;
    int64_t atSample;
    bool operator==(const Announcement&) const = default;
};

// A wrapper around a scripted inner detector, fed still samples up to a given count.
struct Harness {
    Script script;
    int64_t builds = 0;
    std::vector<std::optional<int64_t>> limits;
    std::shared_ptr<ScriptedDetector> lastInner;
    std::vector<Announcement> calls;
    std::shared_ptr<StreamingEndOfSetWatchDetector> wrapper;

    Harness(Script s, std::optional<int64_t> expectedReps, bool fastTrack) : script(std::move(s)) {
        wrapper = std::make_shared<StreamingEndOfSetWatchDetector>(
            [this](std::optional<int64_t> limit) {
                ++builds;
                limits.push_back(limit);
                lastInner = std::make_shared<ScriptedDetector>(script);
                return lastInner;
            },
            expectedReps, fastTrack);
        wrapper->onRepDetected = [this](int64_t n) { calls.push_back({n, wrapper->nSamples()}); };
    }

    void feedTo(int64_t n) {
        while (wrapper->nSamples() < n) wrapper->processSample(WristSample{});
    }
    // The sample count at which `count` was announced, or -1.
    int64_t announcedAt(int64_t count) const {
        for (const auto& c : calls) {
            if (c.count == count) return c.atSample;
        }
        return -1;
    }
};

// Each index is reported (and complete) from `lag` samples after it on.
Script reportsAfter(std::vector<int64_t> indices, int64_t lag) {
    return [indices, lag](int64_t n) {
        Report r;
        for (int64_t s : indices) {
            if (s + lag <= n) r.reported.push_back(s);
        }
        r.completed = r.reported;
        return r;
    };
}

}  // namespace

TEST(StreamingEndOfSetWatchDetector, NoBatchBelowFiftySamplesButFlushAnalysesThem) {
    Harness h([](int64_t n) { return Report{{10, 30}, {10, 30}, n == 49 ? 2 : -1}; },
              std::nullopt, true);
    h.feedTo(49);
    EXPECT_EQ(h.builds, 0);
    EXPECT_EQ(h.wrapper->displayCount(), 0);
    EXPECT_EQ(h.wrapper->flush(), 2);
    EXPECT_EQ(h.builds, 1);
    EXPECT_EQ(h.lastInner->rows.size(), 49u);
    EXPECT_EQ(h.calls, (std::vector<Announcement>{{1, 49}, {2, 49}}));
    EXPECT_EQ(h.wrapper->repCount(), 2);
}

TEST(StreamingEndOfSetWatchDetector, BatchesEveryTenSamplesReplayingEverySampleUnchanged) {
    Harness h([](int64_t) { return Report{}; }, std::nullopt, true);
    WristSample s{0.1, 0.2, 0.3, 1.1, 1.2, 1.3, -0.5, 0.5, -0.7, 0.4, -0.3, 2.0, 0.9, 0.1,
                  std::nullopt, 0.2};
    for (int i = 0; i < 60; ++i) {
        s.accelX = i;
        h.wrapper->processSample(s);
    }
    EXPECT_EQ(h.builds, 2);  // at 50 and at 60
    ASSERT_EQ(h.lastInner->rows.size(), 60u);
    EXPECT_EQ(h.lastInner->rows.back(), s);
    EXPECT_EQ(h.lastInner->rows[7].accelX, 7.0);
    EXPECT_EQ(h.limits.back(), std::nullopt);
}

TEST(StreamingEndOfSetWatchDetector, ConfirmsOnlyOldSettledCompletedRepetitions) {
    // Index 500 reported from 510 on: 60 samples old at 560, old enough at 600.
    Harness old(reportsAfter({500}, 10), std::nullopt, false);
    old.feedTo(590);
    EXPECT_EQ(old.wrapper->displayCount(), 0);
    old.feedTo(650);
    EXPECT_EQ(old.announcedAt(1), 600);
    EXPECT_EQ(old.wrapper->firstSeen().at(500), 510);

    // First reported at 590: old enough at 600 but settled only more than 24 samples later.
    Harness late(reportsAfter({500}, 90), std::nullopt, false);
    late.feedTo(700);
    EXPECT_EQ(late.announcedAt(1), 620);

    // Reported but never complete: never confirmed.
    Harness incomplete([](int64_t n) { return n >= 510 ? Report{{500}, {}, std::nullopt} : Report{}; },
                       std::nullopt, false);
    incomplete.feedTo(900);
    EXPECT_TRUE(incomplete.calls.empty());
    EXPECT_TRUE(incomplete.wrapper->confirmed().empty());
}

TEST(StreamingEndOfSetWatchDetector, NearbyIndicesShareOneRepetition) {
    // Two reports 20 samples apart: one firstSeen entry, and once one of them is confirmed the
    // other never is.
    Harness h(reportsAfter({500, 520}, 10), std::nullopt, false);
    h.feedTo(900);
    EXPECT_EQ(h.wrapper->firstSeen().size(), 1u);
    EXPECT_EQ(h.wrapper->confirmed(), std::vector<int64_t>{500});
    EXPECT_EQ(h.wrapper->displayCount(), 1);
}

TEST(StreamingEndOfSetWatchDetector, CadenceFastTrackConfirmsTheNextRepetitionAtOnce) {
    // 100 and 200 confirm by age (at 200 and 300); 300, reported from 320, lies one median
    // interval after the last and confirms at once with the fast track.
    Harness fast(reportsAfter({100, 200, 300}, 20), std::nullopt, true);
    Harness slow(reportsAfter({100, 200, 300}, 20), std::nullopt, false);
    fast.feedTo(500);
    slow.feedTo(500);
    EXPECT_EQ(fast.calls, (std::vector<Announcement>{{1, 200}, {2, 300}, {3, 320}}));
    EXPECT_EQ(slow.calls, (std::vector<Announcement>{{1, 200}, {2, 300}, {3, 400}}));

    // Off the cadence by more than half a period: the age rule applies again.
    Harness off(reportsAfter({100, 200, 360}, 20), std::nullopt, true);
    off.feedTo(500);
    EXPECT_EQ(off.announcedAt(3), 460);
}

TEST(StreamingEndOfSetWatchDetector, CountFollowsTheSmallerOfConfirmedAndReported) {
    // 100 and 200 are confirmed; then the re-runs lose 200 for a while. The count never falls,
    // and does not rise again until the re-runs report enough repetitions.
    Harness h(
        [](int64_t n) {
            if (n >= 400 && n < 600) return Report{{100, 400}, {100}, std::nullopt};
            return reportsAfter({100, 200, 400}, 20)(n);
        },
        std::nullopt, false);
    h.feedTo(390);
    EXPECT_EQ(h.wrapper->displayCount(), 2);
    h.feedTo(590);
    EXPECT_EQ(h.wrapper->displayCount(), 2);
    EXPECT_EQ(h.wrapper->confirmed(), (std::vector<int64_t>{100, 200}));
    h.feedTo(700);
    EXPECT_EQ(h.announcedAt(3), 600);
}

TEST(StreamingEndOfSetWatchDetector, CountLimitStopsLiveBatchesButNotTheFlush) {
    const Script many = [](int64_t n) {
        Report r = reportsAfter({100, 200, 300, 400, 500, 600}, 10)(n);
        r.count = static_cast<int64_t>(r.reported.size()) + 1;
        return r;
    };
    Harness h(many, 2, false);
    h.feedTo(450);
    EXPECT_EQ(h.wrapper->displayCount(), 2);
    const int64_t builds = h.builds;
    h.feedTo(800);
    EXPECT_EQ(h.builds, builds);  // no live work once the limit is reached
    EXPECT_EQ(h.wrapper->displayCount(), 2);
    EXPECT_EQ(h.limits.front(), std::optional<int64_t>{2});
    // The flush is not limited: 6 reported, the inner count is 7.
    EXPECT_EQ(h.wrapper->flush(), 7);
    EXPECT_EQ(h.wrapper->displayCount(), 7);
    EXPECT_EQ(h.calls.size(), 7u);
    for (size_t k = 0; k < h.calls.size(); ++k) {
        EXPECT_EQ(h.calls[k].count, static_cast<int64_t>(k + 1));
    }

    // A limit of 0 stops every batch: nothing before the flush.
    Harness zero(many, 0, true);
    zero.feedTo(800);
    EXPECT_EQ(zero.builds, 0);
    EXPECT_TRUE(zero.calls.empty());
    EXPECT_EQ(zero.wrapper->flush(), 7);
    EXPECT_EQ(zero.calls.size(), 7u);
}

TEST(StreamingEndOfSetWatchDetector, SecondFlushChangesNothingAndLaterSamplesStillCount) {
    Harness h(reportsAfter({100, 200, 300, 400}, 10), std::nullopt, false);
    h.feedTo(350);
    EXPECT_EQ(h.wrapper->displayCount(), 2);
    EXPECT_EQ(h.wrapper->flush(), 3);
    EXPECT_EQ(h.calls.size(), 3u);
    const int64_t builds = h.builds;
    EXPECT_EQ(h.wrapper->flush(), 3);
    EXPECT_EQ(h.builds, builds);
    EXPECT_EQ(h.calls.size(), 3u);
    EXPECT_TRUE(h.wrapper->flushed());

    // Samples after the flush are still taken and re-run; repCount stays.
    h.feedTo(600);
    EXPECT_EQ(h.wrapper->displayCount(), 4);
    EXPECT_EQ(h.calls.back(), (Announcement{4, 500}));
    EXPECT_EQ(h.wrapper->repCount(), 3);
}

TEST(StreamingEndOfSetWatchDetector, CallbackInstalledLateGetsOnlyLaterSteps) {
    Harness h(reportsAfter({100, 200, 300}, 10), std::nullopt, false);
    h.wrapper->onRepDetected = nullptr;
    h.feedTo(250);
    EXPECT_EQ(h.wrapper->displayCount(), 1);
    std::vector<int64_t> seen;
    h.wrapper->onRepDetected = [&](int64_t n) { seen.push_back(n); };
    h.feedTo(420);
    EXPECT_EQ(seen, (std::vector<int64_t>{2, 3}));
}

TEST(StreamingEndOfSetWatchDetector, MakerWithoutDetectorCountsNothing) {
    StreamingEndOfSetWatchDetector w([](std::optional<int64_t>) { return nullptr; }, std::nullopt,
                                     true);
    for (int i = 0; i < 200; ++i) w.processSample(WristSample{});
    EXPECT_EQ(w.displayCount(), 0);
    EXPECT_EQ(w.flush(), 0);
}

TEST(StreamingEndOfSetWatchDetector, FlushFromInsideTheCallbackKeepsTheStepsInOrder) {
    // 0 and 30, first reported at 200, settle together at 230 (0 → 2); the owner flushes at the
    // first step, and the flush raises the count to 5.
    Harness h([](int64_t n) { return n >= 200 ? Report{{0, 30}, {0, 30}, 5} : Report{}; },
              std::nullopt, false);
    std::vector<int64_t> seen;
    h.wrapper->onRepDetected = [&](int64_t n) {
        seen.push_back(n);
        if (n == 1) h.wrapper->flush();
    };
    h.feedTo(230);
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(h.wrapper->displayCount(), 5);
}
