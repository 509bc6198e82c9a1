#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "OrvexCore/WristDetection/EndOfSetWatchDetector.hpp"
#include "OrvexCore/WristDetection/WatchRepDetector.hpp"
#include "OrvexCore/WristDetection/WristSample.hpp"

// Deterministic synthetic wrist motion for the tests, the benchmarks and the example host.
//
// A set is built from segments appended in time order (holds, repetitions, walking, turns,
// fidgeting). Every segment defines the pose of the watch (attitude and wrist position in a
// world frame with Z up, the lifter facing +Y); the samples are derived from that one pose so
// they agree with each other the way device motion does:
//   - gravity is the world's down direction in the device frame (g units);
//   - pitch, roll and yaw decompose the attitude (Z-X-Y order: pitch = asin(R21),
//     roll = atan2(-R20, R22), yaw = atan2(-R01, R11)); the quaternion is the attitude's;
//   - rotation rate is the attitude's derivative in the device frame (rad/s);
//   - user acceleration is minus the wrist's second derivative, in the device frame, in g, as
//     the watch reports it (total = gravity + user acceleration, so free fall reads 0).
// The watch sits on the left wrist: device x runs along the forearm towards the hand, z out of
// the display (back of the wrist), y = z × x.
//
// Randomness (per-repetition jitter, fidgeting, tremor and sensor noise) comes from the
// generator's own xoshiro256** source seeded through splitmix64 and Box-Muller normals, so a
// seed gives the same samples with every standard library. Segment boundaries are smooth: each
// segment starts and ends at rest, and a change of posture inserts a one-second transition.
namespace orvex::testing {

namespace detail {
struct Quaternion {
    double w = 1.0, x = 0.0, y = 0.0, z = 0.0;
};
// The watch's attitude (device to world) and the wrist's position (m), before the body's
// heading is applied.
struct WristPose {
    Quaternion q;
    std::array<double, 3> p{0.0, 0.0, 0.0};
};
// How far one pull departs from the typical one: the share of the start posture's lean it
// straightens out, and the share of the typical bar path it lifts (deadlifts only).
struct PullShape {
    double lean = 1.0;
    double lift = 1.0;
};
}  // namespace detail

enum class WristExercise { squat, deadlift, benchPress, shoulderPress, bicepCurl };

// Where the arm rests between movements. Every exercise has its own starting posture
// (a deadlift starts with the bar on the floor); armsDown is standing with the arm hanging.
enum class WristPosture { armsDown, squat, deadlift, benchPress, shoulderPress, bicepCurl };

WristPosture postureOf(WristExercise exercise);

// How the repetitions of one reps() call are performed.
struct RepStyle {
    double period = 2.5;      // seconds per repetition
    double depth = 1.0;       // fraction of the full range of motion
    double jitter = 0.0;      // relative spread (sd) of each repetition's period and depth
    double pause = 0.0;       // seconds held at the start posture after each repetition
    // Extra rotation about the display normal during the repetition (rad, full in the middle,
    // none at its ends). With the forearm upright (bench and shoulder press) it raises pitch by
    // about this much.
    double pitchShift = 0.0;
};

// One repetition the generator performed. Samples are indices into samples().
struct TrueRep {
    WristExercise exercise = WristExercise::squat;
    int64_t startSample = 0;
    // The turning point: bottom of a squat and of a bench press, lockout of a deadlift and of a
    // shoulder press, top of a curl.
    int64_t turnSample = 0;
    int64_t endSample = 0;  // last sample of the repetition
    double depth = 1.0;
    bool complete = true;   // false for a partialRep
};

class WristMotionGenerator {
public:
    struct Options {
        uint64_t seed = 1;
        double accelNoise = 0.0;     // white sensor noise on user acceleration, g (sd)
        double rotationNoise = 0.0;  // white sensor noise on rotation rate, rad/s (sd)
        double tremor = 0.0;         // amplitude of an 6-10 Hz hand tremor, rad
        bool quaternion = true;      // false: samples carry no quaternion (like a replay)
        WristPosture startPosture = WristPosture::armsDown;
    };

    // Sensor noise and tremor of a real watch at rest and in motion.
    static Options realistic(uint64_t seed);

    WristMotionGenerator();
    explicit WristMotionGenerator(Options options);

    WristMotionGenerator& hold(WristPosture posture, double seconds);
    // Holds the current posture.
    WristMotionGenerator& hold(double seconds);
    WristMotionGenerator& reps(WristExercise exercise, int64_t count, RepStyle style = {});
    // The first `fraction` (0...1) of one repetition; the motion stops there, so use it last.
    WristMotionGenerator& partialRep(WristExercise exercise, double fraction, RepStyle style = {});
    WristMotionGenerator& walk(double seconds, double stepsPerSecond = 1.8);
    // Turns the body about the vertical axis, keeping the arm's pose.
    WristMotionGenerator& turn(double radians, double seconds);
    // Aimless wrist movement (adjusting a grip, looking at the watch); intensity 1 moves the
    // wrist by about 0.25 rad and 5 cm.
    WristMotionGenerator& fidget(double seconds, double intensity = 1.0);

    const std::vector<WristSample>& samples() const { return samples_; }
    const std::vector<TrueRep>& repetitions() const { return reps_; }
    int64_t sampleCount() const { return static_cast<int64_t>(samples_.size()); }
    int64_t completeRepCount() const;

private:
    using LocalPose = detail::WristPose;
    using PoseFn = std::function<LocalPose(double tau)>;
    using HeadingFn = std::function<double(double tau)>;

    void render(int64_t count, const PoseFn& local, const HeadingFn& heading);
    void moveTo(WristPosture posture);
    LocalPose basePose(WristPosture posture) const;
    using PullShape = detail::PullShape;
    LocalPose exercisePose(WristExercise exercise, double extent, double shift,
                           PullShape pull = {}) const;
    double normal();
    double uniform();
    uint64_t nextRandom();

    Options options_;
    std::array<uint64_t, 4> rng_{};
    std::array<std::array<double, 9>, 3> tremorParams_{};  // per axis: 3 × (amp, freq, phase)
    std::vector<WristSample> samples_;
    std::vector<TrueRep> reps_;
    LocalPose last_;
    double heading_ = 0.0;
    bool atRest_ = true;  // false after a partial repetition
    WristPosture posture_;
};

// Feeds samples to a detector in order.
void feed(EndOfSetWatchDetector& detector, std::span<const WristSample> samples);
void feed(WatchRepDetector& detector, std::span<const WristSample> samples);

}  // namespace orvex::testing
