// Whole workouts on virtual time with collection and the feedback sheet on, uploading to the
// loopback backend: one upload per set, with its labels and its recording.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Engine/EngineTestSupport.hpp"
#include "OrvexCore/DataCollection/DataCollectionManager.hpp"
#include "OrvexCore/DataCollection/RawSetUploader.hpp"
#include "OrvexCore/DataCollection/SDKBackendClient.hpp"
#include "OrvexCore/DataCollection/WatchRestAnalyzer.hpp"
#include "Simulation/Gunzip.hpp"
#include "HeadphoneDetection/HeadMotionDevice.hpp"
#include "Simulation/HeadMotionGenerator.hpp"
#include "Simulation/LoopbackBackend.hpp"
#include "Simulation/WristMotionGenerator.hpp"

namespace orvex {
namespace {

using enginetest::RecordingAnalytics;
using enginetest::RecordingDelegate;

// Workouts are driven from start to finish on virtual time, and the labels and decompressed CSVs
// that reach the loopback backend are compared with what the sets should have produced. The
// fixture joins engine, collection manager, uploader and client to that backend. Each test then
// feeds in motion samples or watch events, answers or ignores the feedback sheet and advances the
// clock. Work is queued on the virtual scheduler, so the environment has to run until idle before
// results are read. State inside the collection manager is reached under its lock.
struct Upload {
    Json labels;  // the signed-URL request's body
    std::string csv;
};

// Every line has `columns` comma-separated fields.
bool hasColumns(const std::string& csv, std::size_t columns) {
    std::istringstream lines(csv);
    std::string line;
    std::size_t rows = 0;
    while (std::getline(lines, line)) {
        // Fields are counted as commas plus one, so a 13-column line has 12 commas. Quoting is not
        // considered, and a blank line counts as one field, which fails for the 13 and 22 columns
        // asked for here.
        if (static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1 != columns) return false;
        ++rows;
    }
    // The first line is the CSV's header, so more than one row means that at least one sample
    // follows it. An empty or header-only file returns false.
    return rows > 1;
}

// Members are built in declaration order, and the wiring depends on it: the client needs the
// backend's URL, the uploader needs the client, and the manager needs the uploader. The
// environment comes first and so is destroyed last, after the objects declared below it.
class CollectionUploadTest : public ::testing::Test {
protected:
    CollectionUploadTest() {
        client->setApiKey(backend.apiKey());
        // The manager's fields are guarded by its lock, so even this setup takes it. Both server
        // switches go on before an engine exists, so workouts start with collection and the sheet
        // enabled.
        std::lock_guard<RecursiveLock> guard(dc->lock);
        dc->serverEnabled = true;
        dc->deviceId = "device-7";
        dc->feedbackSheetServerEnabled = true;
    }

    // Gives the engine the fixture's own manager and analytics, so tests can inspect them
    // afterwards. The queue is drained before returning, so work queued during creation is done
    // before a test calls startWorkout.
    std::shared_ptr<WorkoutEngine> makeEngine(const WorkoutConfig& config) {
        WorkoutEngine::Collaborators c;
        c.dataCollection = dc;
        c.analytics = analytics;
        auto engine = WorkoutEngine::create(config, std::move(c));
        engine->delegate = delegate;
        env.runUntilIdle();
        return engine;
    }

    // The uploads the backend stored, each with the labels it was signed for, by set index.
    std::map<int64_t, Upload> uploads() {
        // Uploads are finished by queued work, so the queue is drained before the backend is read.
        env.runUntilIdle();
        const auto requests = backend.requests("getSDKMotionUploadURL");
        const auto stored = backend.storedObjects();
        EXPECT_EQ(requests.size(), stored.size());
        std::map<int64_t, Upload> out;
        // Request i is paired with stored object i, which relies on both lists being in the same
        // order. The size check above does not stop the test, so the smaller count keeps the
        // indexing in range: with 3 requests and 2 objects, two pairs are read and the mismatch is
        // still reported.
        for (std::size_t i = 0; i < std::min(requests.size(), stored.size()); ++i) {
            Upload u{json::parse(requests[i].body),
                     testing::gunzip(Bytes(stored[i].body.begin(), stored[i].body.end())).data};
            // The index is copied out before the upload is moved into the map. A second upload for
            // the same set is reported as a failure and then replaces the first.
            const int64_t index = u.labels["setIndex"].get<int64_t>();
            EXPECT_EQ(out.count(index), 0u) << "set " << index << " uploaded twice";
            out[index] = std::move(u);
        }
        return out;
    }

