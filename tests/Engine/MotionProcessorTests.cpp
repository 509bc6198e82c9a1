/*
 * Checks the timer-driven motion processor, which reports repetitions at a fixed pace per exercise
 * with confidences from a random source that can be seeded. Virtual time replaces waiting: each
 * test advances its own environment and reads what the recording delegate received. Creation also
 * schedules a device status report one second later, independent of starting and stopping.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OrvexCore/Engine/MotionProcessor.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"

using namespace orvex;

namespace {

class Recorder : public MotionProcessorDelegate {
public:
    void motionProcessorDidDetectRep(MotionSource&, double confidence) override {
        confidences.push_back(confidence);
        // Stamped with the environment's clock, so the time of a repetition can be compared
        // exactly with the virtual start.
        times.push_back(Clock::now());
    }
    void motionProcessorDidUpdateDeviceStatus(MotionSource&, const std::string& status) override {
        statuses.push_back(status);
    }
    std::vector<double> confidences;
    std::vector<Date> times;
    std::vector<std::string> statuses;
};

}  // namespace

TEST(MotionProcessor, PacePerExercise) {
    struct Case { WorkoutType type; double interval; };
    const Case cases[] = {
        {WorkoutType::squat, 2.5}, {WorkoutType::deadlift, 4.0}, {WorkoutType::benchpress, 3.0},
        {WorkoutType::shoulderPress, 3.0}, {WorkoutType::bicepCurl, 2.5},
    };
    for (const auto& c : cases) {
        TestEnvironment env;
        auto recorder = std::make_shared<Recorder>();
        auto p = MotionProcessor::create(c.type, DeviceType::watch, MotionProcessor::seededRandomSource(7));
        p->delegate = recorder;
        const Date start = env.now();
        p->startProcessing();
        p->startProcessing();  // one timer only
        // Slightly more than four intervals, so rounding cannot push the fourth repetition outside
        // the window. For a squat that is 10.01 s, with repetitions due at 2.5, 5, 7.5 and 10 s. A
        // second timer from the repeated start would yield eight.
        env.advanceBy(c.interval * 4 + 0.01);
        ASSERT_EQ(recorder->times.size(), 4u) << rawValue(c.type);
        for (std::size_t k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(recorder->times[k] - start, c.interval * double(k + 1));
        p->stopProcessing();
        // Three more intervals would bring three more repetitions if stopping had left the timer
        // running.
        env.advanceBy(c.interval * 3);
        EXPECT_EQ(recorder->times.size(), 4u);
        EXPECT_FALSE(p->isProcessing());
    }
}

TEST(MotionProcessor, SeededConfidencesRepeatAndStayInRange) {
    auto run = [](uint64_t seed) {
        TestEnvironment env;
        auto recorder = std::make_shared<Recorder>();
        auto p = MotionProcessor::create(WorkoutType::squat, DeviceType::airpods,
                                                  MotionProcessor::seededRandomSource(seed));
        p->delegate = recorder;
        p->startProcessing();
        // 500 s at 2.5 s each; the last repetition falls exactly on the end of the advance and is
        // included, which gives 200.
        env.advanceBy(2.5 * 200);
        return recorder->confidences;
    };
    auto first = run(42);
    ASSERT_EQ(first.size(), 200u);
    EXPECT_EQ(run(42), first);
    EXPECT_NE(run(43), first);
    for (double c : first) {
        EXPECT_GE(c, 0.85);
        EXPECT_LE(c, 0.98);
    }
}

TEST(MotionProcessor, ReportsTheDeviceOneSecondAfterCreationAndLivesUntilThen) {
    // An absent device is reported like AirPods.
    struct Case { std::optional<DeviceType> device; std::string status; };
    const Case cases[] = {
        {std::nullopt, "AirPods connected"},
        {DeviceType::watch, "Apple Watch connected"},
        {DeviceType::none, "None connected"},
    };
    for (const auto& c : cases) {
        TestEnvironment env;
        auto recorder = std::make_shared<Recorder>();
        auto p = MotionProcessor::create(WorkoutType::squat, c.device);
        p->delegate = recorder;
        std::weak_ptr<MotionProcessor> weak = p;
        // Drops the only strong reference the test holds, so what survives until the report is
        // kept alive by the pending report alone.
        p.reset();
        EXPECT_FALSE(weak.expired());  // the pending report keeps it
        env.advanceBy(0.99);
        EXPECT_TRUE(recorder->statuses.empty());
        env.advanceBy(0.01);
        EXPECT_EQ(recorder->statuses, std::vector<std::string>{c.status});
        EXPECT_TRUE(weak.expired());
    }
}

TEST(MotionProcessor, StopBeforeStartOnlyClearsTheFlag) {
    TestEnvironment env;
    auto recorder = std::make_shared<Recorder>();
    auto p = MotionProcessor::create(WorkoutType::deadlift, DeviceType::watch);
    p->delegate = recorder;
    p->stopProcessing();
    EXPECT_FALSE(p->isProcessing());
    env.advanceBy(10.0);
    EXPECT_TRUE(recorder->confidences.empty());
    // The one status is the device report made after creation; stopping an idle processor adds
    // none.
    EXPECT_EQ(recorder->statuses.size(), 1u);
}
