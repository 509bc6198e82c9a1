/*
 * Builds wrist sensor readings by describing movement as a pose over time and differentiating it
 * numerically. Each movement method passes a local pose and a heading, both functions of time, to
 * render(), which appends samples at 50 Hz and keeps the final pose and heading as the start of
 * the next movement. Calls therefore chain, and their order shapes the recording. The repetition
 * methods also note the sample range of each repetition as ground truth for detectors. Noise,
 * tremor and variation draw on one seeded random stream, so the same seed, options and calls give
 * the same samples, while an added call can change the random values after it.
 */
#include "Simulation/WristMotionGenerator.hpp"

#include <algorithm>
#include <cmath>

namespace orvex::testing {

using detail::Quaternion;
using detail::WristPose;
using Vec = std::array<double, 3>;
using Mat = std::array<double, 9>;  // row-major

namespace {

constexpr double pi = 3.141592653589793;
constexpr double standardGravity = 9.80665;  // m/s² per g
// SimulatedWatchPair::feedWrist moves time by the same 1/50 s per sample; changing only one of
// them would play the motion at the wrong speed.
constexpr double sampleRate = 50.0;
// A change of posture therefore puts 50 extra samples before the movement that was asked for.
constexpr double transitionSeconds = 1.0;

Vec add(Vec a, Vec b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec scale(Vec a, double k) { return {a[0] * k, a[1] * k, a[2] * k}; }
// The vector must not be zero: the division would turn its components into NaN. rotationVector()
// tests for this before it gets here.
Vec normalized(Vec a) {
    double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return scale(a, 1.0 / l);
}
Vec cross(Vec a, Vec b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The product applies b first, then a. With attitudes that take device to world coordinates, a
// left factor turns about world axes and a right factor about the device's own axes, which is why
// the order matters in the poses below.
Quaternion multiply(const Quaternion& a, const Quaternion& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
            a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Quaternion axisAngle(Vec axis, double angle) {
    Vec u = normalized(axis);
    double s = std::sin(angle / 2.0);
    return {std::cos(angle / 2.0), u[0] * s, u[1] * s, u[2] * s};
}

// Rotation by the vector v (axis × angle); identity for a zero vector.
Quaternion rotationVector(Vec v) {
    double angle = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (angle < 1e-15) return {};
    return axisAngle(v, angle);
}

// Takes device coordinates to world coordinates, so its columns are the device axes seen from the
// world. The quaternion must have unit length, or the result is not a pure rotation.
Mat matrix(const Quaternion& q) {
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
            2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
            2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}

// Each branch divides by a component known to be large, because dividing by one near zero would
// lose precision. A half turn about x has trace -1 and w = 0, so the second branch runs: s = 4 and
// x = 0.25 * 4 = 1.
Quaternion fromMatrix(const Mat& m) {
    Quaternion q;
    const double trace = m[0] + m[4] + m[8];
    if (trace > 0) {
        double s = std::sqrt(trace + 1.0) * 2.0;
        q = {0.25 * s, (m[7] - m[5]) / s, (m[2] - m[6]) / s, (m[3] - m[1]) / s};
    } else if (m[0] > m[4] && m[0] > m[8]) {
        double s = std::sqrt(1.0 + m[0] - m[4] - m[8]) * 2.0;
        q = {(m[7] - m[5]) / s, 0.25 * s, (m[1] + m[3]) / s, (m[2] + m[6]) / s};
    } else if (m[4] > m[8]) {
        double s = std::sqrt(1.0 + m[4] - m[0] - m[8]) * 2.0;
        q = {(m[2] - m[6]) / s, (m[1] + m[3]) / s, 0.25 * s, (m[5] + m[7]) / s};
    } else {
        double s = std::sqrt(1.0 + m[8] - m[0] - m[4]) * 2.0;
        q = {(m[3] - m[1]) / s, (m[2] + m[6]) / s, (m[5] + m[7]) / s, 0.25 * s};
    }
    // q and -q are the same rotation; keeping w at or above 0 picks one form for the output.
    if (q.w < 0) q = {-q.w, -q.x, -q.y, -q.z};
    return q;
}

// The attitude whose device axes x, y, z point along the given world directions.
Quaternion fromAxes(Vec x, Vec z) {
    x = normalized(x);
    z = normalized(z);
    // x and z must be perpendicular, since y is not normalized and nothing here straightens them.
    // The squat pair qualifies: 0.5 * 0.85 - 0.85 * 0.5 = 0.
    Vec y = cross(z, x);
    return fromMatrix({x[0], y[0], z[0], x[1], y[1], z[1], x[2], y[2], z[2]});
}

Quaternion slerp(Quaternion a, Quaternion b, double t) {
    double dot = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
    // Flipping one end takes the shorter way round; otherwise the blend could turn through more
    // than half a circle.
    if (dot < 0) {
        b = {-b.w, -b.x, -b.y, -b.z};
        dot = -dot;
    }
    double ka, kb;
    // For nearly equal attitudes sin(theta) approaches 0, and rounding could even push dot above
    // 1, where acos gives NaN. A linear blend avoids both, and the normalization at the end
    // restores unit length.
    if (dot > 0.9999999) {
        ka = 1.0 - t;
        kb = t;
    } else {
        double theta = std::acos(dot);
        ka = std::sin((1.0 - t) * theta) / std::sin(theta);
        kb = std::sin(t * theta) / std::sin(theta);
    }
    Quaternion q{ka * a.w + kb * b.w, ka * a.x + kb * b.x, ka * a.y + kb * b.y,
                 ka * a.z + kb * b.z};
    double l = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return {q.w / l, q.x / l, q.y / l, q.z / l};
}

Vec rotate(const Mat& m, Vec v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}
// Multiplies by the transpose, which is the inverse of a rotation matrix, so it takes world
// vectors into the device frame.
Vec rotateBack(const Mat& m, Vec v) {
    return {m[0] * v[0] + m[3] * v[1] + m[6] * v[2], m[1] * v[0] + m[4] * v[1] + m[7] * v[2],
            m[2] * v[0] + m[5] * v[1] + m[8] * v[2]};
}

// Smooth 0 → 1 with zero slope at both ends.
double smoothstep(double u) {
    u = std::clamp(u, 0.0, 1.0);
    return u * u * (3.0 - 2.0 * u);
}

// 0 at both ends of [0, length], 1 in between, ramps of `ramp` seconds.
double envelope(double tau, double length, double ramp) {
    // If length is below two ramps, the ramps overlap and the peak stays under 1: with length 0.6
    // and ramp 0.6 the middle reaches 0.5 * 0.5 = 0.25.
    return smoothstep(tau / ramp) * smoothstep((length - tau) / ramp);
}

// Progress through the range of motion over one repetition: 0 → 1 at the turning point → 0,
// with zero velocity at the start, the turning point and the end.
double repShape(double phase, double turn) {
    // turn must lie strictly between 0 and 1. With turn 0.45 the halfway point is passed at phase
    // 0.225 on the way out and at 0.725 on the way back.
    phase = std::clamp(phase, 0.0, 1.0);
    if (phase < turn) return (1.0 - std::cos(pi * phase / turn)) / 2.0;
    return (1.0 + std::cos(pi * (phase - turn) / (1.0 - turn))) / 2.0;
}

// Share of the repetition's time spent reaching the turning point: a 2 s squat takes 1.1 s down
// and 0.9 s up.
double turnPhase(WristExercise e) {
    switch (e) {
        case WristExercise::squat: return 0.55;
        case WristExercise::deadlift: return 0.45;
        case WristExercise::bicepCurl: return 0.45;
        case WristExercise::benchPress:
        case WristExercise::shoulderPress: return 0.5;
    }
    return 0.5;
}

// Advances the caller's state, so repeated calls give different words. Distinct states give
// distinct outputs, so seed 0 cannot leave the main generator in the all-zero state it would never
// escape.
uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// k must be from 1 to 63, because k = 0 would shift by 64 bits, which is undefined.
uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Rounds to the nearest sample, so 0.25 s gives 13 samples, or 0.26 s. Callers work out their
// length again from this count so that ramps end where the samples do. Negative times give 0.
int64_t samplesFor(double seconds) {
    return std::max<int64_t>(0, static_cast<int64_t>(std::llround(seconds * sampleRate)));
}

}  // namespace

WristPosture postureOf(WristExercise exercise) {
    switch (exercise) {
        case WristExercise::squat: return WristPosture::squat;
        case WristExercise::deadlift: return WristPosture::deadlift;
        case WristExercise::benchPress: return WristPosture::benchPress;
        case WristExercise::shoulderPress: return WristPosture::shoulderPress;
        case WristExercise::bicepCurl: return WristPosture::bicepCurl;
    }
    return WristPosture::armsDown;
}

WristMotionGenerator::Options WristMotionGenerator::realistic(uint64_t seed) {
    Options o;
    o.seed = seed;
    o.accelNoise = 0.01;
    o.rotationNoise = 0.02;
    o.tremor = 0.003;
    return o;
}

WristMotionGenerator::WristMotionGenerator() : WristMotionGenerator(Options{}) {}

WristMotionGenerator::WristMotionGenerator(Options options)
    : options_(options), posture_(options.startPosture) {
    uint64_t s = options.seed;
    for (auto& word : rng_) word = splitmix64(s);
    // These values are drawn even when tremor is 0, so switching tremor on leaves the noise and
    // repetition variation for a seed unchanged.
    for (auto& axis : tremorParams_) {
        for (int k = 0; k < 3; ++k) {
            axis[3 * k] = (0.5 + uniform()) / 3.0;     // share of the amplitude
            axis[3 * k + 1] = 6.0 + 4.0 * uniform();   // Hz
            axis[3 * k + 2] = 2.0 * pi * uniform();    // phase
        }
    }
    last_ = basePose(posture_);
}

uint64_t WristMotionGenerator::nextRandom() {
    // xoshiro256**
    const uint64_t result = rotl(rng_[1] * 5, 7) * 9;
    const uint64_t t = rng_[1] << 17;
    rng_[2] ^= rng_[0];
    rng_[3] ^= rng_[1];
    rng_[1] ^= rng_[2];
    rng_[0] ^= rng_[3];
    rng_[2] ^= t;
    rng_[3] = rotl(rng_[3], 45);
    return result;
}

double WristMotionGenerator::uniform() {
    // Dropping 11 bits leaves 53, as many as a double holds exactly, so rounding cannot lift a
    // value up to 1.
    return static_cast<double>(nextRandom() >> 11) * 0x1.0p-53;  // [0, 1)
}

// Box-Muller transform. u1 is flipped away from 0 because its logarithm is taken. The second value
// the method could yield is dropped, so each call uses exactly two draws.
double WristMotionGenerator::normal() {
    const double u1 = 1.0 - uniform();  // (0, 1]
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * pi * u2);
}

// Exercise postures are the exercise's own pose at extent 0 without shift, so a transition ends
// exactly where the first repetition begins.
WristMotionGenerator::LocalPose WristMotionGenerator::basePose(WristPosture posture) const {
    switch (posture) {
        case WristPosture::armsDown: {
            LocalPose pose;
            pose.q = fromAxes({0, 0, -1}, {-1, 0, 0});
            // The forearm axis points straight down from a shoulder 1.40 m up, which leaves the
            // wrist at 1.40 - 0.62 = 0.78 m.
            pose.p = add({-0.22, 0.0, 1.40}, scale(rotate(matrix(pose.q), {1, 0, 0}), 0.62));
            return pose;
        }
        case WristPosture::squat: return exercisePose(WristExercise::squat, 0.0, 0.0);
        case WristPosture::deadlift: return exercisePose(WristExercise::deadlift, 0.0, 0.0);
        case WristPosture::benchPress: return exercisePose(WristExercise::benchPress, 0.0, 0.0);
        case WristPosture::shoulderPress:
            return exercisePose(WristExercise::shoulderPress, 0.0, 0.0);
        case WristPosture::bicepCurl: return exercisePose(WristExercise::bicepCurl, 0.0, 0.0);
    }
    return {};
}

// extent: 0 at the starting posture, 1 at the far end of a full repetition.
// shift: the extra rotation about the display normal (RepStyle::pitchShift) at this instant.
WristMotionGenerator::LocalPose WristMotionGenerator::exercisePose(WristExercise exercise,
                                                                   double extent, double shift,
                                                                   PullShape pull) const {
    LocalPose pose;
    // Multiplied in last, on the right, so it turns the watch about its own z axis whatever the
    // arm's attitude.
    const Quaternion shiftRot = axisAngle({0, 0, 1}, -shift);
    switch (exercise) {
        case WristExercise::bicepCurl: {
            // Arm hanging, palm forward; the elbow flexes about the lateral axis.
            const Quaternion base = fromAxes({0, 0, -1}, {0, -1, 0});
            pose.q = multiply(multiply(axisAngle({1, 0, 0}, 0.10 + 2.2 * extent), base),
                              shiftRot);
            // The wrist circles an elbow fixed at 1.05 m with a radius of 0.27 m. Flexion runs
            // from 0.10 to 2.30 rad, which lifts the wrist from about 0.78 m to 1.23 m.
            pose.p = add({-0.20, 0.0, 1.05}, scale(rotate(matrix(pose.q), {1, 0, 0}), 0.27));
            break;
        }
        case WristExercise::shoulderPress: {
            // Forearm upright beside the head, leaning in; it leans a little more at lockout.
            const Quaternion base = fromAxes({0, 0, 1}, {0, -1, 0});
            pose.q = multiply(multiply(base, axisAngle({0, 0, 1}, -(0.40 + 0.12 * extent))),
                              shiftRot);
            pose.p = {-0.25, 0.05, 1.50 + 0.45 * extent};
            break;
        }
        case WristExercise::benchPress: {
            // Lying on the bench, head towards +Y, forearm upright above the chest; the wrist
            // pitches down as the bar comes to the chest.
            const Quaternion base = fromAxes({0, 0, 1}, {0, 1, 0});
            // The lean is a right factor, so it acts in the device frame. It eases from 0.65 to
            // 0.25 rad while the wrist drops from 0.95 to 0.55 m.
            pose.q = multiply(multiply(base, axisAngle({0, 0, 1}, -(0.65 - 0.40 * extent))),
                              shiftRot);
            pose.p = {-0.30, 0.0, 0.95 - 0.40 * extent};
            break;
        }
        case WristExercise::squat: {
            // Hands on the bar behind the neck; the torso leans forward on the way down.
            const Quaternion base = fromAxes({0, -0.5, 0.85}, {0, -0.85, -0.5});
            pose.q = multiply(multiply(axisAngle({1, 0, 0}, 0.35 * extent), base), shiftRot);
            pose.p = {-0.22, -0.05 + 0.05 * extent, 1.45 - 0.50 * extent};
            break;
        }
        case WristExercise::deadlift: {
            // Arm hanging, palm back, bar on the floor at the start; up to lockout and down.
            const Quaternion base = fromAxes({0, 0, -1}, {0, 1, 0});
            // With lean 1 the forward tilt of 0.25 rad is gone at full extent; with 1.2 it ends
            // 0.05 rad past upright. At extent 0 neither pull value has an effect, so varied pulls
            // still start from the same pose.
            pose.q = multiply(
                multiply(axisAngle({1, 0, 0}, 0.25 * (1.0 - pull.lean * extent)), base),
                shiftRot);
            pose.p = {-0.22, 0.05 - 0.05 * extent, 0.30 + 0.50 * pull.lift * extent};
            break;
        }
    }
    return pose;
}

// Samples both functions around each instant and derives the readings from the differences. A
// count of 0 or less returns before either is called, leaving pose and heading alone, so callers
// may divide by a length of 0 inside them.
void WristMotionGenerator::render(int64_t count, const PoseFn& local, const HeadingFn& heading) {
    if (count <= 0) return;
    const double length = static_cast<double>(count) / sampleRate;
    // Tremor runs on the time of the whole recording, so its waves carry on across the joins
    // between movements.
    const double t0 = static_cast<double>(samples_.size()) / sampleRate;
    // Half-width of the differences, well below the 20 ms sample spacing. Acceleration divides by
    // h * h = 0.000004, so a much smaller step would magnify rounding errors.
    const double h = 0.002;

    struct World {
        Mat r;
        Vec p;
    };
    auto world = [&](double tau) {
        // Outside its range a movement counts as standing still, so it should begin with zero
        // velocity. One that began at 1 m/s would show 1 / 0.002 = 500 m/s² in its first sample.
        const double tc = std::clamp(tau, 0.0, length);
        const LocalPose lp = local(tc);
        const Quaternion yaw = axisAngle({0, 0, 1}, heading(tc));
        Quaternion q = multiply(yaw, lp.q);
        if (options_.tremor > 0.0) {
            const double t = t0 + tau;
            Vec v{};
            for (int a = 0; a < 3; ++a) {
                for (int k = 0; k < 3; ++k) {
                    const auto& prm = tremorParams_[a];
                    v[a] += options_.tremor * prm[3 * k] *
                            std::sin(2.0 * pi * prm[3 * k + 1] * t + prm[3 * k + 2]);
                }
            }
            // Tremor turns the watch about its own axes and leaves its position alone.
            q = multiply(q, rotationVector(v));
        }
        // The position turns with the heading too, so a change of heading carries the wrist around
        // the world's vertical axis.
        return World{matrix(q), rotate(matrix(yaw), lp.p)};
    };

    for (int64_t k = 0; k < count; ++k) {
        const double tau = static_cast<double>(k) / sampleRate;
        const World now = world(tau), before = world(tau - h), after = world(tau + h);

        // Rotation rate: the skew part of R^T dR/dt.
        Mat dr{};
        for (int i = 0; i < 9; ++i) dr[i] = (after.r[i] - before.r[i]) / (2.0 * h);
        Mat omega{};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                double s = 0.0;
                for (int m = 0; m < 3; ++m) s += now.r[3 * m + i] * dr[3 * m + j];
                omega[3 * i + j] = s;
            }
        }
        // Averaging each mirrored pair removes the symmetric remainder of the finite difference.
        // The rates come out about the device's own axes.
        const Vec rot{(omega[7] - omega[5]) / 2.0, (omega[2] - omega[6]) / 2.0,
                      (omega[3] - omega[1]) / 2.0};

        Vec accWorld;
        for (int i = 0; i < 3; ++i) {
            accWorld[i] = (after.p[i] - 2.0 * now.p[i] + before.p[i]) / (h * h) / standardGravity;
        }
        // The watch reports minus the kinematic acceleration (free fall reads a total of 0).
        const Vec acc = rotateBack(now.r, scale(accWorld, -1.0));
        const Vec grav = rotateBack(now.r, {0.0, 0.0, -1.0});

        const Mat& r = now.r;
        WristSample s;
        // normal() is called six times per sample even at zero noise, so changing one noise level
        // does not alter the random values used elsewhere.
        s.accelX = acc[0] + options_.accelNoise * normal();
        s.accelY = acc[1] + options_.accelNoise * normal();
        s.accelZ = acc[2] + options_.accelNoise * normal();
        s.rotX = rot[0] + options_.rotationNoise * normal();
        s.rotY = rot[1] + options_.rotationNoise * normal();
        s.rotZ = rot[2] + options_.rotationNoise * normal();
        s.gravX = grav[0];
        s.gravY = grav[1];
        s.gravZ = grav[2];
        // The angles are read in the order yaw about z, pitch about x, roll about y. The clamp
        // stops a rounding excess over 1 from turning asin into NaN. Near a pitch of ±90° both
        // atan2 calls see values close to 0, and roll and yaw can no longer be told apart.
        s.pitch = std::asin(std::clamp(r[7], -1.0, 1.0));
        s.roll = std::atan2(-r[6], r[8]);
        s.yaw = std::atan2(-r[1], r[4]);
        if (options_.quaternion) {
            const Quaternion q = fromMatrix(r);
            s.quatW = q.w;
            s.quatX = q.x;
            s.quatY = q.y;
            s.quatZ = q.z;
        }
        samples_.push_back(s);
    }
    // This is the pose one step after the last sample, so the next movement's first sample keeps
    // the 20 ms spacing. Tremor is not part of it and so does not pile up.
    last_ = local(length);
    heading_ = heading(length);
}

void WristMotionGenerator::moveTo(WristPosture posture) {
    // The posture alone is not enough: after partialRep() it still names the starting posture
    // although the wrist stopped elsewhere.
    if (posture == posture_ && atRest_) return;
    const LocalPose from = last_;
    const LocalPose to = basePose(posture);
    const double length = transitionSeconds;
    const double psi = heading_;
    render(
        samplesFor(length),
        [&](double tau) {
            // Easing gives zero velocity at both ends, so the transition joins the still poses
            // around it without a jolt.
            const double w = smoothstep(tau / length);
            LocalPose p;
            p.q = slerp(from.q, to.q, w);
            for (int i = 0; i < 3; ++i) p.p[i] = from.p[i] + (to.p[i] - from.p[i]) * w;
            return p;
        },
        [psi](double) { return psi; });
    // Stores the exact target in place of the blended pose left by render(), so rounding errors do
    // not build up over many moves.
    last_ = to;
    posture_ = posture;
    atRest_ = true;
}

// The seconds do not include the transition: a 2 s hold in a new posture adds 50 + 100 samples.
WristMotionGenerator& WristMotionGenerator::hold(WristPosture posture, double seconds) {
    moveTo(posture);
    return hold(seconds);
}

WristMotionGenerator& WristMotionGenerator::hold(double seconds) {
    // Holds whatever pose came last, which after partialRep() is partway through the movement.
    const LocalPose pose = last_;
    const double psi = heading_;
    render(samplesFor(seconds), [pose](double) { return pose; }, [psi](double) { return psi; });
    return *this;
}

WristMotionGenerator& WristMotionGenerator::reps(WristExercise exercise, int64_t count,
                                                 RepStyle style) {
    moveTo(postureOf(exercise));
    const double psi = heading_;
    const double turn = turnPhase(exercise);
    for (int64_t r = 0; r < count; ++r) {
        // Both draws happen even with jitter 0. The limits keep a 2 s period between 1.2 and 2.8 s
        // however far out the draw lies.
        const double periodFactor = std::clamp(1.0 + style.jitter * normal(), 0.6, 1.4);
        const double depthFactor = std::clamp(1.0 + style.jitter * normal(), 0.6, 1.4);
        const double depth = style.depth * depthFactor;
        // No two pulls are alike: how far the lifter straightens and how high the bar goes
        // vary around the typical pull, so the wrist's roll swing and the depth of its
        // vertical dip fall on both sides of what a typical pull shows.
        PullShape pull;
        if (exercise == WristExercise::deadlift) {
            pull.lean = std::clamp(1.0 + 0.12 * normal(), 0.7, 1.3);
            pull.lift = std::clamp(1.0 + 0.15 * normal(), 0.6, 1.4);
        }
        // At least 10 samples, or 0.2 s. The length is then taken from n, so the shape closes
        // exactly where the next movement starts.
        const int64_t n = std::max<int64_t>(10, samplesFor(style.period * periodFactor));
        const double length = static_cast<double>(n) / sampleRate;

        // Read after moveTo(), so the transition is not counted as part of the repetition.
        const int64_t start = sampleCount();
        render(
            n,
            [&](double tau) {
                const double phase = tau / length;
                // Measured in phase, not seconds: the shift builds up and fades over 15% of the
                // repetition each, and is 0 where repetitions meet.
                const double shift = style.pitchShift * envelope(phase, 1.0, 0.15);
                return exercisePose(exercise, depth * repShape(phase, turn), shift, pull);
            },
            [psi](double) { return psi; });
        // With n = 100 and turn 0.55, the turning point is start + 55 and the last sample start +
        // 99. The depth noted includes this repetition's variation. A pause comes afterwards and
        // lies outside the range.
        reps_.push_back({exercise, start, start + std::llround(turn * static_cast<double>(n)),
                         start + n - 1, depth, true});
        if (style.pause > 0.0) hold(style.pause);
    }
    return *this;
}

WristMotionGenerator& WristMotionGenerator::partialRep(WristExercise exercise, double fraction,
                                                       RepStyle style) {
    moveTo(postureOf(exercise));
    const double psi = heading_;
    const double turn = turnPhase(exercise);
    const int64_t full = std::max<int64_t>(10, samplesFor(style.period));
    const double length = static_cast<double>(full) / sampleRate;
    // The fraction is one of time, not depth. Phase still runs against the full length, so the
    // movement has normal speed and is simply cut off.
    const int64_t n = std::clamp<int64_t>(std::llround(fraction * static_cast<double>(full)), 1,
                                          full);
    const int64_t start = sampleCount();
    render(
        n,
        [&](double tau) {
            const double phase = tau / length;
            const double shift = style.pitchShift * envelope(phase, 1.0, 0.15);
            return exercisePose(exercise, style.depth * repShape(phase, turn), shift);
        },
        [psi](double) { return psi; });
    // The turning point is that of the full repetition and can lie past the last sample: 0.3 of
    // 100 samples ends at start + 29, while a curl would turn at start + 45.
    reps_.push_back({exercise, start, start + std::llround(turn * static_cast<double>(full)),
                     start + n - 1, style.depth, false});
    // Makes the next moveTo() travel back even when the posture asked for is the same.
    atRest_ = false;
    return *this;
}

WristMotionGenerator& WristMotionGenerator::walk(double seconds, double stepsPerSecond) {
    moveTo(WristPosture::armsDown);
    const double psi = heading_;
    const Quaternion base = last_.q;
    const double length = static_cast<double>(samplesFor(seconds)) / sampleRate;
    render(
        samplesFor(seconds),
        [&, base](double tau) {
            // Scales both swing and bob, so the walk starts and ends in the still arms-down pose.
            // The shoulder and arm length below must match basePose() for that to hold.
            const double env = envelope(tau, length, 0.6);
            const double step = 2.0 * pi * stepsPerSecond * tau;
            // The arm swings once per stride (two steps); the body bobs once per step.
            const double swing = env * 0.35 * std::sin(step / 2.0);
            LocalPose p;
            p.q = multiply(axisAngle({1, 0, 0}, swing), base);
            const Vec shoulder{-0.22, env * 0.02 * std::sin(step),
                               1.40 + env * 0.025 * std::sin(step)};
            p.p = add(shoulder, scale(rotate(matrix(p.q), {1, 0, 0}), 0.62));
            return p;
        },
        [psi](double) { return psi; });
    return *this;
}

WristMotionGenerator& WristMotionGenerator::turn(double radians, double seconds) {
    const LocalPose pose = last_;
    const double psi0 = heading_;
    const double length = static_cast<double>(samplesFor(seconds)) / sampleRate;
    // The new heading stays for later movements, and further turns add to it. Positive angles turn
    // counterclockwise seen from above. The peak rate is 1.5 times the average: a quarter turn in
    // 2 s reaches about 1.18 rad/s. With 0 seconds nothing turns.
    render(
        samplesFor(seconds), [pose](double) { return pose; },
        [=](double tau) { return psi0 + radians * smoothstep(tau / length); });
    return *this;
}

WristMotionGenerator& WristMotionGenerator::fidget(double seconds, double intensity) {
    const LocalPose pose = last_;
    const double psi = heading_;
    const double length = static_cast<double>(samplesFor(seconds)) / sampleRate;
    // Three slow components per rotation and translation axis.
    std::array<double, 54> prm{};  // 6 axes × 3 components × (amp, freq, phase)
    // These 54 draws are made even for 0 seconds, so the call still moves the random stream on.
    for (size_t i = 0; i < prm.size(); i += 3) {
        prm[i] = (0.5 + uniform()) / 3.0;
        prm[i + 1] = 0.3 + 1.2 * uniform();
        prm[i + 2] = 2.0 * pi * uniform();
    }
    auto wave = [prm](size_t axis, double tau) {
        double v = 0.0;
        for (size_t k = 0; k < 3; ++k) {
            // Axes 0 to 2 are rotation and 3 to 5 translation; axis 4 with component 1 starts at
            // (4 * 3 + 1) * 3 = 39.
            const size_t i = (axis * 3 + k) * 3;
            v += prm[i] * std::sin(2.0 * pi * prm[i + 1] * tau + prm[i + 2]);
        }
        return v;
    };
    render(
        samplesFor(seconds),
        [=](double tau) {
            const double env = intensity * envelope(tau, length, 0.5);
            LocalPose p = pose;
            // At intensity 1 the waves are scaled to 0.25 rad and 5 cm per axis, and their summed
            // shares can reach nearly 1.5 times that.
            const Vec rv{0.25 * env * wave(0, tau), 0.25 * env * wave(1, tau),
                         0.25 * env * wave(2, tau)};
            p.q = multiply(pose.q, rotationVector(rv));
            for (size_t a = 0; a < 3; ++a) p.p[a] += 0.05 * env * wave(3 + a, tau);
            return p;
        },
        [psi](double) { return psi; });
    // The envelope has already faded to 0 here; restoring the saved pose also removes rounding
    // left by the arithmetic.
    last_ = pose;
    return *this;
}

// Repetitions from reps() are marked complete and those from partialRep() are not, so this is the
// number a detector should arrive at.
int64_t WristMotionGenerator::completeRepCount() const {
    return std::count_if(reps_.begin(), reps_.end(), [](const TrueRep& r) { return r.complete; });
}

// Hands the samples over back to back without moving a clock, unlike
// SimulatedWatchPair::feedWrist.
void feed(EndOfSetWatchDetector& detector, std::span<const WristSample> samples) {
    for (const auto& s : samples) detector.processSample(s);
}

void feed(WatchRepDetector& detector, std::span<const WristSample> samples) {
    for (const auto& s : samples) detector.processSample(s);
}

}  // namespace orvex::testing