    std::string workoutUUID() {
        std::lock_guard<RecursiveLock> guard(dc->lock);
        return dc->workoutUUID.value_or("");
    }

    TestEnvironment env;
    testing::LoopbackBackend backend;
    std::shared_ptr<SDKBackendClient> client = std::make_shared<SDKBackendClient>(backend.baseURL());
    std::shared_ptr<RawSetUploader> uploader = std::make_shared<RawSetUploader>(client);
    std::shared_ptr<DataCollectionManager> dc =
        std::make_shared<DataCollectionManager>(DataCollectionManager::Collaborators{uploader, nullptr});
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(env);
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
};

TEST_F(CollectionUploadTest, EarbudWorkoutUploadsEverySetWithItsVerdicts) {
    SimulatedMotionActivity::shared()->setAuthorizationStatus(MotionAuthorizationStatus::authorized);
    SimulatedHeadphones::shared()->connect("AirPods Pro");
    env.runUntilIdle();
    synth::HeadMotionGenerator gen({.seed = 21, .startPitch = 0.05});
    gen.stand(1).squats(5).stand(40);
    synth::HeadMotionGenerator still({.seed = 22, .startPitch = 0.05});
    still.stand(1);

    auto engine = makeEngine(enginetest::makeConfig(DeviceType::airpods, 3, 5, 10, 3));
    engine->startWorkout();
    env.runUntilIdle();
    std::string uuid;
    std::size_t next = 0;
    bool wasActive = false;
    int completedSets = 0;
    double restStartedAt = -1.0;
    bool paused = false;
    bool resumed = false;
    // Each tick advances 0.02 s, so 50 × 240 ticks cover 240 virtual seconds for the three sets,
    // their rests and the pause.
    for (int tick = 0; tick < 50 * 240; ++tick) {
        const double now = env.now().timeIntervalSince(VirtualScheduler::defaultStartDate);
        const auto state = engine->session().state;
        const bool active = state.is<WorkoutState::Active>();
        // Each entry into the active state rewinds the squat samples, so every set performs the
        // same five reps and the total comes to 3 × 5 = 15.
        if (active && !wasActive) next = 0;
        // The UUID is taken during the first active set, because the labels are checked only after
        // the workout has ended.
        if (active && uuid.empty()) uuid = workoutUUID();
        wasActive = active;
        // Outside an active set, or once the squat samples run out, one standing sample is
        // repeated so that the headphones keep delivering motion.
        const auto& s = active && next < gen.samples().size() ? gen.samples()[next++] : still.samples()[0];
        DeviceMotion m = synth::deviceMotionOf(s);
        m.timestamp = now;  // the earbuds' clock runs on through the rests
        SimulatedHeadphones::shared()->feed(m);

        const int completed = static_cast<int>(engine->session().completedReps.size());
        // A new entry in completedReps marks the end of a set, so this moment is the zero point
        // for the pause and resume times below.
        if (completed != completedSets) {
            completedSets = completed;
            restStartedAt = now;
            // Set 1: answered during its rest.
            if (completed == 1) dc->recordSetReview(1, SetReviewVerdict::accurate());
        }
        // Set 2: its rest is paused past the review's deadline, then resumed and answered.
        if (completed == 2 && !paused && now >= restStartedAt + 3.0) {
            engine->pauseWorkout();
            paused = true;
        }
        // The pause lasts from 3 s to 25 s into the rest. The set must still be unresolved after
        // those 22 s, which shows that its review deadline stopped along with the rest.
        if (paused && !resumed && now >= restStartedAt + 25.0) {
            {
                std::lock_guard<RecursiveLock> guard(dc->lock);
                EXPECT_FALSE(dc->pendingSets.at(2).verdictResolved);
            }
            engine->resumeWorkout();
            resumed = true;
            dc->recordSetReview(2, SetReviewVerdict::actual(4));
        }
        // Set 3, the last one: nobody answers; its deadline resolves it.
        env.advanceBy(0.02);
    }
    env.runUntilIdle();
    ASSERT_EQ(delegate->results.size(), 1u);
    EXPECT_EQ(delegate->results[0].totalRepsCompleted, 15);

    const auto got = uploads();
    ASSERT_EQ(got.size(), 3u);
    // Each entry pairs the verdict token with the user's own rep count, which stays 0 unless the
    // verdict is an actual count.
    const std::map<int64_t, std::pair<std::string, int64_t>> verdicts{{1, {"ok", 0}}, {2, {"actual", 4}}, {3, {"skip", 0}}};
    for (const auto& [index, upload] : got) {
        SCOPED_TRACE(index);
        const auto& l = upload.labels;
        EXPECT_EQ(l["workoutUUID"], uuid);
        EXPECT_EQ(l["deviceId"], "device-7");
        EXPECT_EQ(l["exercise"], "squat");
        EXPECT_EQ(l["device"], "airpods_pro");
        EXPECT_EQ(l["reps"], 5);
        EXPECT_EQ(l["schemaVersion"], 1);
        EXPECT_EQ(l["userVerdict"], verdicts.at(index).first);
        EXPECT_EQ(l["userActualReps"], verdicts.at(index).second);
        const std::string rest = l["restVerdict"];
        // The rest verdict comes from analysing simulated motion, so quiet and any token that
        // starts with extra, such as extra3, are accepted. Tokens such as mixed or none fail.
        EXPECT_TRUE(rest == "quiet" || rest.rfind("extra", 0) == 0) << rest;
        EXPECT_EQ(l["setEndedEarly"], false);
        EXPECT_EQ(l["sdkVersion"], 77);
        EXPECT_TRUE(hasColumns(upload.csv, 13));
    }
}

// The watch app's side of a set: it records the set and its rest window, analyses the rest and
// renders the CSV it transfers.
struct WatchSetRecording {
    std::string csv;
    RestVerdict verdict;
};

WatchSetRecording recordOnTheWatch(uint64_t seed, int64_t reps, int64_t extra) {
    testing::WristMotionGenerator gen(testing::WristMotionGenerator::realistic(seed));
    gen.hold(testing::WristPosture::squat, 1).reps(testing::WristExercise::squat, reps, {.pause = 0.5}).hold(1);
    // The count is taken before the extra reps are added, so it is the boundary between set and
    // rest. With a count of 500, samples 0 to 499 belong to the set and the rest begins at sample
    // 500, which is stamped 500 / 50 = 10.0 s.
    const int64_t activeSamples = gen.sampleCount();
    if (extra > 0) gen.reps(testing::WristExercise::squat, extra, {.pause = 0.5});
    gen.hold(6);
    RawSetRecorder recorder(RawSetRecorder::Schema::watch22);
    for (int64_t i = 0; i < gen.sampleCount(); ++i) {
        const auto& s = gen.samples()[static_cast<std::size_t>(i)];
        recorder.appendWatchSample(static_cast<double>(i) / 50.0, {s.accelX, s.accelY, s.accelZ},
                                   {s.rotX, s.rotY, s.rotZ}, {s.gravX, s.gravY, s.gravZ}, {s.pitch, s.roll, s.yaw},
                                   {*s.quatW, *s.quatX, *s.quatY, *s.quatZ}, {}, 0.0);
        // The end is marked straight after the last active sample and before the first rest sample
        // is appended, so extra reps count towards the rest.
        if (i + 1 == activeSamples) recorder.markActiveEnd();
    }
    // The analysis has to come before snapshotAndReset, which clears the recorder that it reads
    // from.
    const auto verdict = WatchRestAnalyzer::analyze(recorder.samplesSnapshot(), recorder.activeEndedAtTimestamp(), reps);
    return {recorder.snapshotAndReset().value_or(""), verdict};
}

TEST_F(CollectionUploadTest, WatchWorkoutUploadsEverySetWithTheWatchsRecording) {
    WatchSession::defaultSession()->simulateReadyWatch();
    WatchStatusManager::shared()->checkWatchAppAvailability();
    env.runUntilIdle();
    auto engine = makeEngine(enginetest::makeConfig(DeviceType::watch, 3, 4, 10, 3));
    engine->startWorkout();
    env.runUntilIdle();
    const std::string uuid = workoutUUID();
    ASSERT_FALSE(uuid.empty());

    std::vector<WatchSetRecording> recordings;
    for (int64_t set = 1; set <= 3; ++set) {
        // The first set begins with the workout; later sets need a lifting event to follow the
        // rest.
        if (set > 1) {
            engine->handleWatchLiftingEvent();
            env.runUntilIdle();
        }
        // Streamed samples reach the phone's recorder too; the upload still takes the watch's.
        if (auto recorder = dc->activeRecorder()) {
            // Each set gets 100 samples in its own time range, 100.00 to 101.98 for set 1. Their
            // values differ from the generated recording, so taking them into the upload would
            // break the CSV comparison below.
            for (int i = 0; i < 100; ++i) recorder->appendWatchSample(set * 100.0 + i / 50.0, {}, {}, {0, 0, -1}, {}, {}, {}, 0);
        }
        for (int64_t count = 1; count <= 4; ++count) engine->handleWatchRepCount(count);
        env.runUntilIdle();
        // Set 2 alone gets three extra reps in its rest window, which should give it an extra
        // verdict.
        recordings.push_back(recordOnTheWatch(30 + static_cast<uint64_t>(set), 4, set == 2 ? 3 : 0));
        if (set == 1) {
            dc->recordSetReview(1, SetReviewVerdict::inaccurate());
        } else if (set == 2) {
            // Set 2 is left unanswered. Waiting 30 s while paused must not use up its review
            // deadline, so it resolves as skip only after the resume.
            env.advanceBy(3.0);
            engine->pauseWorkout();  // the rest, and set 2's review deadline with it
            env.advanceBy(30.0);
            {
                std::lock_guard<RecursiveLock> guard(dc->lock);
                EXPECT_FALSE(dc->pendingSets.at(2).verdictResolved);
            }
            engine->resumeWorkout();
            env.runUntilIdle();
        }
        // The watch transfers the set after its 12-second window.
        env.advanceBy(12.0);
        const auto& r = recordings.back();
        dc->deliverWatchSetCSV(set, Bytes(r.csv.begin(), r.csv.end()), r.verdict.token(), r.verdict.extraReps(),
                               std::string("squat"), 4);
        env.runUntilIdle();
    }
    env.advanceBy(40.0);  // set 2 and the last set time out

    const auto got = uploads();
    ASSERT_EQ(got.size(), 3u);
    const std::map<int64_t, std::string> verdicts{{1, "wrong"}, {2, "skip"}, {3, "skip"}};
    for (const auto& [index, upload] : got) {
        SCOPED_TRACE(index);
        const auto& l = upload.labels;
        // Set indexes start at 1 and the vector at 0.
        const auto& r = recordings[static_cast<std::size_t>(index - 1)];
        EXPECT_EQ(l["workoutUUID"], uuid);
        EXPECT_EQ(l["device"], "apple_watch");
        EXPECT_EQ(l["reps"], 4);
        EXPECT_EQ(l["userVerdict"], verdicts.at(index));
        EXPECT_EQ(l["restVerdict"], r.verdict.token());
        EXPECT_EQ(l["restExtraReps"], r.verdict.extraReps());
        EXPECT_EQ(upload.csv, r.csv);
        EXPECT_TRUE(hasColumns(upload.csv, 22));
    }
    // Confirms that the extra reps were detected, since the label comparison above would also hold
    // if the analyzer had missed them.
    EXPECT_TRUE(recordings[1].verdict.is<RestVerdict::Extra>());
}

// The watch's user ends set 1 early: the watch sends the file at once, and it reaches the phone
// before the set's end does. It still goes up as set 1 of the workout, with the user's verdict.
TEST_F(CollectionUploadTest, ASetEndedEarlyOnTheWatchKeepsItsWorkoutAndVerdictWhenItsFileComesFirst) {
    WatchSession::defaultSession()->simulateReadyWatch();
    WatchStatusManager::shared()->checkWatchAppAvailability();
    for (const bool feedback : {true, false}) {
        SCOPED_TRACE(feedback ? "feedback sheet" : "no feedback sheet");
        {
            std::lock_guard<RecursiveLock> guard(dc->lock);
            dc->feedbackSheetServerEnabled = feedback;
        }
        // Both passes share one backend, whose lists keep growing. The count is 0 in the first
        // pass and 2 in the second, where the new uploads sit at positions 2 and 3.
        const std::size_t before = backend.requests("getSDKMotionUploadURL").size();
        auto engine = makeEngine(enginetest::makeConfig(DeviceType::watch, 2, 4, 10, 3));
        engine->startWorkout();
        env.runUntilIdle();
        const std::string uuid = workoutUUID();
        ASSERT_FALSE(uuid.empty());

        for (int64_t count = 1; count <= 2; ++count) engine->handleWatchRepCount(count);
        const auto early = recordOnTheWatch(41, 2, 0);
        // The order of this call and endSetEarly is the case under test. Swapping them would give
        // the sequence in which the set has already ended when its file comes.
        dc->deliverWatchSetCSV(1, Bytes(early.csv.begin(), early.csv.end()), "quiet", 0, std::string("squat"), 2);
        engine->endSetEarly();
        // The user reports 3 reps against the 2 that were counted, so the two labels cannot be
        // mistaken for each other.
        if (feedback) dc->recordSetReview(1, SetReviewVerdict::actual(3));
        env.advanceBy(12.0);  // the rest

        engine->handleWatchLiftingEvent();
        env.runUntilIdle();
        for (int64_t count = 1; count <= 4; ++count) engine->handleWatchRepCount(count);
        env.advanceBy(12.0);
        const auto last = recordOnTheWatch(42, 4, 0);
        dc->deliverWatchSetCSV(2, Bytes(last.csv.begin(), last.csv.end()), last.verdict.token(), 0,
                               std::string("squat"), 4);
        env.advanceBy(40.0);  // the last set's review times out

        const auto requests = backend.requests("getSDKMotionUploadURL");
        ASSERT_EQ(requests.size(), before + 2);
        const Json first = json::parse(requests[before].body);
        EXPECT_EQ(first["workoutUUID"], uuid);
        EXPECT_EQ(first["setIndex"], 1);
        EXPECT_EQ(first["reps"], 2);
        EXPECT_EQ(first["setEndedEarly"], true);
        // Without the sheet no review is recorded, so the set goes up as skip with an actual count
        // of 0.
        EXPECT_EQ(first["userVerdict"], feedback ? "actual" : "skip");
        EXPECT_EQ(first["userActualReps"], feedback ? 3 : 0);
        EXPECT_EQ(json::parse(requests[before + 1].body)["workoutUUID"], uuid);
        const auto stored = backend.storedObjects();
        ASSERT_EQ(stored.size(), before + 2);
        EXPECT_EQ(testing::gunzip(Bytes(stored[before].body.begin(), stored[before].body.end())).data, early.csv);
    }
}

}  // namespace
}  // namespace orvex
