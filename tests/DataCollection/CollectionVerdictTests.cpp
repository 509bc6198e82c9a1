// Verdict deadlines, reviews, dismissals and discards, and the labels a ready set goes up with.

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "CollectionTestSupport.hpp"

namespace orvex::collectiontest {
namespace {

// Pending sets are taken through timeouts, reviews, pauses, dismissals and discards, and the
// resulting callbacks, log lines and queued uploads are checked. The fixture opens a workout and
// writes both verdict callbacks into one list, which makes their order visible. Its helper ends a
// set with the CSV and rest verdict already filled in, so resolving the verdict is the last step
// before the set stops being pending and is queued. Deadlines run on the virtual clock, which lets
// a test stop just before expiry and then exactly at it.
class VerdictTest : public CollectionTest {
protected:
    VerdictTest() {
        enable(true);
        dc->startWorkout("squat", "airpods_pro");
        dc->onUserVerdictResolved = [this](int64_t index) { calls.push_back("user " + std::to_string(index)); };
        dc->onAnyVerdictResolved = [this](int64_t index) { calls.push_back("any " + std::to_string(index)); };
    }
    // A set with its CSV and rest verdict already there, waiting only for its verdict.
    void completeSet(int64_t index, RestVerdict rest = RestVerdict::quiet()) {
        // No deadline is given, so no timeout runs until a test arms one. The set must be in
        // pendingSets when this call returns, because at() throws for a missing index.
        dc->setEnded(8, false, std::nullopt, index);
        std::lock_guard<RecursiveLock> guard(dc->lock);
        dc->pendingSets.at(index).csv = "timestamp\n";
        dc->pendingSets.at(index).restVerdict = rest;
    }
    std::vector<std::string> calls;
};

TEST_F(VerdictTest, DeadlineExpiresAsSkipAnyCallbackFirst) {
    completeSet(1);
    dc->armVerdictTimeout(1, 30.0);
    EXPECT_TRUE(logged("DataCollection: set 1 verdict timeout armed (deadline=30.0s)"));
    env.advanceBy(29.9);
    EXPECT_FALSE(record(1).verdictResolved);
    env.advanceBy(0.1);
    EXPECT_TRUE(logged("DataCollection: set 1 user verdict timed out → skip"));
    // A timeout fires the any callback first, whereas a review or a dismissal fires the user
    // callback first.
    EXPECT_EQ(calls, (std::vector<std::string>{"any 1", "user 1"}));
    const auto q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].description.userVerdict, "skip");
}

TEST_F(VerdictTest, ReviewBeforeTheDeadlineCancelsItAndCountsOnce) {
    completeSet(2);
    dc->armVerdictTimeout(2, 10.0);
    env.advanceBy(4.0);
    dc->recordSetReview(2, SetReviewVerdict::actual(9));
    EXPECT_TRUE(logged("DataCollection: recordSetReview set 2 = actual9"));
    dc->recordSetReview(2, SetReviewVerdict::inaccurate());  // resolved already: line only
    dc->recordSetReview(5, SetReviewVerdict::accurate());    // not pending: line only
    EXPECT_TRUE(logged("DataCollection: recordSetReview set 2 = wrong"));
    EXPECT_TRUE(logged("DataCollection: recordSetReview set 5 = ok"));
    // Six of the ten seconds were left at the review, so 30 s more goes well past the old
    // deadline. The single pair of callbacks shows that neither the deadline nor the second review
    // resolved the set again.
    env.advanceBy(30.0);
    EXPECT_EQ(calls, (std::vector<std::string>{"user 2", "any 2"}));
    EXPECT_TRUE(messagesStartingWith("DataCollection: set 2 user verdict timed out").empty());
    const auto q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].description.userVerdict, "actual");
    EXPECT_EQ(q[0].description.userActualReps, 9);
}

