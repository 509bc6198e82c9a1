/*
 * Generates the wrist motion of a set and turns it into the recording a watch would send.
 * generateWatchSet() lays out set and rest as one run of samples and notes where the set ends;
 * recordWatchSet() feeds that run to a recorder, marks the end at the same sample and has the rest
 * analysed.
 */
#include "WatchSetRecording.hpp"

#include <cstddef>

#include "OrvexCore/DataCollection/RawSetRecorder.hpp"
#include "OrvexCore/DataCollection/WatchRestAnalyzer.hpp"
#include "Simulation/WristMotionGenerator.hpp"

namespace demo {

using namespace orvex;

namespace {

testing::WristExercise wristExercise(WorkoutType type) {
    switch (type) {
        case WorkoutType::squat: return testing::WristExercise::squat;
        case WorkoutType::deadlift: return testing::WristExercise::deadlift;
        case WorkoutType::benchpress: return testing::WristExercise::benchPress;
        case WorkoutType::shoulderPress: return testing::WristExercise::shoulderPress;
        case WorkoutType::bicepCurl: return testing::WristExercise::bicepCurl;
    }
    // A type without a case above moves like a squat.
    return testing::WristExercise::squat;
}

}  // namespace

WatchSetMotion generateWatchSet(WorkoutType type, int64_t reps, int64_t restReps, double period, uint64_t seed) {
    const auto exercise = wristExercise(type);
    testing::WristMotionGenerator gen(testing::WristMotionGenerator::realistic(seed));
    gen.hold(testing::postureOf(exercise), 1.0);
    if (reps > 0) gen.reps(exercise, reps, {.period = period, .pause = 0.5});
    gen.hold(1.0);
    // Taken after the closing second of stillness, which therefore still belongs to the set.
    const int64_t activeSamples = gen.sampleCount();
    if (restReps > 0) gen.reps(exercise, restReps, {.period = period, .pause = 0.5});
    gen.hold(6.0);
    return {gen.samples(), activeSamples};
}

RecordedWatchSet recordWatchSet(const WatchSetMotion& motion, int64_t liveRepCount) {
    RawSetRecorder recorder(RawSetRecorder::Schema::watch22);
    for (std::size_t i = 0; i < motion.samples.size(); ++i) {
        const auto& w = motion.samples[i];
        // Time follows from the index: at 50 Hz, sample 100 lies at 2.0 s. A missing quaternion
        // becomes the identity (1, 0, 0, 0).
        recorder.appendWatchSample(static_cast<double>(i) / wristSampleRate, {w.accelX, w.accelY, w.accelZ},
                                   {w.rotX, w.rotY, w.rotZ}, {w.gravX, w.gravY, w.gravZ}, {w.pitch, w.roll, w.yaw},
                                   {w.quatW.value_or(1.0), w.quatX.value_or(0.0), w.quatY.value_or(0.0),
                                    w.quatZ.value_or(0.0)},
                                   {}, 0.0);
        // Indexes start at 0, so with 500 active samples the mark follows index 499.
        if (static_cast<int64_t>(i) + 1 == motion.activeSamples) recorder.markActiveEnd();
    }
    // The analysis has to come before snapshotAndReset(), which empties the recorder.
    const RestVerdict verdict =
        WatchRestAnalyzer::analyze(recorder.samplesSnapshot(), recorder.activeEndedAtTimestamp(), liveRepCount);
    return {recorder.snapshotAndReset().value_or(""), verdict};
}

int64_t csvSampleRows(const Bytes& csv) {
    // A header and two rows give 2, with or without a final line end; empty input gives 0.
    int64_t lines = 0;
    for (const uint8_t c : csv) lines += c == '\n' ? 1 : 0;
    if (!csv.empty() && csv.back() != '\n') lines += 1;  // the last row may lack its line end
    return lines > 0 ? lines - 1 : 0;
}

}  // namespace demo
