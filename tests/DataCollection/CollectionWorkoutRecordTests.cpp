// Records belong to their collection workout, and a watch set's recording and verdict come
// from the watch alone.

#include <optional>
#include <string>
#include <vector>

#include "CollectionTestSupport.hpp"

namespace orvex::collectiontest {
namespace {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// What the motion processor does when it arms the next set.
void armNextSet(DataCollectionManager& dc) {
    dc.runEarlyRestAnalysis();
    std::lock_guard<RecursiveLock> guard(dc.lock);
    if (dc.recorder) dc.recorder->reset();
}

TEST_F(CollectionTest, AWatchSetGoesUpOnceWithTheWatchsRecordingAndVerdict) {
    enable(false);
    dc->startWorkout("squat", "apple_watch");
    const std::string uuid = uuidOfOpenWorkout();
    feedWatch(0.0, 5.0);  // streamed samples in the phone's recorder
    dc->setEnded(8, false, 30.0, std::nullopt);
    feedWatch(5.0, 4.0);
    armNextSet(*dc);
    feedWatch(9.0, 3.0);
    dc->endWorkout();
    EXPECT_TRUE(queued().empty());

    dc->deliverWatchSetCSV(1, bytesOf("watch set 1\n"), "extra2", 2, std::string("squat"), 8);
    const auto q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].description.workoutUUID, uuid);
    EXPECT_EQ(q[0].description.setIndex, 1);
    EXPECT_EQ(q[0].description.restVerdictToken, "extra2");
    EXPECT_EQ(q[0].description.restExtraReps, 2);
    EXPECT_EQ(q[0].csv, "watch set 1\n");
}

TEST_F(CollectionTest, ADeadlineResolvesOnlyTheRecordItWasArmedFor) {
    enable(true);
    dc->startWorkout("squat", "airpods_pro");
    // Discarded, then ended again under its index.
    dc->setEnded(5, false, 10.0, 1);
    dc->discardSet(1);
    dc->setEnded(5, false, std::nullopt, 1);
    // Replaced within the workout: the replacement stands, without the old deadline.
    dc->setEnded(6, false, 5.0, 2);
    dc->setEnded(7, false, std::nullopt, 2);
    env.advanceBy(15.0);
    EXPECT_FALSE(record(1).verdictResolved);
    EXPECT_FALSE(record(2).verdictResolved);
    EXPECT_EQ(record(2).reps, 7);
    EXPECT_TRUE(messagesStartingWith("DataCollection: set 1 user verdict timed out").empty());
    EXPECT_TRUE(messagesStartingWith("DataCollection: set 2 user verdict timed out").empty());
}

TEST_F(CollectionTest, AnEarlierWorkoutsLeftoverDoesNotTakeTheNewSetsRecording) {
    enable(true);
    dc->startWorkout("squat", "airpods_pro");
    dc->setEnded(5, false, std::nullopt, 3);  // nothing recorded: set 3 keeps waiting for a CSV
    env.advanceBy(12.0);
    dc->endWorkout();
    ASSERT_TRUE(pending(3));
    ASSERT_FALSE(record(3).csv.has_value());

    dc->startWorkout("squat", "airpods_pro");
    const std::string uuid = uuidOfOpenWorkout();
    feedAirPods(0.0, 4.0);
    dc->setEnded(4, false, std::nullopt, std::nullopt);  // set 1: its rest cut short by set 2
    feedAirPods(4.0, 2.0);
    armNextSet(*dc);
    feedAirPods(6.0, 3.0);
    dc->setEnded(4, false, std::nullopt, std::nullopt);  // set 2: its full rest window
    feedAirPods(9.0, 5.0);
    env.advanceBy(12.0);
    dc->recordSetReview(1, SetReviewVerdict::accurate());
    dc->recordSetReview(2, SetReviewVerdict::accurate());

    const auto q = queued();
    ASSERT_EQ(q.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(q[i].description.workoutUUID, uuid);
        EXPECT_EQ(q[i].description.setIndex, i + 1);
    }
    EXPECT_EQ(std::count(q[0].csv.begin(), q[0].csv.end(), '\n'), 1 + 300);
    EXPECT_EQ(std::count(q[1].csv.begin(), q[1].csv.end(), '\n'), 1 + 400);
    EXPECT_FALSE(record(3).csv.has_value());
}

TEST_F(CollectionTest, TwoWorkoutsInARowUploadEverySetUnderItsOwnWorkout) {
    enable(true);
    auto runSet = [&](double t0) {
        feedAirPods(t0, 3.0);
        dc->setEnded(5, false, 30.0, std::nullopt);
        feedAirPods(t0 + 3.0, 2.0);
        armNextSet(*dc);
    };
    dc->startWorkout("squat", "airpods_pro");
    const std::string first = uuidOfOpenWorkout();
    runSet(0.0);
    dc->recordSetReview(1, SetReviewVerdict::accurate());
    runSet(5.0);  // its review is still open when the workout ends
    dc->endWorkout();

    dc->startWorkout("squat", "airpods_pro");
    const std::string second = uuidOfOpenWorkout();
    runSet(100.0);
    dc->recordSetReview(1, SetReviewVerdict::accurate());
    env.advanceBy(5.0);
    runSet(105.0);  // ends under index 2 while the first workout's set 2 still waits
    env.advanceBy(26.0);  // past the first workout's deadline for its set 2
    EXPECT_FALSE(record(2).verdictResolved);
    dc->recordSetReview(2, SetReviewVerdict::inaccurate());

    std::vector<std::string> uploads;
    for (const auto& q : queued()) {
        uploads.push_back((q.description.workoutUUID == first ? "first " : q.description.workoutUUID == second ? "second " : "? ") +
                          std::to_string(q.description.setIndex) + " " + q.description.userVerdict);
    }
    std::sort(uploads.begin(), uploads.end());
    EXPECT_EQ(uploads, (std::vector<std::string>{"first 1 ok", "first 2 skip", "second 1 ok", "second 2 wrong"}));
}

TEST_F(CollectionTest, AnUnfinishedLeftoverIsDroppedWithALineNamingBothWorkouts) {
    enable(true);
    dc->startWorkout("squat", "airpods_pro");
    const std::string first = uuidOfOpenWorkout();
    dc->setEnded(5, false, std::nullopt, 1);  // no samples: never gets a CSV
    dc->endWorkout();
    dc->startWorkout("squat", "airpods_pro");
    const std::string second = uuidOfOpenWorkout();
    dc->setEnded(5, false, std::nullopt, std::nullopt);
    EXPECT_TRUE(logged("DataCollection: set 1 of " + first + " dropped unfinished — set 1 of " + second +
                       " ended under its index"));
    EXPECT_EQ(record(1).workoutUUID, second);
    EXPECT_TRUE(queued().empty());
}

}  // namespace
}  // namespace orvex::collectiontest
