/*
 * Checks that isolated NaN and infinite readings do not change how many repetitions a set is
 * given. Each detector is wrapped in a function from samples to a final count, so end-of-set,
 * Apple Watch and live detectors go through the same loop. That loop counts an undamaged set
 * first, then damages one channel at a time in a new copy and expects the same number again. Each
 * count uses a newly built detector, so nothing carries over between runs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"
#include "OrvexCore/WristDetection/BenchpressDetector.hpp"
#include "OrvexCore/WristDetection/BicepCurlDetector.hpp"
#include "OrvexCore/WristDetection/ShoulderPressDetector.hpp"
#include "OrvexCore/WristDetection/WatchRepDetectorFactory.hpp"
#include "Simulation/WristMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::testing;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();

// The sixteen values of a wrist sample by channel number.
double& channel(WristSample& s, int c) {
    // Channels 0 to 11 are plain values and 12 to 15 the quaternion parts. The result refers into
    // the sample itself, so assigning to it damages that sample. A quaternion channel may only be
    // asked for when the sample has that part, because the optional is dereferenced without a
    // check.
    double* plain[] = {&s.accelX, &s.accelY, &s.accelZ, &s.rotX, &s.rotY, &s.rotZ,
                       &s.gravX,  &s.gravY,  &s.gravZ,  &s.pitch, &s.roll, &s.yaw};
    if (c < 12) return *plain[c];
    std::optional<double>* quat[] = {&s.quatW, &s.quatX, &s.quatY, &s.quatZ};
    return **quat[c - 12];
}

WristMotionGenerator eightReps(WristExercise exercise) {
    WristMotionGenerator::Options options = WristMotionGenerator::realistic(5);
    options.startPosture = postureOf(exercise);
    WristMotionGenerator g(options);
    g.hold(2.0).reps(exercise, 8, {2.5, 1.0, 0.05});
    if (exercise == WristExercise::squat) {
        // Lowering the arms after the last squat lets its roll peak show, so that squat can be
        // counted too.
        g.hold(1.0).hold(WristPosture::armsDown, 3.0);
    } else {
        g.hold(2.0);
    }
    return g;
}

using Counter = std::function<int64_t(const std::vector<WristSample>&)>;

// The detector is made inside the returned function, once per count. Callers have to name the
// detector type, since it cannot be deduced from a lambda.
template <typename Detector>
Counter endOfSet(std::function<Detector()> make) {
    return [make](const std::vector<WristSample>& samples) {
        Detector d = make();
        feed(d, samples);
        return d.flush();
    };
}

Counter appleWatch(const char* type) {
    return [type](const std::vector<WristSample>& samples) {
        AppleWatchDetector d(type);
        for (const auto& s : samples) d.processSample(s);
        return d.flush(true);
    };
}

Counter live(const char* type) {
    return [type](const std::vector<WristSample>& samples) {
        auto d = WatchRepDetectorFactory::make(std::string(type), RepGoal::none());
        feed(*d, samples);
        return d->flush();
    };
}

struct Case {
    const char* name;
    WristExercise exercise;
    Counter count;
};

}  // namespace

// One bad reading in any channel, in the middle of a repetition, leaves the count of the set as
// it was: the reading takes the channel's last finite value.
TEST(WristDetectors, OneNonFiniteReadingInAnyChannelLeavesTheCountAsItWas) {
    const std::vector<Case> cases = {
        {"benchpress", WristExercise::benchPress,
         endOfSet<BenchpressDetector>([] { return BenchpressDetector(RepGoal::none()); })},
        {"bicep_curl", WristExercise::bicepCurl,
         endOfSet<BicepCurlDetector>([] { return BicepCurlDetector(); })},
        {"shoulder_press", WristExercise::shoulderPress,
         endOfSet<ShoulderPressDetector>([] { return ShoulderPressDetector(); })},
        {"squat", WristExercise::squat, appleWatch("squat")},
        {"deadlift", WristExercise::deadlift, appleWatch("deadlift")},
        {"live bicep_curl", WristExercise::bicepCurl, live("bicep_curl")},
        {"live shoulder_press", WristExercise::shoulderPress, live("shoulder_press")},
    };
    for (const Case& c : cases) {
        const WristMotionGenerator g = eightReps(c.exercise);
        const auto& truth = g.repetitions();
        // The undamaged count is the yardstick, not the true eight: a detector may miss one
        // repetition, but must then miss it in every damaged copy as well.
        const int64_t clean = c.count(g.samples());
        EXPECT_GE(clean, 7) << c.name;
        for (int ch = 0; ch < 16; ++ch) {
            // Copied afresh per channel, so damage never adds up across channels.
            std::vector<WristSample> samples = g.samples();
            // Two separate spots are hit: NaN at the turn of the third repetition, and an infinity
            // 20 samples into the sixth, positive for odd channels and negative for even ones.
            channel(samples[static_cast<size_t>(truth[2].turnSample)], ch) = notANumber;
            channel(samples[static_cast<size_t>(truth[5].startSample + 20)], ch) =
                ch % 2 ? infinite : -infinite;
            EXPECT_EQ(c.count(samples), clean) << c.name << ", channel " << ch;
        }
    }
}
