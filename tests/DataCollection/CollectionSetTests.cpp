// Collection workouts and sets: gates, numbering, the rest analysis and its early form, and the
// hand-off to the upload queue.

#include <cmath>
#include <optional>
#include <string>

#include "CollectionTestSupport.hpp"

namespace orvex::collectiontest {
namespace {

using Schema = RawSetRecorder::Schema;

TEST_F(CollectionTest, GatesRecordNothingAndLogNothing) {
    struct Case {
        const char* name;
        bool collect;
        bool withDeviceId;
        bool openWorkout;
    };
    for (const Case c : {Case{"collection off", false, true, true}, Case{"no device id", true, false, true},
                         Case{"no open workout", true, true, false}}) {
        {
            // Each round first opens every gate, since the round before left one closed, and the
            // workout can then start normally.
            std::lock_guard<RecursiveLock> guard(dc->lock);
            dc->serverEnabled = true;
            dc->deviceId = "device-1";
        }
        if (c.openWorkout) dc->startWorkout("squat", "airpods_pro");
        {
            // Exactly one gate closes after the workout has opened, so setEnded meets that gate
            // alone.
            std::lock_guard<RecursiveLock> guard(dc->lock);
            dc->serverEnabled = c.collect;
            if (!c.withDeviceId) dc->deviceId.reset();
        }
        // Drops the lines logged while opening the workout; what remains comes from setEnded or
        // later jobs.
        lines.clear();
        dc->setEnded(5, false, 10.0, std::nullopt);
        // Thirty seconds outlast both the 12-second rest window and the 10-second verdict timeout,
        // so a job scheduled by mistake would have run.
        env.advanceBy(30);
        EXPECT_FALSE(pending(1)) << c.name;
        EXPECT_TRUE(messages().empty()) << c.name;
        EXPECT_EQ(dc->activeRecorder(), nullptr) << c.name;
        dc->endWorkout();
    }
    // With collection off a workout does not even open.
    enable(false, false);
    dc->startWorkout("squat", "airpods_pro");
    EXPECT_EQ(uuidOfOpenWorkout(), "");
}

TEST_F(CollectionTest, WorkoutOpensOnceWithItsRecorder) {
    enable(false);
    dc->startWorkout("deadlift", "apple_watch");
    const std::string uuid = uuidOfOpenWorkout();
    ASSERT_EQ(uuid.size(), 36u);
    // Lowers a copy and compares it with the original, which matches just when the uuid is already
    // lower case.
    EXPECT_EQ(uuid, [&] {
        std::string lower = uuid;
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return lower;
    }());
    EXPECT_TRUE(logged("DataCollection started: deadlift/apple_watch workoutUUID=" + uuid));
    EXPECT_EQ(dc->activeRecorder()->schema(), Schema::watch22);
    dc->setEnded(3, false, std::nullopt, std::nullopt);

    // The refused start names another exercise and device, so an unchanged uuid and schema show
    // that nothing was replaced. The log says set 1 because the setEnded above moved the counter.
    dc->startWorkout("squat", "airpods_pro");
    EXPECT_TRUE(logged("DataCollection: startWorkout ignored — already collecting set 1 of " + uuid));
    EXPECT_EQ(uuidOfOpenWorkout(), uuid);
    EXPECT_EQ(dc->activeRecorder()->schema(), Schema::watch22);

    dc->updateExercise("squat");
    dc->endWorkout();
    dc->updateExercise("bicep_curl");  // no open workout: nothing
    dc->startWorkout("squat", "airpods_max");
    EXPECT_EQ(dc->activeRecorder()->schema(), Schema::airpods13);
    // A reopened workout counts its sets from zero again under a new uuid.
    std::lock_guard<RecursiveLock> guard(dc->lock);
    EXPECT_EQ(dc->exercise, "squat");
    EXPECT_EQ(dc->setIndex, 0);
    EXPECT_NE(dc->workoutUUID, uuid);
}

TEST_F(CollectionTest, SetNumberingAndStoredCounts) {
    // With the feedback sheet on, sets wait for a verdict and stay pending, which lets their
    // records be read back below.
    enable(true);
    dc->startWorkout("squat", "airpods_pro");
    // The log shows the count as given, -3, while the record stores 0.
    dc->setEnded(-3, false, std::nullopt, std::nullopt);
    dc->setEnded(4, false, std::nullopt, std::nullopt);
    EXPECT_TRUE(logged("DataCollection: set 1 ended, reps=-3, buffering rest data"));
    EXPECT_EQ(record(1).reps, 0);
    EXPECT_EQ(record(2).reps, 4);
    // The explicit index 1 replaces the first record, so its reps go from 0 to 6 while the counter
    // stays at 2.
    dc->setEnded(6, false, std::nullopt, 1);  // below the counter: used as given
    EXPECT_EQ(record(1).reps, 6);
    dc->setEnded(2, false, std::nullopt, 7);  // above: raises the counter
    // Without an index the counter moves on from the raised 7, giving set 8.
    dc->setEnded(1, false, std::nullopt, std::nullopt);
    EXPECT_TRUE(pending(8));
    EXPECT_EQ(dc->setIndex, 8);
    // The counter does not wrap.
    dc->setEnded(1, false, std::nullopt, INT64_MAX);
    // At the maximum the next set reuses the same number, because adding one would overflow.
    dc->setEnded(1, false, std::nullopt, std::nullopt);
    EXPECT_EQ(dc->setIndex, INT64_MAX);
    EXPECT_TRUE(pending(INT64_MAX));
}

TEST_F(CollectionTest, RestAnalysisTwelveSecondsAfterTheSetThenUpload) {
    enable(false);
    dc->startWorkout("squat", "airpods_max");
    feedAirPods(100.0, 6.0);
    dc->setEnded(5, false, 20.0, std::nullopt);
    // The set's last sample is at 105.98, so the window closes at 117.98. Of these 700 samples the
    // 600 from 106.00 to 117.98 are kept, and the last 100 are cut.
    feedAirPods(106.0, 14.0);  // more than the 12-second rest window
    // 11.9 and then 0.2 seconds put the simulated clock on either side of the 12-second mark.
    env.advanceBy(11.9);
    EXPECT_TRUE(pending(1));
    env.advanceBy(0.2);
    EXPECT_TRUE(logged("RestAnalyzer set 1: quiet (live=5)"));
    EXPECT_FALSE(pending(1));
    const auto q = queued();
    ASSERT_EQ(q.size(), 1u);
    const auto& d = q[0].description;
    EXPECT_EQ(d.workoutUUID, uuidOfOpenWorkout());
    EXPECT_EQ(d.exercise, "squat");
    EXPECT_EQ(d.device, "airpods_max");
    EXPECT_EQ(d.setIndex, 1);
    EXPECT_EQ(d.reps, 5);
    EXPECT_EQ(d.schemaVersion, 1);
    EXPECT_EQ(d.deviceId, "device-1");
    // With the sheet off no answer is awaited: the set goes out as "skip" before the 20-second
    // timeout passed to setEnded is reached.
    EXPECT_EQ(d.userVerdict, "skip");
    EXPECT_EQ(d.restVerdictToken, "quiet");
    EXPECT_EQ(d.restExtraReps, 0);
    EXPECT_EQ(d.setEndedEarly, false);
    EXPECT_EQ(d.sdkVersion, 77);
    // The header, six seconds of set and the samples up to 12 s after its last one.
    EXPECT_EQ(std::count(q[0].csv.begin(), q[0].csv.end(), '\n'), 1 + 300 + 600);
    EXPECT_EQ(q[0].csv.rfind("timestamp,accel_x,", 0), 0u);
}

TEST_F(CollectionTest, NextSetTakesTheRestAtOnceAndTheLaterJobOnlyRetries) {
    enable(false);
    dc->startWorkout("squat", "airpods_pro");
    feedAirPods(0.0, 4.0);
    dc->setEnded(4, false, 10.0, std::nullopt);
    {
        std::lock_guard<RecursiveLock> guard(dc->lock);
        dc->exercise.reset();  // the early analysis then counts as squats
    }
    // The CSV should hold 200 samples of the set and these 150 of rest, 350 rows in all.
    feedAirPods(4.0, 3.0);
    env.advanceBy(3.0);
    dc->runEarlyRestAnalysis();
    EXPECT_TRUE(logged("RestAnalyzer set 1 (early, next-set-start): quiet"));
    ASSERT_EQ(queued().size(), 1u);
    feedAirPods(7.0, 5.0);  // the next set's samples
    // This passes the time of the regular analysis, which must find the CSV already taken: no
    // second upload, and none of the 250 later samples added.
    env.advanceBy(20.0);
    // The colon right after the number matters, since the early line reads "set 1 (early" and must
    // not match.
    EXPECT_TRUE(messagesStartingWith("RestAnalyzer set 1:").empty());
    const auto q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(std::count(q[0].csv.begin(), q[0].csv.end(), '\n'), 1 + 350);

    // Nothing left without a CSV: nothing happens, nothing is logged.
    lines.clear();
    dc->runEarlyRestAnalysis();
    EXPECT_TRUE(messages().empty());
}

TEST_F(CollectionTest, SetEndedEarlyIsTakenAtOnceWithAQuietRest) {
    enable(false);
    dc->startWorkout("squat", "airpods_pro");
    feedAirPods(0.0, 2.0);
    dc->setEnded(2, true, 10.0, std::nullopt);
    EXPECT_TRUE(logged("DataCollection: set 1 ended early — snapshotting immediately, skipping rest analysis"));
    const auto q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].description.restVerdictToken, "quiet");
    EXPECT_EQ(q[0].description.setEndedEarly, true);
    EXPECT_EQ(std::count(q[0].csv.begin(), q[0].csv.end(), '\n'), 1 + 100);
    // The quiet verdict was assigned without analysis, so no analyzer line may appear even after
    // the rest window has passed.
    env.advanceBy(30.0);
    EXPECT_TRUE(messagesStartingWith("RestAnalyzer").empty());
}

