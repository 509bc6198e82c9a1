#pragma once

// Deterministic synthetic head motion at 50 Hz, as earbuds report it: user acceleration and
// gravity in g, rotation rate in rad/s, attitude in rad.
//
// A track is composed of segments appended in order (standing, pauses, squat and deadlift
// repetitions, walking, shaking, nodding, slow sway). Each repetition's true position is
// recorded, so tests can compare counts and positions with the truth.
//
//     using namespace orvex::synth;
//     HeadMotionGenerator gen({.seed = 7, .fit = EarbudFit::overEar, .startPitch = 0.1});
//     gen.stand(2).squats(5).pause(4).squats(5).stand(2);
//     feed(detector, gen.samples());          // or gen.detectorSamples()
//     gen.reps();                             // five + five RepMarks
//
// The head model: pitch turns about the device's x axis, and in-ear buds sit tilted sideways
// by `budTilt`, which gives gravity a steady x component on one side (about -0.34 g with the
// default tilt); over-ear headphones sit level, so gravity x stays near 0. A squat lowers the
// head by `travel` metres while the pitch dips by `depth`; a deadlift lowers it while the pitch
// rises by `depth`. Vertical acceleration is the exact second derivative of the head's height,
// reported as the platform does: user acceleration opposite to the motion (gravity plus user
// acceleration reads 0 in free fall), so a head accelerating upwards gives user acceleration
// along gravity.
//
// Randomness comes only from the generator's own splitmix64 source (seeded by `seed`) with
// Box-Muller normals, so a seed gives the same samples on every platform and library.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"
#include "OrvexCore/HeadphoneDetection/IncrementalBatchDetector.hpp"

namespace orvex::synth {

// splitmix64 with Box-Muller normals.
class SplitMix64 {
public:
    explicit SplitMix64(uint64_t seed) : state_(seed) {}
    uint64_t next();
    double uniform();   // in [0, 1), 53 random bits
    double gaussian();  // mean 0, standard deviation 1

private:
    uint64_t state_;
    bool hasSpare_ = false;
    double spare_ = 0.0;
};

struct Vec3 {
    double x = 0.0, y = 0.0, z = 0.0;
};

struct HeadMotionSample {
    double timestamp = 0.0;  // seconds since the first sample
    Vec3 userAcceleration;   // g
    Vec3 rotationRate;       // rad/s
    Vec3 gravity;            // g, unit length
    double pitch = 0.0;      // rad
    double roll = 0.0;
    double yaw = 0.0;
};

enum class EarbudFit { inEar, overEar };

enum class SegmentKind { stand, pause, squat, deadlift, walk, shake, nod, sway };
std::string_view segmentName(SegmentKind kind);

// One true repetition: the sample where it starts, its pitch extreme (the bottom of a squat's
// pitch dip, the top of a deadlift's pitch rise) and the sample after its last one.
struct RepMark {
    SegmentKind kind = SegmentKind::squat;
    int64_t start = 0;
    int64_t centre = 0;
    int64_t end = 0;
    double depth = 0.0;  // pitch excursion actually generated (rad)
};

// A stretch of the track: [start, end) in samples.
struct Segment {
    SegmentKind kind = SegmentKind::stand;
    int64_t start = 0;
    int64_t end = 0;
};

struct HeadMotionOptions {
    uint64_t seed = 1;
    EarbudFit fit = EarbudFit::inEar;
    double startPitch = 0.0;      // pitch while standing (rad)
    double pitchNoise = 0.002;    // standard deviation (rad)
    double accelNoise = 0.01;     // per axis (g)
    double rotationNoise = 0.01;  // per axis (rad/s)
    double gravityNoise = 0.002;  // per axis before renormalising (g)
    double budTilt = 0.35;        // sideways tilt of in-ear buds (rad); over-ear uses 0
};

// Shape of a run of repetitions. `rest` is standing time after each repetition; 0 gives a
// continuous brisk rhythm. `jitter` varies duration, depth and travel of each repetition by up
// to that fraction (uniformly, from the generator's random source).
struct RepShape {
    double duration = 2.0;  // seconds per repetition
    double depth = 0.3;     // pitch excursion (rad)
    double travel = 0.45;   // vertical head travel (m)
    double rest = 0.0;      // seconds
    double jitter = 0.0;

    static RepShape squat() { return {}; }
    static RepShape deadlift() { return {2.4, 0.6, 0.35, 0.0, 0.0}; }
};

class HeadMotionGenerator {
public:
    static constexpr double sampleRate = 50.0;

    explicit HeadMotionGenerator(HeadMotionOptions options = {});

    // Still standing at the current base pitch.
    HeadMotionGenerator& stand(double seconds);
    // A break between bursts; the same motion as standing, marked as a pause.
    HeadMotionGenerator& pause(double seconds);
    HeadMotionGenerator& squats(int64_t count, RepShape shape = RepShape::squat());
    HeadMotionGenerator& deadlifts(int64_t count, RepShape shape = RepShape::deadlift());
    // Steps with a vertical bounce of `bounce` g and a small pitch bob.
    HeadMotionGenerator& walk(double seconds, double stepsPerSecond = 1.8, double bounce = 0.2);
    // Vigorous shaking: accelerations of about `strength` g at `frequency` Hz on every axis.
    HeadMotionGenerator& shake(double seconds, double frequency = 5.0, double strength = 1.5);
    // Head nods: pitch dips of `amplitude` without any vertical travel.
    HeadMotionGenerator& nod(int64_t count, double amplitude = 0.15, double period = 0.8);
    // Slow continuous sinusoidal pitch and height change.
    HeadMotionGenerator& sway(double seconds, double amplitude = 0.1, double period = 4.0,
                              double travel = 0.1);
    // Changes the standing pitch from now on (a step).
    HeadMotionGenerator& setBasePitch(double pitch);

    const std::vector<HeadMotionSample>& samples() const { return samples_; }
    const std::vector<RepMark>& reps() const { return reps_; }
    const std::vector<Segment>& segments() const { return segments_; }
    int64_t sampleCount() const { return static_cast<int64_t>(samples_.size()); }
    const HeadMotionOptions& options() const { return options_; }

    std::vector<AirPodsHybridDetector::Sample> detectorSamples() const;

private:
    // One sample from the head's state: pitch and its rate, vertical acceleration (g, up
    // positive), forward and lateral horizontal accelerations (g), yaw and its rate.
    void emit(double pitch, double pitchRate, double up, double forward, double lateral,
              double yaw, double yawRate);
    HeadMotionGenerator& still(double seconds, SegmentKind kind);
    HeadMotionGenerator& reps(int64_t count, RepShape shape, SegmentKind kind, double pitchSign);
    double jittered(double value, double jitter);

    HeadMotionOptions options_;
    SplitMix64 random_;
    double basePitch_;
    std::vector<HeadMotionSample> samples_;
    std::vector<RepMark> reps_;
    std::vector<Segment> segments_;
};

AirPodsHybridDetector::Sample toDetectorSample(const HeadMotionSample& sample);
// Feeds every sample in order (global pitch rate 0).
void feed(AirPodsHybridDetector& detector, std::span<const HeadMotionSample> samples);
// Appends one sample to a live counter's buffers, the way the motion processor does (the
// caller runs the batches).
void append(IncrementalBatchDetector& detector, const HeadMotionSample& sample);

}  // namespace orvex::synth
