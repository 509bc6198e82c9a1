// Generated sets counted live, end to end: earbuds feed the motion processor, which buffers
// every sample in its batch detector; each batch recounts the set with a fresh hybrid detector.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/Engine/EnhancedMotionProcessor.hpp"
#include "OrvexCore/HeadphoneDetection/IncrementalBatchDetector.hpp"
#include "Platform/Devices/HeadphoneMotion.hpp"
#include "Platform/Devices/MotionActivity.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "HeadMotionDevice.hpp"
#include "Simulation/HeadMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::synth;

namespace {

class RepCounter : public MotionProcessorDelegate {
public:
    void motionProcessorDidDetectRep(MotionSource&, double confidence) override { confidences.push_back(confidence); }
    std::vector<double> confidences;
};

// A set as the generator's flush tests build it: the outer repetitions closed by a glance
// (deadlifts start and end at the bar, with a bend before and after).
HeadMotionGenerator generatedSet(bool deadlift, EarbudFit fit, int64_t reps, uint64_t seed) {
    HeadMotionGenerator gen({.seed = seed, .fit = fit, .startPitch = 0.05});
    RepShape shape = deadlift ? RepShape::deadlift() : RepShape::squat();
    shape.jitter = 0.1;
    gen.stand(2);
    if (deadlift) gen.nod(1).stand(1).deadlifts(reps, shape);
    else gen.squats(reps, shape);
    gen.stand(1).nod(1, deadlift ? 0.15 : -0.15).stand(2);
    return gen;
}

// One sample in, and a batch every 25 samples.
void feedLive(IncrementalBatchDetector& d, const HeadMotionSample& s) {
    synth::append(d, s);
    if (d.nSamples - d.lastBatchSample >= 25) d.runBatch();
}

struct LiveCase {
    const char* name;
    bool deadlift;
    EarbudFit fit;
    AirPodsModel model;
    int64_t reps;
    uint64_t seed;
};

void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }

class IncrementalBatchLiveSets : public ::testing::TestWithParam<LiveCase> {};

}  // namespace

TEST_P(IncrementalBatchLiveSets, CountsEveryRepetitionWhileTheSetRuns) {
    const LiveCase& c = GetParam();
    TestEnvironment env;
    SimulatedHeadphones::shared()->connect(c.model == AirPodsModel::max ? "AirPods Max" : "AirPods Pro");
    SimulatedMotionActivity::shared()->setAuthorizationStatus(MotionAuthorizationStatus::authorized);
    const HeadMotionGenerator gen = generatedSet(c.deadlift, c.fit, c.reps, c.seed);

    EnhancedMotionProcessor::Collaborators collaborators;
    collaborators.detectAirPodsModel = [&] { return c.model; };
    auto processor = EnhancedMotionProcessor::create(c.deadlift ? WorkoutType::deadlift : WorkoutType::squat,
                                                     DeviceType::airpods, collaborators);
    auto counter = std::make_shared<RepCounter>();
    processor->delegate = counter;
    processor->startProcessing();
    const auto detector = processor->incrementalDetector();
    ASSERT_NE(detector, nullptr);

    // Every value the detector announces, with the sample count when it was announced.
    std::vector<int64_t> values;
    std::vector<int64_t> announcedAt;
    auto forward = detector->onRepDetected;
    detector->onRepDetected = [&, forward](int64_t n) {
        values.push_back(n);
        announcedAt.push_back(detector->nSamples);
        forward(n);
    };

    for (const auto& s : gen.samples()) {
        SimulatedHeadphones::shared()->feed(deviceMotionOf(s));
        env.runUntilIdle();
    }
    EXPECT_EQ(detector->nSamples, gen.sampleCount());
    EXPECT_EQ(detector->displayCount, c.reps);  // all shown before the set ends

    processor->endSetKeepStreamAlive();
    EXPECT_EQ(detector->repCount, c.reps);
    EXPECT_EQ(processor->incrementalDetector(), nullptr);

    std::vector<int64_t> steps;
    for (int64_t k = 1; k <= c.reps; ++k) steps.push_back(k);
    EXPECT_EQ(values, steps);  // one call per step
    EXPECT_EQ(counter->confidences, std::vector<double>(static_cast<size_t>(c.reps), 1.0));
    // No repetition is shown before its pitch extreme, and none more than 3.2 s after it ends.
    ASSERT_EQ(announcedAt.size(), gen.reps().size());
    for (size_t k = 0; k < announcedAt.size(); ++k) {
        EXPECT_GT(announcedAt[k], gen.reps()[k].centre) << "rep " << k;
        EXPECT_LE(announcedAt[k], gen.reps()[k].end + 160) << "rep " << k;
    }
    processor->stopProcessing();
}