TEST_F(CollectionTest, OnlyTheNewestSetTakesTheRecording) {
    enable(false);
    dc->startWorkout("squat", "airpods_pro");
    // Set 2 is the newest when set 1's early job runs, so set 1 gets no CSV and stays.
    dc->setEnded(3, true, std::nullopt, 1);
    // Ending set 2 before the environment runs makes it the newest while set 1's snapshot job is
    // still waiting.
    dc->setEnded(3, false, std::nullopt, 2);
    feedAirPods(0.0, 1.0);
    env.runUntilIdle();
    EXPECT_TRUE(pending(1));
    EXPECT_FALSE(record(1).csv.has_value());
    EXPECT_EQ(record(1).restVerdict, RestVerdict::quiet());
    env.advanceBy(12.0);
    EXPECT_FALSE(pending(2));
    EXPECT_TRUE(pending(1));  // without a CSV an earbud set never becomes ready

    // A recorder with no samples gives no CSV.
    dc->setEnded(1, false, std::nullopt, 3);
    // Set 2's snapshot took the one second of samples and none were fed since, so set 3 has
    // nothing to write.
    env.advanceBy(12.0);
    EXPECT_TRUE(pending(3));
    EXPECT_FALSE(record(3).csv.has_value());
}

TEST_F(CollectionTest, FeedbackSheetWaitsWithOrWithoutADeadline) {
    enable(true);
    dc->startWorkout("squat", "airpods_pro");
    // No value, zero, a negative number and NaN all mean no deadline. NaN needs its own case
    // because every ordered comparison with it is false.
    for (std::optional<double> timeout : {std::optional<double>(), std::optional<double>(0.0),
                                          std::optional<double>(-5.0), std::optional<double>(NAN)}) {
        dc->setEnded(5, false, timeout, std::nullopt);
    }
    env.advanceBy(60.0);
    EXPECT_TRUE(messagesStartingWith("DataCollection: set 1 verdict timeout armed").empty());
    for (int64_t index = 1; index <= 4; ++index) {
        EXPECT_FALSE(record(index).verdictResolved) << index;
        EXPECT_FALSE(record(index).verdictTimeoutTask.has_value()) << index;
    }
}