TEST_F(VerdictTest, ReviewVerdictsMapToUserVerdicts) {
    const std::vector<std::pair<SetReviewVerdict, std::string>> cases{
        {SetReviewVerdict::actual(12), "actual"}, {SetReviewVerdict::accurate(), "ok"},
        {SetReviewVerdict::inaccurate(), "wrong"}, {SetReviewVerdict::dismissed(), "skip"}};
    int64_t index = 1;
    for (const auto& [review, token] : cases) {
        completeSet(index);
        dc->recordSetReview(index, review);
        ++index;
    }
    const auto q = queued();
    ASSERT_EQ(q.size(), cases.size());
    // Uploads are queued in the order the sets were resolved, so upload i belongs to case i. A
    // dismissed sheet gives the same skip token as a timeout.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(q[i].description.userVerdict, cases[i].second);
    EXPECT_TRUE(logged("DataCollection: recordSetReview set 4 = skip"));
}

TEST_F(VerdictTest, PauseKeepsTheRemainderAndReArmingResumesIt) {
    completeSet(1);
    dc->armVerdictTimeout(1, 30.0);
    // Of the 30 s, 12.5 have run, which leaves 30 − 12.5 = 17.5 s to keep.
    env.advanceBy(12.5);
    dc->pauseVerdictTimeout(1);
    EXPECT_TRUE(logged("DataCollection: set 1 verdict timeout paused (remaining=17.5s)"));
    env.advanceBy(5.0);
    dc->pauseVerdictTimeout(1);  // not running: the first remainder stays
    EXPECT_EQ(record(1).pausedRemaining, 17.5);
    EXPECT_FALSE(record(1).verdictDeadline.has_value());
    // This is far beyond the remainder, so a timer left running by the pause would have resolved
    // the set.
    env.advanceBy(100.0);
    EXPECT_FALSE(record(1).verdictResolved);
    // Re-arming with the saved remainder clears it and starts a new deadline: the set is open
    // after 17.4 s and gone at 17.5 s.
    dc->armVerdictTimeout(1, *record(1).pausedRemaining);
    EXPECT_FALSE(record(1).pausedRemaining.has_value());
    env.advanceBy(17.4);
    EXPECT_FALSE(record(1).verdictResolved);
    env.advanceBy(0.1);
    EXPECT_FALSE(pending(1));

    // Pausing a set that was never armed, or is resolved, does nothing.
    completeSet(2);
    dc->pauseVerdictTimeout(2);
    dc->pauseVerdictTimeout(9);
    EXPECT_TRUE(messagesStartingWith("DataCollection: set 2 verdict timeout paused").empty());
}

TEST_F(VerdictTest, ArmingAgainReplacesTheDeadlineAndZeroOrBadSecondsExpireAtOnce) {
    completeSet(1);
    dc->armVerdictTimeout(1, 5.0);
    dc->armVerdictTimeout(1, 20.0);
    // The first deadline of 5 s is long past by now, so the set is still pending only because the
    // second call replaced it.
    env.advanceBy(19.0);
    EXPECT_TRUE(pending(1));
    env.advanceBy(1.0);
    EXPECT_FALSE(pending(1));
    EXPECT_EQ(calls.size(), 2u);  // one resolution

    // The clock is not advanced here; draining the queue is enough for these values to expire.
    // Index 2 can be reused because each pass hands its set off before the next begins.
    for (double seconds : {0.0, -3.0, static_cast<double>(NAN)}) {
        completeSet(2);
        dc->armVerdictTimeout(2, seconds);
        env.runUntilIdle();
        EXPECT_FALSE(pending(2)) << seconds;
    }
    // The odd ending is the formatted NaN followed by the unit s.
    EXPECT_TRUE(logged("DataCollection: set 2 verdict timeout armed (deadline=nans)"));
    // A set that is not pending: the new task goes, nothing is logged.
    lines.clear();
    dc->armVerdictTimeout(7, 1.0);
    env.advanceBy(2.0);
    EXPECT_TRUE(messages().empty());
}

