/*
 * Simulates a motion source: a repeating timer, paced by the exercise, makes up repetitions and
 * hands them to the delegate with a random confidence. Creation also queues a delayed report that
 * the device is connected, and it arrives whether or not processing was started. Starting and
 * stopping share one flag and one timer; the tick checks the flag again before it reports. The
 * delegate is held weakly and looked up for each report, so without one the report is dropped.
 */
#include "OrvexCore/Engine/MotionProcessor.hpp"

#include <algorithm>
#include <random>
#include <utility>

#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

double MotionProcessor::repetitionInterval(WorkoutType workoutType) {
    switch (workoutType) {
        case WorkoutType::squat: return 2.5;
        case WorkoutType::deadlift: return 4.0;
        case WorkoutType::benchpress: return 3.0;
        case WorkoutType::shoulderPress: return 3.0;
        case WorkoutType::bicepCurl: return 2.5;
    }
    // Reached only by a value outside the listed exercises, which then gets the squat pace.
    return 2.5;
}

MotionProcessor::RandomSource MotionProcessor::seededRandomSource(uint64_t seed) {
    // Copies of the returned function share this engine, so they draw from one sequence instead of
    // each repeating it.
    auto engine = std::make_shared<std::mt19937_64>(seed);
    return [engine](double lower, double upper) {
        // 53 random bits spread over [lower, upper]; the clamp keeps rounding inside the range.
        const double unit = static_cast<double>((*engine)() >> 11) / static_cast<double>((uint64_t{1} << 53) - 1);
        // With the confidence bounds 0.85 and 0.98, a unit of 0.5 gives 0.85 + 0.5 * 0.13 = 0.915.
        return std::clamp(lower + unit * (upper - lower), lower, upper);
    };
}

std::shared_ptr<MotionProcessor> MotionProcessor::create(WorkoutType workoutType,
                                                                           std::optional<DeviceType> deviceType,
                                                                           RandomSource random) {
    auto processor = std::make_shared<MotionProcessor>(workoutType, deviceType, std::move(random));
    // Holds the processor strongly: it lives at least until the report has run.
    MainQueue::postAfter(1.0, [processor] { processor->reportConnected(); });
    return processor;
}

MotionProcessor::MotionProcessor(WorkoutType workoutType, std::optional<DeviceType> deviceType,
                                                   RandomSource random)
    : workoutType_(workoutType),
      deviceType_(deviceType),
      random_(random ? std::move(random) : seededRandomSource(std::random_device{}())) {}

MotionProcessor::~MotionProcessor() {
    if (motionTimer_) motionTimer_->invalidate();
}

void MotionProcessor::reportConnected() {
    // With no device given, the status names the AirPods.
    deviceStatus_ = std::string(rawValue(deviceType_.value_or(DeviceType::airpods))) + " connected";
    if (auto d = delegate.lock()) d->motionProcessorDidUpdateDeviceStatus(*this, deviceStatus_);
}

void MotionProcessor::startProcessing() {
    if (isProcessing_) return;
    isProcessing_ = true;
    // The callback gets a weak pointer because the processor owns the timer; a strong one would
    // form a cycle and keep both alive.
    motionTimer_ = RepeatingTimer::schedule(
        repetitionInterval(workoutType_),
        weakly(weak_from_this(), [](MotionProcessor& self, RepeatingTimer&) { self.tick(); }));
}

void MotionProcessor::tick() {
    if (!isProcessing_) return;
    const double confidence = random_(minimumConfidence, maximumConfidence);
    if (auto d = delegate.lock()) d->motionProcessorDidDetectRep(*this, confidence);
}

void MotionProcessor::stopProcessing() {
    isProcessing_ = false;
    // Invalidated before the pointer is dropped, since letting go of it alone need not end the
    // schedule.
    if (motionTimer_) motionTimer_->invalidate();
    motionTimer_.reset();
}

}  // namespace orvex