TEST_F(CollectionTest, UnreadySetsOutliveTheirWorkout) {
    enable(true);
    dc->startWorkout("squat", "airpods_pro");
    feedAirPods(0.0, 3.0);
    dc->setEnded(5, false, std::nullopt, std::nullopt);
    feedAirPods(3.0, 2.0);
    env.runUntilIdle();
    // Read before endWorkout, because the late upload must still carry the uuid of the workout the
    // set belonged to.
    const std::string uuid = uuidOfOpenWorkout();
    const int drainsBefore = uploader->drains;
    dc->endWorkout();  // analyses set 1 at once; its verdict is still open
    EXPECT_EQ(uploader->drains, drainsBefore + 1);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(dc->activeRecorder(), nullptr);
    dc->endWorkout();  // closing a closed workout does not drain
    EXPECT_EQ(uploader->drains, drainsBefore + 1);

    // The review reaches a set whose workout is already closed. The verdict was the last thing it
    // lacked, so it is queued now, with all 250 samples (3 s and 2 s at 50 Hz).
    dc->recordSetReview(1, SetReviewVerdict::accurate());
    const auto q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].description.workoutUUID, uuid);
    EXPECT_EQ(q[0].description.userVerdict, "ok");
    EXPECT_EQ(std::count(q[0].csv.begin(), q[0].csv.end(), '\n'), 1 + 250);
}

TEST_F(CollectionTest, BecomingActiveDrainsTheQueue) {
    // Counts are compared with a baseline, so drains made during setup do not matter.
    const int before = uploader->drains;
    services->simulateDidBecomeActive();
    env.runUntilIdle();
    EXPECT_EQ(uploader->drains, before + 1);
    // The registration does not keep the manager alive, and outlives it harmlessly.
    dc.reset();
    services->simulateDidBecomeActive();
    env.runUntilIdle();
    EXPECT_EQ(uploader->drains, before + 1);
}

}  // namespace
}  // namespace orvex::collectiontest