TEST_F(VerdictTest, DismissalResolvesOpenSetsInAscendingOrder) {
    dc->dismissPendingVerdicts("skipRest");
    EXPECT_TRUE(messages().size() == 1);  // only the started line
    // The sets end in the order 3, 1, 2, so ascending dismissals cannot come from insertion order.
    // Set 2 is reviewed and leaves first, which leaves 1 and 3 to dismiss.
    completeSet(3);
    completeSet(1);
    completeSet(2);
    dc->recordSetReview(2, SetReviewVerdict::accurate());
    env.runUntilIdle();
    calls.clear();
    dc->dismissPendingVerdicts("skipRest");
    EXPECT_EQ(messagesStartingWith("DataCollection: dismissing"),
              (std::vector<std::string>{"DataCollection: dismissing pending verdict for set 1 (skipRest)",
                                        "DataCollection: dismissing pending verdict for set 3 (skipRest)"}));
    env.runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"user 1", "any 1", "user 3", "any 3"}));
    // Dismissed sets are still uploaded, so they join the reviewed one in the queue.
    EXPECT_EQ(queued().size(), 3u);
}

TEST_F(VerdictTest, DiscardRemovesWithoutUploadOrCallback) {
    completeSet(1);
    dc->armVerdictTimeout(1, 5.0);
    dc->discardSet(1);
    dc->discardSet(4);
    EXPECT_EQ(messagesStartingWith("DataCollection: discarded"),
              std::vector<std::string>{"DataCollection: discarded pending set 1"});
    // The wait passes the 5 s deadline armed before the discard, so a surviving timer would show
    // up as a callback.
    env.advanceBy(10.0);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(queued().empty());
}

TEST_F(VerdictTest, AResolvedSetWaitsForItsRestDataThenGoesWithItsLabels) {
    dc->setEnded(6, true, std::nullopt, 4);
    {
        std::lock_guard<RecursiveLock> guard(dc->lock);
        dc->pendingSets.at(4).csv = "timestamp\n";  // the ended-early job has not run yet
    }
    // A set is handed off once its CSV, rest verdict and user verdict are all there, whichever
    // comes last. Here the rest verdict is still missing, so the review alone leaves the set
    // pending.
    dc->recordSetReview(4, SetReviewVerdict::accurate());
    EXPECT_TRUE(pending(4));
    env.runUntilIdle();  // the job adds the rest verdict and hands the set off
    EXPECT_FALSE(pending(4));

    const std::vector<std::pair<RestVerdict, std::pair<std::string, int64_t>>> rests{
        {RestVerdict::extra(3), {"extra3", 3}}, {RestVerdict::mixed(), {"mixed", 0}}, {RestVerdict::none(), {"none", 0}}};
    int64_t index = 10;
    for (const auto& [rest, expected] : rests) {
        // The post-increment passes the current index and then moves on, so index - 1 below names
        // the same set: 10, 11 and 12 in turn.
        completeSet(index++, rest);
        dc->recordSetReview(index - 1, SetReviewVerdict::dismissed());
    }
    const auto q = queued();
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(q[0].description.setIndex, 4);
    EXPECT_EQ(q[0].description.setEndedEarly, true);
    for (std::size_t i = 0; i < rests.size(); ++i) {
        // Upload 0 is set 4, so rest case i sits at i + 1. The extra verdict puts its count in
        // both labels, extra3 and 3, while mixed and none report 0.
        EXPECT_EQ(q[i + 1].description.restVerdictToken, rests[i].second.first);
        EXPECT_EQ(q[i + 1].description.restExtraReps, rests[i].second.second);
    }
}

TEST(UnresolvedPendingSetsTest, KeepsOpenEntriesUnchanged) {
    std::map<int64_t, DataCollectionManager::PendingSet> sets;
    // The resolved flag alone drops set 1. Set 5 is paused but unresolved, so it counts as open
    // and keeps its remainder.
    sets[1].verdictResolved = true;
    sets[2].reps = 7;
    sets[5].pausedRemaining = 3.0;
    const auto open = DataCollectionManager::unresolvedPendingSets(sets);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open.at(2).reps, 7);
    EXPECT_EQ(open.at(5).pausedRemaining, 3.0);
}

}  // namespace
}  // namespace orvex::collectiontest
