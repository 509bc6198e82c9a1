// A set counted live from earbud motion, recorded by data collection's recorder as the
// processor streamed it, then read back from its CSV and replayed into the same kind of
// detector: the CSV keeps everything counting needs.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "OrvexCore/Engine/EnhancedMotionProcessor.hpp"
#include "OrvexCore/DataCollection/DataCollectionManager.hpp"
#include "Platform/Devices/HeadphoneMotion.hpp"
#include "Platform/Devices/MotionActivity.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "Simulation/HeadMotionGenerator.hpp"
#include "support/SetCsvReader.hpp"

namespace orvex {
namespace {

using namespace orvex::synth;

// Counts the callbacks and ignores their arguments. The total is the live count that the replay
// has to reach.
class RepCounter : public MotionProcessorDelegate {
public:
    void motionProcessorDidDetectRep(MotionSource&, double) override { ++reps; }
    int64_t reps = 0;
};

// Shifts the generator's time by t0 and copies the motion values unchanged, so any difference
// found later comes from recording or reading.
DeviceMotion deviceMotion(const HeadMotionSample& s, double t0) {
    DeviceMotion m;
    m.timestamp = t0 + s.timestamp;
    m.userAcceleration = {s.userAcceleration.x, s.userAcceleration.y, s.userAcceleration.z};
    m.rotationRate = {s.rotationRate.x, s.rotationRate.y, s.rotationRate.z};
    m.gravity = {s.gravity.x, s.gravity.y, s.gravity.z};
    m.attitude.pitch = s.pitch;
    m.attitude.roll = s.roll;
    m.attitude.yaw = s.yaw;
    return m;
}

// The reps field is both the number of repetitions generated and the live count expected.
struct ReplayCase {
    const char* name;
    WorkoutType type;
    int64_t reps;
    uint64_t seed;
};

// Feeds one generated set through the live processor while data collection records it, then
// compares three things in turn: the live count with the generated one, the samples read from the
// CSV with those recorded, and the replayed count with the live one.
TEST(SetCsvReplayTest, ARecordedSetReplaysToTheLiveCount) {
    const ReplayCase cases[] = {{"squats", WorkoutType::squat, 8, 21}, {"deadlifts", WorkoutType::deadlift, 6, 22}};
    for (const ReplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        SimulatedHeadphones::shared()->connect("AirPods Pro");
        SimulatedMotionActivity::shared()->setAuthorizationStatus(MotionAuthorizationStatus::authorized);
        auto collection = std::make_shared<DataCollectionManager>();
        collection->serverEnabled = true;
        collection->deviceId = "device-1";
        collection->startWorkout(std::string(rawValue(c.type)), "airpods_pro");
        // Stops here when starting the workout produced no recorder, since the later steps read
        // their samples from it.
        ASSERT_NE(collection->activeRecorder(), nullptr);

        const bool deadlift = c.type == WorkoutType::deadlift;
        HeadMotionGenerator gen({.seed = c.seed, .fit = EarbudFit::inEar, .startPitch = 0.05});
        RepShape shape = deadlift ? RepShape::deadlift() : RepShape::squat();
        shape.jitter = 0.1;
        gen.stand(2);
        if (deadlift) gen.nod(1).stand(1).deadlifts(c.reps, shape);
        else gen.squats(c.reps, shape);
        // The closing nod is not a repetition. It is recorded with the rest, so both the live and
        // the replayed count have to leave it out.
        gen.stand(1).nod(1, deadlift ? 0.15 : -0.15).stand(2);

        EnhancedMotionProcessor::Collaborators collaborators;
        collaborators.dataCollection = collection;
        // Fixes the earbud model to the one named in the replay call below, so that both counts
        // are made for the same model.
        collaborators.detectAirPodsModel = [] { return AirPodsModel::pro; };
        auto processor = EnhancedMotionProcessor::create(c.type, DeviceType::airpods, collaborators);
        auto counter = std::make_shared<RepCounter>();
        processor->delegate = counter;
        processor->startProcessing();
        for (const auto& s : gen.samples()) {
            // A start time far from zero makes the live timestamps differ from the CSV's relative
            // ones, so the replay cannot depend on absolute time.
            SimulatedHeadphones::shared()->feed(deviceMotion(s, 86400.25));
            // Pending work is run after each sample, so one sample is dealt with before the next
            // arrives.
            env.runUntilIdle();
        }
        processor->endSetKeepStreamAlive();
        env.runUntilIdle();
        const int64_t live = counter->reps;
        EXPECT_EQ(live, c.reps);

        // Taken before snapshotAndReset(), which empties the recorder and would leave nothing to
        // compare with.
        const auto recorded = collection->recorder->samplesSnapshot();
        const auto csv = collection->recorder->snapshotAndReset();
        ASSERT_TRUE(csv);
        auto read = testing::readSetCsv(*csv);
        ASSERT_TRUE(std::holds_alternative<testing::SetCsv>(read)) << std::get<std::string>(read);
        const auto& samples = std::get<testing::SetCsv>(read).samples;
        ASSERT_EQ(samples.size(), recorded.size());
        // Every generated sample has to be in the recording, the standing and the nods included,
        // not only the repetitions.
        ASSERT_EQ(samples.size(), gen.samples().size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            RawSetRecorder::Sample original = recorded[i];
            original.t = samples[i].t;  // the CSV's time is relative
            // Equality is exact, with no tolerance, because the CSV writes enough digits for each
            // value to read back as the same double.
            ASSERT_EQ(samples[i], original) << "sample " << i;
        }
        EXPECT_EQ(testing::replayHeadMotion(samples, deadlift ? "deadlift" : "squat", "pro"), live);
        processor->stopProcessing();
    }
}

// On failure the reader returns a string instead of a set, and the whole message is compared,
// including the line and field numbers.
TEST(SetCsvReplayTest, TheReaderRefusesMalformedText) {
    const std::string header = "timestamp,accel_x,accel_y,accel_z,rot_x,rot_y,rot_z,grav_x,grav_y,grav_z,pitch,roll,yaw\n";
    const std::string row = "0.000000,1.0,1.0,1.0,1.0,1.0,1.0,1.0,1.0,1.0,1.0,1.0,1.0\n";
    const std::pair<std::string, const char*> cases[] = {
        {"", "the text does not end with a line feed"},
        {header + row.substr(0, row.size() - 1), "the text does not end with a line feed"},
        {"time,x\n", "line 1: unknown header"},
        {header + "0.0,1.0\n", "line 2: 2 fields, expected 13"},
        {header + row + "0.020000,1.0,x,1.0,1.0,1.0,1.0,1.0,1.0,1.0,1.0,1.0,1.0\n", "line 3: field 3 is not a number"},
        {header.substr(0, header.size() - 1) + "\r\n", "carriage return in the text"},
    };
    for (const auto& [text, error] : cases) {
        auto read = testing::readSetCsv(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << error;
        EXPECT_EQ(std::get<std::string>(read), error);
    }
}

}  // namespace
}  // namespace orvex
