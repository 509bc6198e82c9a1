#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OrvexCore/Engine/WorkoutEngineDelegate.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "Platform/Runtime/RepeatingTimer.hpp"

namespace orvex {

// A stand-in motion source for hosts: once started it reports a repetition at a fixed pace per
// exercise, each with a random confidence between 0.85 and 0.98, and one second after creation
// it reports "<device> connected". The kit itself never makes one.
class MotionProcessor : public MotionSource,
                                 public std::enable_shared_from_this<MotionProcessor> {
public:
    // A value drawn uniformly from [lower, upper].
    using RandomSource = std::function<double(double lower, double upper)>;

    static constexpr double minimumConfidence = 0.85;
    static constexpr double maximumConfidence = 0.98;

    // Makes the processor and schedules its device-status report, which keeps it alive until
    // it has run. `random` empty: a source seeded from the system.
    static std::shared_ptr<MotionProcessor> create(WorkoutType workoutType,
                                                            std::optional<DeviceType> deviceType,
                                                            RandomSource random = nullptr);
    // For subclasses; create() is what also schedules the status report.
    MotionProcessor(WorkoutType workoutType, std::optional<DeviceType> deviceType,
                             RandomSource random = nullptr);
    ~MotionProcessor() override;

    std::weak_ptr<MotionProcessorDelegate> delegate;

    virtual void startProcessing();
    virtual void stopProcessing();

    bool isProcessing() const { return isProcessing_; }
    const std::string& deviceStatus() const { return deviceStatus_; }

    // Seconds between two repetitions: squat 2.5, deadlift 4.0, bench and shoulder press 3.0,
    // bicep curl 2.5.
    static double repetitionInterval(WorkoutType workoutType);
    // A reproducible source (a 64-bit Mersenne Twister seeded with `seed`).
    static RandomSource seededRandomSource(uint64_t seed);

protected:
    WorkoutType workoutType() const { return workoutType_; }
    std::optional<DeviceType> deviceType() const { return deviceType_; }

private:
    void reportConnected();
    void tick();

    bool isProcessing_ = false;
    std::string deviceStatus_ = "Checking devices...";
    WorkoutType workoutType_;
    std::optional<DeviceType> deviceType_;
    std::shared_ptr<RepeatingTimer> motionTimer_;
    RandomSource random_;
};

}  // namespace orvex
