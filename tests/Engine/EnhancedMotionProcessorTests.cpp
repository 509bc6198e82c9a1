/*
 * Drives the motion processor against simulated headphones, a simulated permission state and a
 * scripted watch counter, and checks what it arms, counts, records and reports. The fixture starts
 * from connected earbuds and granted permission; its helpers build a processor around shared fakes
 * and push headphone samples, while watch samples go in directly through processMotionData.
 * Recounts are scripted, so the expected repetitions follow from batch arithmetic and not from
 * realistic motion. The delegate, data collection and sample counter can outlive one processor
 * within a test, so a test that builds several has to clear them between rounds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/DeviceTestLog.hpp"
#include "OrvexCore/Engine/EnhancedMotionProcessor.hpp"
#include "OrvexCore/Model/OrvexError.hpp"
#include "Platform/Devices/AppBundle.hpp"
#include "Platform/Devices/AudioSession.hpp"
#include "Platform/Devices/HeadphoneMotion.hpp"
#include "Platform/Devices/MotionActivity.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"

using namespace orvex;
using orvex::testing::LogCapture;

namespace {

// A kept sample's values in CSV column order; an absent optional value reads as NaN.
std::vector<double> values(const RawSetRecorder::Sample& s) {
    // These 13 values are always present, and a sample without qw ends here. With qw the remaining
    // nine follow (four quaternion parts, three magnetometer axes, accuracy, heading), which gives
    // 22. The length of the result therefore also shows which of the two layouts the recorder
    // kept.
    std::vector<double> v{s.t, s.ax, s.ay, s.az, s.rx, s.ry, s.rz, s.gx, s.gy, s.gz, s.pitch, s.roll, s.yaw};
    if (!s.qw) return v;
    for (const auto& o : {s.qw, s.qx, s.qy, s.qz, s.mx, s.my, s.mz}) v.push_back(o.value_or(NAN));
    v.push_back(s.magAcc ? double(*s.magAcc) : NAN);
    v.push_back(s.heading.value_or(NAN));
    return v;
}

// Keeps each callback in arrival order. Besides the confidence it notes whether the processor was
// still processing at the moment of the call, which is how a test tells a live repetition from one
// reported by the end-of-set flush.
class RecordingDelegate : public MotionProcessorDelegate {
public:
    void motionProcessorDidDetectRep(MotionSource&, double confidence) override {
        confidences.push_back(confidence);
        // The processor is optional: tests that create one without the fixture's make leave the
        // pointer null, and then only the confidence is kept.
        if (processor) processingAtRep.push_back(processor->isProcessing());
    }
    void motionProcessorDidUpdateDeviceStatus(MotionSource&, const std::string& status) override {
        statuses.push_back(status);
    }
    void motionProcessorDidEncounterPermissionError(MotionSource&, const OrvexError& error) override {
        errors.push_back(error);
    }
    std::vector<double> confidences;
    std::vector<bool> processingAtRep;
    std::vector<std::string> statuses;
    std::vector<OrvexError> errors;
    // Not owned. It has to point at a living processor whenever a repetition is reported, so make
    // sets it again for each new processor.
    EnhancedMotionProcessor* processor = nullptr;
};

// Counts the hand-over calls; everything else as the real manager.
class CountingDataCollection : public DataCollectionManager {
public:
    void runEarlyRestAnalysis() override { ++earlyRestAnalyses; }
    int earlyRestAnalyses = 0;
};

// A watch counter that keeps what it was given and announces what the test scripts.
class ScriptedWatchCounter : public WatchSampleCounter {
public:
    struct Call {
        // The twelve required inputs in argument order. The quaternion parts stay optional beside
        // them, so a test can tell an absent value from a zero.
        std::vector<double> values;
        std::optional<double> quatW, quatX, quatY, quatZ;
    };
    void processSample(double ax, double ay, double az, double rx, double ry, double rz, double gx, double gy,
                       double gz, double pitch, double roll, double yaw, std::optional<double> qw,
                       std::optional<double> qx, std::optional<double> qy, std::optional<double> qz) override {
        calls.push_back({{ax, ay, az, rx, ry, rz, gx, gy, gz, pitch, roll, yaw}, qw, qx, qy, qz});
        // The call is stored first, so its own sample counts towards the multiple: with repEvery
        // at 2 the first announcement falls on the second sample and carries a count of 1. Zero
        // switches announcements off and also keeps the modulo from dividing by zero.
        if (repEvery > 0 && static_cast<int>(calls.size()) % repEvery == 0 && onRepDetected) onRepDetected(++count);
    }
    // Returns the running count without announcing anything, so a flush of this counter adds no
    // repetition; only the flag it was called with is kept.
    int64_t flush(bool final) override {
        flushes.push_back(final);
        return count;
    }
    std::vector<Call> calls;
    std::vector<bool> flushes;
    int repEvery = 0;
    int64_t count = 0;
};

// Everything except the timestamp is constant, and the acceleration, rotation and attitude
// channels all differ, so a swapped axis or a mixed-up group shows up in the buffers and recorded
// rows that the tests compare.
DeviceMotion sampleAt(double t) {
    DeviceMotion m;
    m.timestamp = t;
    m.userAcceleration = {0.1, 0.2, 0.3};
    m.rotationRate = {1.0, 2.0, 3.0};
    m.gravity = {0.0, -1.0, 0.0};
    m.attitude.pitch = 0.25;
    m.attitude.roll = 0.5;
    m.attitude.yaw = 0.75;
    return m;
}

// Sets the time, acceleration and rotation and leaves the optional fields untouched, so a test can
// see what the processor substitutes for them.
MotionPayload requiredOnly(double referenceSeconds) {
    MotionPayload p;
    p.timestamp = Date::fromTimeIntervalSinceReferenceDate(referenceSeconds);
    p.accelerationX = 0.1;
    p.accelerationY = 0.2;
    p.accelerationZ = 0.3;
    p.rotationX = 1.0;
    p.rotationY = 2.0;
    p.rotationZ = 3.0;
    return p;
}

class EnhancedMotionProcessorTest : public ::testing::Test {
protected:
    // The defaults let an earbud start succeed at once; a test that needs another situation
    // overrides them before it starts the processor.
    void SetUp() override {
        SimulatedHeadphones::shared()->connect("AirPods Max");
        SimulatedMotionActivity::shared()->setAuthorizationStatus(MotionAuthorizationStatus::authorized);
    }

    std::shared_ptr<EnhancedMotionProcessor> make(WorkoutType type, DeviceType device) {
        EnhancedMotionProcessor::Collaborators c;
        c.dataCollection = dataCollection;
        // Replaces the real watch detector. Each counter is also stored in the fixture, which
        // shares ownership, so its calls and flushes can still be read after the processor has let
        // go of it at the end of a set.
        c.makeWatchDetector = [this] {
            auto counter = std::make_shared<ScriptedWatchCounter>();
            counter->repEvery = watchRepEvery;
            watchCounters.push_back(counter);
            return counter;
        };
        auto p = EnhancedMotionProcessor::create(type, device, c);
        p->delegate = delegate;
        // Refreshed for each processor, because the same delegate serves several processors in
        // tests that loop.
        delegate->processor = p.get();
        return p;
    }
    // Turns recording on with all three parts together: the server flag, a device id and a
    // recorder whose schema matches the kind of device under test.
    void enableCollection(RawSetRecorder::Schema schema) {
        dataCollection->serverEnabled = true;
        dataCollection->deviceId = "device-1";
        dataCollection->recorder = std::make_shared<RawSetRecorder>(schema);
    }
    void feed(int n) {
        // The counter lives in the fixture, so timestamps go on rising over several calls: after
        // feed(49), the next sample is at 49 * 0.02 = 0.98 s. A test that starts over with a new
        // processor sets it back to zero itself.
        for (int i = 0; i < n; ++i) SimulatedHeadphones::shared()->feed(sampleAt(fed++ * 0.02));
        // Samples are handled by work queued in the environment, so expectations are checked only
        // after the queue has drained.
        env.runUntilIdle();
    }

    // Being the first member, it is constructed before the other members and destroyed after them.
    TestEnvironment env;
    LogCapture log;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<CountingDataCollection> dataCollection = std::make_shared<CountingDataCollection>();
    std::vector<std::shared_ptr<ScriptedWatchCounter>> watchCounters;
    // Copied into a counter when the factory builds it; a later change does not reach counters
    // that already exist.
    int watchRepEvery = 0;
    int fed = 0;
};

const std::string deniedText(errorDescription(PermissionError::denied));

}  // namespace

// Walks through the permission outcomes that need no prompt. A watch arms even with motion access
// denied on the phone, whereas a device type of none is refused even though access is granted. A
// refused start leaves neither detector nor stream and reports its reason twice, once as status
// text and once as an error.
TEST(EnhancedMotionProcessorPermission, PermissionDecidesWhatIsArmed) {
    LogCapture log;
    struct Case {
        const char* name;
        DeviceType device;
        std::function<void()> world;
        bool armed;
        std::vector<std::string> statuses;
        std::optional<PermissionError> error;
    };
    // Does nothing, because the loop already grants access before it runs a case's own change.
    auto authorised = [] {};
    auto system = [](MotionAuthorizationStatus s) {
        // The inner lambda takes s by value; it runs long after the outer call has returned, when
        // a reference would dangle.
        return [s] { SimulatedMotionActivity::shared()->setAuthorizationStatus(s); };
    };
    const Case cases[] = {
        {"watch", DeviceType::watch, system(MotionAuthorizationStatus::denied), true, {"Watch motion tracking started"}, std::nullopt},
        {"none", DeviceType::none, authorised, false, {deniedText}, PermissionError::denied},
        {"authorized", DeviceType::airpods, authorised, true, {"Headphone motion tracking started"}, std::nullopt},
        {"denied", DeviceType::airpods, system(MotionAuthorizationStatus::denied), false, {deniedText}, PermissionError::denied},
        {"restricted", DeviceType::airpods, system(MotionAuthorizationStatus::restricted), false,
         {std::string(errorDescription(PermissionError::restricted))}, PermissionError::restricted},
        {"no earbuds", DeviceType::airpods, [] { SimulatedHeadphones::shared()->disconnect(); }, false,
         {std::string(errorDescription(PermissionError::notAvailable))}, PermissionError::notAvailable},
        // The decision starts from the status, which reads a missing key as denied.
        {"no usage key", DeviceType::airpods,
         [] { SimulatedHostApp::shared()->removeInfoValue("NSMotionUsageDescription"); }, false, {deniedText},
         PermissionError::denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment caseEnv;
        SimulatedHeadphones::shared()->connect("AirPods Max");
        SimulatedMotionActivity::shared()->setAuthorizationStatus(MotionAuthorizationStatus::authorized);
        // Runs after the defaults and before the start, so the case's change is the state the
        // decision sees.
        c.world();
        auto d = std::make_shared<RecordingDelegate>();
        auto p = EnhancedMotionProcessor::create(WorkoutType::squat, c.device);
        p->delegate = d;
        p->startProcessing();  // every one of these decides at once
        EXPECT_EQ(p->isProcessing(), c.armed);
        EXPECT_EQ(p->incrementalDetector() != nullptr || p->watchDetector() != nullptr, c.armed);
        EXPECT_EQ(d->statuses, c.statuses);
        EXPECT_EQ(p->motionStreamActive(), c.armed && c.device == DeviceType::airpods);
        if (c.error) {
            ASSERT_EQ(d->errors.size(), 1u);
            EXPECT_EQ(d->errors[0], toOrvexError(*c.error));
        } else {
            EXPECT_TRUE(d->errors.empty());
        }
        EXPECT_EQ(SimulatedMotionActivity::shared()->promptCount(), 0u);
    }
}

// With the status undetermined and the simulated prompt told to wait, startProcessing has to
// return without arming anything. Only the answer completes the start, with no second call from
// the test.
TEST_F(EnhancedMotionProcessorTest, FirstUseWaitsForThePromptAndStartsOnce) {
    SimulatedMotionActivity::shared()->setAuthorizationStatus(MotionAuthorizationStatus::notDetermined);
    SimulatedMotionActivity::shared()->setPromptAnswer(SimulatedMotionActivity::PromptAnswer::wait);
    auto p = make(WorkoutType::deadlift, DeviceType::airpods);
    p->startProcessing();
    EXPECT_FALSE(p->isProcessing());
    EXPECT_EQ(p->incrementalDetector(), nullptr);
    SimulatedMotionActivity::shared()->answerPendingPrompt(MotionAuthorizationStatus::authorized);
    env.runUntilIdle();
    ASSERT_TRUE(p->isProcessing());
    ASSERT_NE(p->incrementalDetector(), nullptr);
    EXPECT_EQ(p->incrementalDetector()->workoutType(), "deadlift");
    EXPECT_EQ(p->incrementalDetector()->deviceType(), std::optional<std::string>("max"));
    EXPECT_FALSE(p->incrementalDetector()->expectedReps());
    EXPECT_TRUE(log.has("AirPods model detected: max"));
    EXPECT_EQ(delegate->statuses, std::vector<std::string>{"Headphone motion tracking started"});
    // The early rest analysis belongs to arming, so it has run once by now although the start was
    // delayed by the prompt.
    EXPECT_EQ(dataCollection->earlyRestAnalyses, 1);

    log.clear();
    // A repeated start has to return early; otherwise it could prompt again or open a second
    // stream, which the two counts below would show.
    p->startProcessing();
    EXPECT_TRUE(log.has("🚀 Already processing, returning early"));
    EXPECT_EQ(SimulatedMotionActivity::shared()->promptCount(), 1u);
    EXPECT_EQ(SimulatedHeadphones::shared()->activeStreamCount(), 1u);
}

// The steps run in order on one processor, and each starts from the state the previous one left,
// so they cannot be reordered or run alone. Between sets is the state to note: the detector is
// gone but the headphone stream is still open.
TEST_F(EnhancedMotionProcessorTest, LifecycleStates) {
    auto p = make(WorkoutType::squat, DeviceType::airpods);
    struct Step {
        const char* name;
        std::function<void()> act;
        bool processing, detector, stream;
        std::string status;
    };
    const Step steps[] = {
        {"idle end of set does nothing", [&] { p->endSetKeepStreamAlive(); }, false, false, false, "Checking devices..."},
        {"armed", [&] { p->startProcessing(); }, true, true, true, "Headphone motion tracking started"},
        {"between sets", [&] { p->endSetKeepStreamAlive(); }, false, false, true, "Between sets"},
        {"re-armed", [&] { p->startProcessing(); }, true, true, true, "Headphone motion tracking already active"},
        {"stopped", [&] { p->stopProcessing(); }, false, false, false, "Motion tracking stopped"},
        {"stopped again", [&] { p->stopProcessing(); }, false, false, false, "Motion tracking stopped"},
        {"switch while idle", [&] { p->updateDevice(DeviceType::watch); }, false, false, false, "Motion tracking stopped"},
        {"watch armed", [&] { p->startProcessing(); }, true, true, false, "Watch motion tracking started"},
        {"switch while armed", [&] { p->updateDevice(DeviceType::airpods); }, true, true, true, "Headphone motion tracking started"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        env.runUntilIdle();
        EXPECT_EQ(p->isProcessing(), s.processing);
        EXPECT_EQ(p->incrementalDetector() != nullptr || p->watchDetector() != nullptr, s.detector);
        // The two kinds of detector exclude each other, also right after a device switch.
        EXPECT_FALSE(p->incrementalDetector() != nullptr && p->watchDetector() != nullptr);
        EXPECT_EQ(p->motionStreamActive(), s.stream);
        // Compares the processor's own view with the simulated hardware, so a stream leaked by a
        // switch or a second start is caught.
        EXPECT_EQ(SimulatedHeadphones::shared()->activeStreamCount(), s.stream ? 1u : 0u);
        EXPECT_EQ(p->deviceStatus(), s.status);
    }
    EXPECT_EQ(p->deviceType(), DeviceType::airpods);
    EXPECT_TRUE(log.has("Updated device to AirPods"));
    // Stop reported twice even when idle; the idle end of set reported nothing.
    EXPECT_EQ(std::count(delegate->statuses.begin(), delegate->statuses.end(), "Motion tracking stopped"), 3);

    p.reset();  // destroying the processor stops its stream
    EXPECT_EQ(SimulatedHeadphones::shared()->activeStreamCount(), 0u);
}

TEST_F(EnhancedMotionProcessorTest, BatchesRunFromTheFiftiethSampleThenEveryTwentyFive) {
    // Declared before the processor and the detector because the replay script holds it by
    // reference; locals are destroyed in reverse order, so it outlives both.
    std::vector<int64_t> replays;
    auto p = make(WorkoutType::squat, DeviceType::airpods);
    p->startProcessing();
    auto detector = p->incrementalDetector();
    // The scripted recount finds a candidate every 50 samples from sample 10: each is shown once
    // it has stood in three batches (the newest, or recent ones).
    detector->setReplay([&](const IncrementalBatchDetector& d, bool flushing) {
        IncrementalBatchDetector::ReplayResult result;
        // A flushing call returns before it is recorded, so replays holds regular batches only.
        if (flushing) return result;
        replays.push_back(d.nSamples);
        EXPECT_EQ(d.lastBatchSample, d.nSamples);
        // Start 10 appears in the batches at 50, 75 and 100 and is shown at 100. Start 60 needs 60
        // < n - 10, so it appears at 75, 100 and 125 and is shown at 125. Start 110 first appears
        // at 125 and has stood only once, so the total is two.
        for (int64_t s = 10; s < d.nSamples - 10; s += 50) result.candidates.push_back({s, 0.3, 0.5, 0.5});
        return result;
    });
    feed(49);
    EXPECT_TRUE(replays.empty());
    EXPECT_EQ(detector->lastBatchSample, 25);  // asked at 25, too few samples to run
    feed(1);
    EXPECT_EQ(replays, std::vector<int64_t>{50});
    // Brings the total to 124, one short of the next batch, so the single sample fed afterwards
    // shows that the batch runs exactly at 125.
    feed(74);
    EXPECT_EQ(replays, (std::vector<int64_t>{50, 75, 100}));
    feed(1);
    EXPECT_EQ(replays, (std::vector<int64_t>{50, 75, 100, 125}));
    EXPECT_EQ(delegate->confidences, std::vector<double>(2, 1.0));
    EXPECT_EQ(detector->displayCount, 2);
    EXPECT_EQ(detector->nSamples, 125);
    ASSERT_EQ(detector->accelBuf.size(), 125u);
    EXPECT_EQ(detector->accelBuf[0], (IncrementalBatchDetector::Triple{0.1, 0.2, 0.3}));
    EXPECT_EQ(detector->rotBuf[0], (IncrementalBatchDetector::Triple{1.0, 2.0, 3.0}));
    EXPECT_EQ(detector->gravBuf[0], (IncrementalBatchDetector::Triple{0.0, -1.0, 0.0}));
    EXPECT_EQ(detector->pitchBuf[0], 0.25);
    EXPECT_TRUE(log.has("Rep detected via AirPods: displayCount=2"));
}

// The flush at the end of a set can find more repetitions than were shown live, and the difference
// must still reach the delegate. Both ways of ending a set are covered, and both clear the
// processing flag before they report.
TEST_F(EnhancedMotionProcessorTest, FinalFlushReportsRepetitionsAfterProcessingStopped) {
    for (bool keepStream : {true, false}) {
        SCOPED_TRACE(keepStream);
        delegate->confidences.clear();
        delegate->processingAtRep.clear();
        auto p = make(WorkoutType::squat, DeviceType::airpods);
        p->startProcessing();
        // One steady candidate, shown from the third batch on; the final recount finds three.
        p->incrementalDetector()->setReplay([](const IncrementalBatchDetector&, bool flushing) {
            // Candidate 5 stands in the batches at 50, 75 and 100, so one repetition is live after
            // 100 samples. The final total of 3 then leaves 3 - 1 = 2 for the flush.
            return flushing ? IncrementalBatchDetector::ReplayResult{3, {}}
                            : IncrementalBatchDetector::ReplayResult{1, {{5, 0.3, 0.5, 0.5}}};
        });
        feed(100);
        EXPECT_EQ(delegate->confidences.size(), 1u);
        if (keepStream) {
            p->endSetKeepStreamAlive();
            EXPECT_TRUE(log.has("Set ended (stream alive): IncrementalBatchDetector flushed at 3"));
        } else {
            p->stopProcessing();
            EXPECT_TRUE(log.has("IncrementalBatchDetector flushed: 3 total reps"));
        }
        // Two more calls, made inside the end-of-set call, after isProcessing went false.
        EXPECT_EQ(delegate->processingAtRep, (std::vector<bool>{true, false, false}));
        EXPECT_EQ(p->incrementalDetector(), nullptr);
        // In the keep-alive round the stream is still open here and has to be closed before the
        // next round builds its own processor.
        p->stopProcessing();
        fed = 0;
    }
}

// Between sets the recorder goes on receiving samples, but no detector exists to count them: 10
// samples during the set and 30 after it give 40 rows and no repetition.
TEST_F(EnhancedMotionProcessorTest, StreamStaysAliveBetweenSetsForTheRecorderOnly) {
    enableCollection(RawSetRecorder::Schema::airpods13);
    auto p = make(WorkoutType::squat, DeviceType::airpods);
    p->startProcessing();
    feed(10);
    EXPECT_EQ(dataCollection->recorder->samplesSnapshot().size(), 10u);
    p->endSetKeepStreamAlive();
    feed(30);
    auto rows = dataCollection->recorder->samplesSnapshot();
    ASSERT_EQ(rows.size(), 40u);
    EXPECT_EQ(values(rows[0]), (std::vector<double>{0.0, 0.1, 0.2, 0.3, 1.0, 2.0, 3.0, 0.0, -1.0, 0.0, 0.25, 0.5, 0.75}));
    EXPECT_TRUE(delegate->confidences.empty());

    // The next set finds the stream running, resets the recorder and counts from zero.
    p->startProcessing();
    EXPECT_EQ(p->deviceStatus(), "Headphone motion tracking already active");
    EXPECT_EQ(dataCollection->earlyRestAnalyses, 2);
    feed(5);
    EXPECT_EQ(dataCollection->recorder->samplesSnapshot().size(), 5u);
    EXPECT_EQ(p->incrementalDetector()->nSamples, 5);

    // Switching to the watch between sets ends the stream (nothing else would).
    p->endSetKeepStreamAlive();
    p->updateDevice(DeviceType::watch);
    EXPECT_FALSE(p->motionStreamActive());
    feed(5);
    EXPECT_EQ(dataCollection->recorder->samplesSnapshot().size(), 5u);

    // With collection off nothing is recorded.
    dataCollection->serverEnabled = false;
    p->updateDevice(DeviceType::airpods);
    p->startProcessing();
    feed(5);
    EXPECT_EQ(dataCollection->recorder->samplesSnapshot().size(), 0u);  // reset at arming, then nothing
}

TEST_F(EnhancedMotionProcessorTest, HeadphoneErrorsAreLoggedAndTheSampleDropped) {
    enableCollection(RawSetRecorder::Schema::airpods13);
    auto p = make(WorkoutType::squat, DeviceType::airpods);
    p->startProcessing();
    // The callback carries an error and a sample together. The error wins, so neither the detector
    // nor the recorder may see the sample.
    SimulatedHeadphones::shared()->feedError(DeviceError{"CMErrorDomain", 109, "Device motion unavailable"}, sampleAt(0.0));
    env.runUntilIdle();
    EXPECT_EQ(log.count("Error getting headphone motion data: Device motion unavailable"), 1u);
    EXPECT_EQ(p->incrementalDetector()->nSamples, 0);
    EXPECT_TRUE(dataCollection->recorder->samplesSnapshot().empty());
}

// Earbuds are connected but deliver no motion. This enters through
// startMotionProcessingAfterPermission, not startProcessing, and the processor stays armed
// although no stream could be opened.
TEST_F(EnhancedMotionProcessorTest, UnavailableHeadphonesReportTwiceAndStayArmed) {
    SimulatedHeadphones::shared()->setMotionAvailable(false);
    auto p = make(WorkoutType::squat, DeviceType::airpods);
    p->startMotionProcessingAfterPermission();
    EXPECT_TRUE(p->isProcessing());
    EXPECT_NE(p->incrementalDetector(), nullptr);
    EXPECT_EQ(delegate->statuses, std::vector<std::string>(2, "Headphones not available for motion tracking"));
}

TEST_F(EnhancedMotionProcessorTest, WatchSamplesWithAbsentValues) {
    enableCollection(RawSetRecorder::Schema::watch22);
    // Has to be set before the start, because the counter copies it when it is built.
    watchRepEvery = 2;
    auto p = make(WorkoutType::deadlift, DeviceType::watch);
    p->processMotionData(requiredOnly(100.0));  // not processing: ignored
    p->startProcessing();
    ASSERT_EQ(watchCounters.size(), 1u);

    p->processMotionData(requiredOnly(100.0));
    MotionPayload full = requiredOnly(101.0);
    full.gravityX = 0.01; full.gravityY = -0.99; full.gravityZ = 0.02;
    full.pitch = 0.3; full.roll = 0.4; full.yaw = 0.5;
    full.quatW = 0.9; full.quatX = 0.1; full.quatY = 0.2; full.quatZ = 0.3;
    full.magX = 10.0; full.magY = 20.0; full.magZ = 30.0; full.magAccuracy = 2;
    full.heading = 45.0;
    // When present, this becomes the recorded time in place of the payload's timestamp: row 1
    // shows 5000.5 and not 101.0, while row 0 has no sensor time and keeps 100.0.
    full.sensorTimestamp = 5000.5;
    p->processMotionData(full);

    auto rows = dataCollection->recorder->samplesSnapshot();
    ASSERT_EQ(rows.size(), 2u);
    // Seven real values followed by fifteen zeros. The row has all 22 columns, so the recorder
    // stores an absent quatW as 0, unlike the counter, which below still receives it as absent.
    EXPECT_EQ(values(rows[0]), (std::vector<double>{100.0, 0.1, 0.2, 0.3, 1.0, 2.0, 3.0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(values(rows[1]), (std::vector<double>{5000.5, 0.1, 0.2, 0.3, 1.0, 2.0, 3.0, 0.01, -0.99, 0.02, 0.3, 0.4, 0.5,
                                            0.9, 0.1, 0.2, 0.3, 10.0, 20.0, 30.0, 2.0, 45.0}));

    const auto& calls = watchCounters[0]->calls;
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].values, (std::vector<double>{0.1, 0.2, 0.3, 1.0, 2.0, 3.0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(calls[0].quatW);  // absent stays absent; the others read as 0
    EXPECT_EQ(calls[0].quatX, 0.0);
    EXPECT_EQ(calls[0].quatY, 0.0);
    EXPECT_EQ(calls[0].quatZ, 0.0);
    EXPECT_EQ(calls[1].quatW, 0.9);
    EXPECT_EQ(delegate->confidences, std::vector<double>{1.0});  // one repetition on the second sample
    EXPECT_TRUE(log.has("Rep detected via Watch: displayCount=1"));

    // Between sets watch samples are neither recorded nor counted.
    p->endSetKeepStreamAlive();
    // Ending a set with the stream kept alive flushes with final set to false, and the count the
    // flush returns is the 1 in the log line below.
    EXPECT_EQ(watchCounters[0]->flushes, std::vector<bool>{false});
    EXPECT_TRUE(log.has("Set ended (stream alive): AppleWatchDetector flushed at 1"));
    p->processMotionData(requiredOnly(102.0));
    EXPECT_EQ(dataCollection->recorder->samplesSnapshot().size(), 2u);
    EXPECT_EQ(watchCounters[0]->calls.size(), 2u);
}