INSTANTIATE_TEST_SUITE_P(
    Generated, IncrementalBatchLiveSets,
    ::testing::Values(LiveCase{"Squat3InEarPro", false, EarbudFit::inEar, AirPodsModel::pro, 3, 31},
                      LiveCase{"Squat8InEarUnknown", false, EarbudFit::inEar, AirPodsModel::unknown, 8, 32},
                      LiveCase{"Squat15OverEarMax", false, EarbudFit::overEar, AirPodsModel::max, 15, 33},
                      LiveCase{"Deadlift3InEarPro", true, EarbudFit::inEar, AirPodsModel::pro, 3, 41},
                      LiveCase{"Deadlift8OverEarMax", true, EarbudFit::overEar, AirPodsModel::max, 8, 42},
                      LiveCase{"Deadlift15InEarUnknown", true, EarbudFit::inEar, AirPodsModel::unknown, 15, 43}),
    [](const ::testing::TestParamInfo<LiveCase>& info) { return std::string(info.param.name); });

// The final recount uses the target: a faint deadlift the batches never confirm is counted by
// the flush, which announces it, while without a target it stays uncounted.
TEST(IncrementalBatchLive, FlushCountsWithTheTarget) {
    HeadMotionGenerator gen({.seed = 5, .fit = EarbudFit::inEar, .startPitch = 0.05});
    RepShape shape = RepShape::deadlift();
    shape.jitter = 0.05;
    RepShape faint = shape;
    faint.depth = 0.05;
    faint.travel = shape.travel * 0.3;
    gen.stand(2).nod(1).stand(1).deadlifts(4, shape).deadlifts(1, faint).deadlifts(3, shape);
    gen.stand(1).nod(1, 0.15).stand(2);

    for (std::optional<int64_t> target : {std::optional<int64_t>(), std::optional<int64_t>(8)}) {
        SCOPED_TRACE(target ? "target 8" : "no target");
        IncrementalBatchDetector d("deadlift", std::string("pro"), target);
        std::vector<int64_t> values;
        d.onRepDetected = [&](int64_t n) { values.push_back(n); };
        for (const auto& s : gen.samples()) feedLive(d, s);
        EXPECT_EQ(d.displayCount, 7);
        EXPECT_EQ(d.flush(), target ? 8 : 7);
        EXPECT_EQ(values.size(), target ? 8u : 7u);
        EXPECT_EQ(values.back(), d.displayCount);
    }
}

// Nothing but standing and head nods: no batch shows anything and the flush finds nothing.
TEST(IncrementalBatchLive, StillnessAndNodsCountNothing) {
    HeadMotionGenerator gen({.seed = 9, .fit = EarbudFit::inEar, .startPitch = 0.05});
    gen.stand(3).nod(3, 0.05).stand(4);
    IncrementalBatchDetector d("squat", std::nullopt, std::nullopt);
    int calls = 0;
    d.onRepDetected = [&](int64_t) { ++calls; };
    for (const auto& s : gen.samples()) feedLive(d, s);
    EXPECT_EQ(d.flush(), 0);
    EXPECT_EQ(calls, 0);
}

// Standing still before the first squat, the head may be tilted either way; the smoother's
// first values (a constant pitch scaled by 4/7, 5/7, 6/7) are no sign of movement.
TEST(IncrementalBatchLive, StillStartWithTheHeadTiltedCountsEverySquat) {
    struct Fit {
        EarbudFit fit;
        std::optional<std::string> model;
    };
    for (const Fit& f : {Fit{EarbudFit::inEar, "pro"}, Fit{EarbudFit::inEar, std::nullopt},
                         Fit{EarbudFit::overEar, "max"}, Fit{EarbudFit::overEar, std::nullopt}}) {
        for (int tenths = -5; tenths <= 5; ++tenths) {
            const double startPitch = tenths / 10.0;
            SCOPED_TRACE(std::string(f.model.value_or("unknown")) + " start pitch " + std::to_string(startPitch));
            HeadMotionGenerator gen({.seed = 51, .fit = f.fit, .startPitch = startPitch});
            gen.stand(2).squats(6).stand(1).nod(1, -0.15).stand(2);
            IncrementalBatchDetector d("squat", f.model, std::nullopt);
            for (const auto& s : gen.samples()) feedLive(d, s);
            EXPECT_EQ(d.displayCount, 6);
            EXPECT_EQ(d.flush(), 6);
        }
    }
}
