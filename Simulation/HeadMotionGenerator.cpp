/*
 * Builds a repeatable head-motion track sample by sample and hands it to the detectors. The
 * segment methods compute pitch, height acceleration and horizontal motion from closed formulas,
 * and one shared emitter adds noise and turns that head state into device-frame vectors. Noise and
 * jitter come from a single random sequence, so the order of calls shapes the samples as much as
 * the seed does. Segment and repetition marks are indices into the sample list, which only grows,
 * so earlier marks stay valid.
 */
#include "Simulation/HeadMotionGenerator.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvex::synth {

namespace {

constexpr double kGravity = 9.80665;  // m/s² per g
constexpr double kTwoPi = 2.0 * std::numbers::pi;

Vec3 scaled(const Vec3& v, double k) { return {v.x * k, v.y * k, v.z * k}; }
Vec3 sum(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
double norm(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

int64_t samplesFor(double seconds) {
    // Rounds to the nearest sample, so 0.8 s gives 40; a negative length gives none.
    return std::max<int64_t>(0, std::llround(seconds * HeadMotionGenerator::sampleRate));
}

}  // namespace

// ---- SplitMix64 --------------------------------------------------------------------------

uint64_t SplitMix64::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Dropping 11 of the 64 bits leaves the 53 a double holds exactly, so the largest result is 1 -
// 2^-53.
double SplitMix64::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

double SplitMix64::gaussian() {
    // Each Box-Muller round yields two normals; the sine half waits here for the next call.
    if (hasSpare_) {
        hasSpare_ = false;
        return spare_;
    }
    // Zero is drawn again because its logarithm is minus infinity.
    double u1 = uniform();
    while (u1 <= 0.0) u1 = uniform();
    const double u2 = uniform();
    const double r = std::sqrt(-2.0 * std::log(u1));
    spare_ = r * std::sin(kTwoPi * u2);
    hasSpare_ = true;
    return r * std::cos(kTwoPi * u2);
}

std::string_view segmentName(SegmentKind kind) {
    switch (kind) {
        case SegmentKind::stand: return "stand";
        case SegmentKind::pause: return "pause";
        case SegmentKind::squat: return "squat";
        case SegmentKind::deadlift: return "deadlift";
        case SegmentKind::walk: return "walk";
        case SegmentKind::shake: return "shake";
        case SegmentKind::nod: return "nod";
        case SegmentKind::sway: return "sway";
    }
    return "?";
}

// ---- HeadMotionGenerator ------------------------------------------------------------------

HeadMotionGenerator::HeadMotionGenerator(HeadMotionOptions options)
    : options_(options), random_(options.seed), basePitch_(options.startPitch) {}

double HeadMotionGenerator::jittered(double value, double jitter) {
    // Without jitter nothing is drawn, so the random sequence stays where it was. A value of 2.0
    // with jitter 0.1 lands between 1.8 and 2.2.
    if (jitter <= 0.0) return value;
    return value * (1.0 + jitter * (2.0 * random_.uniform() - 1.0));
}

// Draws ten normals per sample in a fixed order, even where a noise level is 0, so changing a
// level does not shift later draws. The noisy pitch both sets gravity and is reported, which keeps
// the two in step apart from the gravity noise.
void HeadMotionGenerator::emit(double pitch, double pitchRate, double up, double forward,
                               double lateral, double yaw, double yawRate) {
    const double tilt = options_.fit == EarbudFit::inEar ? options_.budTilt : 0.0;
    const double p = pitch + options_.pitchNoise * random_.gaussian();

    // Gravity in the device frame: pitch about x, then the bud's sideways tilt about y.
    Vec3 g{-std::cos(p) * std::sin(tilt), std::sin(p), -std::cos(p) * std::cos(tilt)};
    g = sum(g, {options_.gravityNoise * random_.gaussian(), options_.gravityNoise * random_.gaussian(),
                options_.gravityNoise * random_.gaussian()});
    // The noise changes the length, so gravity is brought back to 1 g; the directions below rely
    // on that.
    g = scaled(g, 1.0 / norm(g));

    // Horizontal directions perpendicular to gravity.
    Vec3 fwd = cross(g, {1.0, 0.0, 0.0});
    // The product with x is (0, g.z, -g.y), shorter than 1 when the bud tilts, hence the scaling.
    // side needs none, being the product of two perpendicular unit vectors.
    fwd = scaled(fwd, 1.0 / norm(fwd));
    const Vec3 side = cross(g, fwd);

    // User acceleration is reported opposite to the motion, as the platform does (gravity plus
    // user acceleration reads 0 in free fall): accelerating up points it along gravity.
    Vec3 a = sum(sum(scaled(g, up), scaled(fwd, forward)), scaled(side, lateral));
    a = sum(a, {options_.accelNoise * random_.gaussian(), options_.accelNoise * random_.gaussian(),
                options_.accelNoise * random_.gaussian()});

    HeadMotionSample s;
    s.timestamp = static_cast<double>(samples_.size()) / sampleRate;
    s.userAcceleration = a;
    s.rotationRate = {pitchRate + options_.rotationNoise * random_.gaussian(),
                      options_.rotationNoise * random_.gaussian(),
                      yawRate + options_.rotationNoise * random_.gaussian()};
    s.gravity = g;
    s.pitch = p;
    s.roll = tilt;
    s.yaw = yaw;
    samples_.push_back(s);
}

HeadMotionGenerator& HeadMotionGenerator::still(double seconds, SegmentKind kind) {
    const int64_t start = sampleCount();
    for (int64_t i = 0, n = samplesFor(seconds); i < n; ++i) {
        emit(basePitch_, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    }
    // The range is half-open; a zero length still records an empty segment.
    segments_.push_back({kind, start, sampleCount()});
    return *this;
}

HeadMotionGenerator& HeadMotionGenerator::stand(double seconds) {
    return still(seconds, SegmentKind::stand);
}

HeadMotionGenerator& HeadMotionGenerator::pause(double seconds) {
    return still(seconds, SegmentKind::pause);
}

// Squats and deadlifts lower and raise the head alike; pitchSign decides whether pitch dips (-1)
// or rises (+1). Each repetition is one cosine cycle that starts and ends at full height with no
// vertical speed.
HeadMotionGenerator& HeadMotionGenerator::reps(int64_t count, RepShape shape, SegmentKind kind,
                                               double pitchSign) {
    const int64_t segmentStart = sampleCount();
    for (int64_t r = 0; r < count; ++r) {
        const double duration = jittered(shape.duration, shape.jitter);
        const double depth = jittered(shape.depth, shape.jitter);
        const double travel = jittered(shape.travel, shape.jitter);
        // At least two samples keep T above zero and the centre apart from the start. T comes from
        // the rounded count, so the cycle closes on a sample boundary: 2.0 s gives n = 100, T = 2
        // and w = pi.
        const int64_t n = std::max<int64_t>(samplesFor(duration), 2);
        const double T = static_cast<double>(n) / sampleRate;
        const double w = kTwoPi / T;
        const int64_t start = sampleCount();
        for (int64_t i = 0; i < n; ++i) {
            // For the default squat, up starts at -0.45 * pi² / 2 / 9.80665, about -0.23 g, and
            // reaches +0.23 g at the bottom, sample 50.
            const double t = static_cast<double>(i) / sampleRate;
            // Height h(t) = -travel (1 - cos wt) / 2, so h'' = -travel w² cos(wt) / 2.
            const double up = -travel * w * w * std::cos(w * t) / 2.0 / kGravity;
            const double pitch = basePitch_ + pitchSign * depth * (1.0 - std::cos(w * t)) / 2.0;
            const double rate = pitchSign * depth * w * std::sin(w * t) / 2.0;
            emit(pitch, rate, up, 0.0, 0.0, 0.0, 0.0);
        }
        // Marked before the rest is emitted, so end excludes it while the segment includes it. At
        // n / 2 pitch is furthest from base; an odd n rounds down to the sample just before that.
        reps_.push_back({kind, start, start + n / 2, sampleCount(), depth});
        if (shape.rest > 0.0) {
            for (int64_t i = 0, m = samplesFor(shape.rest); i < m; ++i) {
                emit(basePitch_, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
            }
        }
    }
    segments_.push_back({kind, segmentStart, sampleCount()});
    return *this;
}

HeadMotionGenerator& HeadMotionGenerator::squats(int64_t count, RepShape shape) {
    return reps(count, shape, SegmentKind::squat, -1.0);
}

HeadMotionGenerator& HeadMotionGenerator::deadlifts(int64_t count, RepShape shape) {
    return reps(count, shape, SegmentKind::deadlift, 1.0);
}

// Pitch, bounce and forward push follow the step frequency, while lateral motion runs at half of
// it, one left-right cycle for two steps: 0.9 Hz at 1.8 steps per second.
HeadMotionGenerator& HeadMotionGenerator::walk(double seconds, double stepsPerSecond,
                                               double bounce) {
    const int64_t start = sampleCount();
    const double w = kTwoPi * stepsPerSecond;
    for (int64_t i = 0, n = samplesFor(seconds); i < n; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const double pitch = basePitch_ + 0.01 * std::sin(w * t);
        const double rate = 0.01 * w * std::cos(w * t);
        const double up = bounce * std::sin(w * t);
        const double forward = 0.5 * bounce * std::sin(w * t + 1.0);
        const double lateral = 0.4 * bounce * std::sin(0.5 * w * t);
        emit(pitch, rate, up, forward, lateral, 0.0, 0.0);
    }
    segments_.push_back({SegmentKind::walk, start, sampleCount()});
    return *this;
}

HeadMotionGenerator& HeadMotionGenerator::shake(double seconds, double frequency,
                                                double strength) {
    const int64_t start = sampleCount();
    const double w = kTwoPi * frequency;
    for (int64_t i = 0, n = samplesFor(seconds); i < n; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        // This draw comes before the ten in emit, so a shake uses eleven normals per sample.
        const double up = strength * std::sin(w * t) + 0.2 * strength * random_.gaussian();
        const double forward = 0.8 * strength * std::sin(w * t + 1.3);
        const double lateral = 0.6 * strength * std::sin(1.7 * w * t);
        const double pitch = basePitch_ + 0.03 * std::sin(w * t);
        const double rate = 0.03 * w * std::cos(w * t);
        const double yaw = 0.4 * std::sin(w * t);
        const double yawRate = 0.4 * w * std::cos(w * t);
        emit(pitch, rate, up, forward, lateral, yaw, yawRate);
    }
    segments_.push_back({SegmentKind::shake, start, sampleCount()});
    return *this;
}

// Follows a squat's pitch curve without the height change and records no repetition marks, so nods
// do not count as true repetitions.
HeadMotionGenerator& HeadMotionGenerator::nod(int64_t count, double amplitude, double period) {
    const int64_t start = sampleCount();
    // As in reps, w follows the rounded count, so consecutive nods join without a jump.
    const int64_t n = std::max<int64_t>(samplesFor(period), 2);
    const double w = kTwoPi / (static_cast<double>(n) / sampleRate);
    for (int64_t r = 0; r < count; ++r) {
        for (int64_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / sampleRate;
            const double pitch = basePitch_ - amplitude * (1.0 - std::cos(w * t)) / 2.0;
            const double rate = -amplitude * w * std::sin(w * t) / 2.0;
            emit(pitch, rate, 0.0, 0.0, 0.0, 0.0, 0.0);
        }
    }
    segments_.push_back({SegmentKind::nod, start, sampleCount()});
    return *this;
}

HeadMotionGenerator& HeadMotionGenerator::sway(double seconds, double amplitude, double period,
                                               double travel) {
    const int64_t start = sampleCount();
    const double w = kTwoPi / period;
    for (int64_t i = 0, n = samplesFor(seconds); i < n; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const double pitch = basePitch_ + amplitude * std::sin(w * t);
        const double rate = amplitude * w * std::cos(w * t);
        // Height is travel * sin(wt), which swings by travel to both sides, whereas a repetition
        // covers travel in total. The defaults peak at 0.1 * (pi / 2)² / 9.80665, about 0.025 g.
        const double up = -travel * w * w * std::sin(w * t) / kGravity;
        emit(pitch, rate, up, 0.0, 0.0, 0.0, 0.0);
    }
    segments_.push_back({SegmentKind::sway, start, sampleCount()});
    return *this;
}

// Adds no samples; those already emitted keep their pitch, and the change shows from the next one.
HeadMotionGenerator& HeadMotionGenerator::setBasePitch(double pitch) {
    basePitch_ = pitch;
    return *this;
}

std::vector<AirPodsHybridDetector::Sample> HeadMotionGenerator::detectorSamples() const {
    std::vector<AirPodsHybridDetector::Sample> out;
    out.reserve(samples_.size());
    for (const auto& s : samples_) out.push_back(toDetectorSample(s));
    return out;
}

// Timestamp, roll and yaw are dropped, and the detector gets the noisy pitch.
AirPodsHybridDetector::Sample toDetectorSample(const HeadMotionSample& s) {
    AirPodsHybridDetector::Sample d;
    d.ax = s.userAcceleration.x;
    d.ay = s.userAcceleration.y;
    d.az = s.userAcceleration.z;
    d.rx = s.rotationRate.x;
    d.ry = s.rotationRate.y;
    d.rz = s.rotationRate.z;
    d.gx = s.gravity.x;
    d.gy = s.gravity.y;
    d.gz = s.gravity.z;
    d.pitch = s.pitch;
    d.globalPitchRate = 0.0;
    return d;
}

void feed(AirPodsHybridDetector& detector, std::span<const HeadMotionSample> samples) {
    for (const auto& s : samples) detector.process(toDetectorSample(s));
}

// The count and the four buffers each grow by one, so buffers that start level stay level and one
// index means the same sample in each.
void append(IncrementalBatchDetector& detector, const HeadMotionSample& s) {
    detector.nSamples += 1;
    detector.accelBuf.push_back({s.userAcceleration.x, s.userAcceleration.y, s.userAcceleration.z});
    detector.rotBuf.push_back({s.rotationRate.x, s.rotationRate.y, s.rotationRate.z});
    detector.gravBuf.push_back({s.gravity.x, s.gravity.y, s.gravity.z});
    detector.pitchBuf.push_back(s.pitch);
}

}  // namespace orvex::synth
