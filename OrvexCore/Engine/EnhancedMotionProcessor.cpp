/*
 * Turns head or wrist motion into repetition reports for the delegate and rows for the active
 * recorder. startProcessing() settles permission and then arms one detector for the current
 * device. Head samples arrive through the stream's callback, wrist samples through
 * processMotionData(), and both reach the recorder before the detector. Ending a set flushes the
 * detector, so repetitions may still be reported, and the delegate may call back in, during that
 * call. isProcessing_ spans a set, while motionStreamActive_ follows the head stream, which can
 * outlive the set.
 */
#include "OrvexCore/Engine/EnhancedMotionProcessor.hpp"

#include <string>
#include <utility>

#include "OrvexCore/Model/OrvexError.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

namespace {

constexpr int64_t batchStride = 25;

std::string raw(WorkoutType type) { return std::string(rawValue(type)); }
std::string raw(DeviceType type) { return std::string(rawValue(type)); }

}  // namespace

// The processor has to be owned by a shared_ptr: its callbacks are bound to weak_from_this(),
// which is empty for an object that no shared_ptr owns.
std::shared_ptr<EnhancedMotionProcessor> EnhancedMotionProcessor::create(WorkoutType workoutType, DeviceType deviceType,
                                                                         Collaborators collaborators) {
    return std::make_shared<EnhancedMotionProcessor>(Private{}, workoutType, deviceType, std::move(collaborators));
}

// Each collaborator left empty falls back to its default, so a caller can replace just the ones it
// needs.
EnhancedMotionProcessor::EnhancedMotionProcessor(Private, WorkoutType workoutType, DeviceType deviceType,
                                                 Collaborators c)
    : workoutType_(workoutType),
      deviceType_(deviceType),
      headphoneMotionManager_(c.headphoneMotionManager ? std::move(c.headphoneMotionManager) : HeadphoneMotionSource::make()),
      permissionManager_(c.permissionManager ? std::move(c.permissionManager) : MotionPermissionManager::shared()),
      dataCollection_(c.dataCollection ? std::move(c.dataCollection) : DataCollectionManager::shared()),
      detectAirPodsModel_(c.detectAirPodsModel ? std::move(c.detectAirPodsModel) : std::function<AirPodsModel()>(&detectAirPodsModel)),
      makeWatchDetector_(c.makeWatchDetector ? std::move(c.makeWatchDetector) : WatchCounterFactory(&makeWatchSampleCounter)) {}

// The full stop is needed even after a set has ended, because endSetKeepStreamAlive() leaves the
// head stream running.
EnhancedMotionProcessor::~EnhancedMotionProcessor() { stopProcessing(); }

void EnhancedMotionProcessor::reportDeviceStatus() {
    if (auto d = delegate.lock()) {
        // A copy is handed over, so the delegate's text stays the same even if its reaction
        // changes deviceStatus_.
        const std::string status = deviceStatus_;
        d->motionProcessorDidUpdateDeviceStatus(*this, status);
    }
}

// ---- start and arming ------------------------------------------------------------------------

void EnhancedMotionProcessor::startProcessing() {
    OrvexLogger::debug("🚀 startProcessing() called for " + raw(workoutType_) + " on " + raw(deviceType_));
    if (isProcessing_) {
        OrvexLogger::debug("🚀 Already processing, returning early");
        return;
    }
    OrvexLogger::debug("🔐 Requesting motion permission for " + raw(deviceType_));

    // The single continuation for every permission outcome, whether it is known at once or arrives
    // later. It is bound to a weak pointer, so that an open request does not keep the processor
    // alive.
    auto completion = weakly(weak_from_this(), [](EnhancedMotionProcessor& self, MotionPermissionManager::PermissionResult result) {
        if (result.isSuccess()) {
            OrvexLogger::debug("✅ Motion permission granted, starting motion processing");
            self.startMotionProcessingAfterPermission();
        } else {
            OrvexLogger::error("❌ Motion permission denied: " + std::string(caseName(*result.error)));
            self.handlePermissionError(*result.error);
        }
    });
    using Result = MotionPermissionManager::PermissionResult;
    // Only the earbuds go through the permission manager. The watch continues as if granted, and
    // having no device ends as a denial.
    switch (deviceType_) {
        case DeviceType::watch: completion(Result::success()); return;
        case DeviceType::none: completion(Result::failure(PermissionError::denied)); return;
        case DeviceType::airpods: break;
    }
    // Only notDetermined leads to a request; the other four statuses are already settled and
    // complete within this call.
    switch (permissionManager_->checkHeadphoneMotionPermission()) {
        case PermissionStatus::notDetermined: permissionManager_->requestHeadphoneMotionPermission(completion); return;
        case PermissionStatus::authorized: completion(Result::success()); return;
        case PermissionStatus::denied: completion(Result::failure(PermissionError::denied)); return;
        case PermissionStatus::restricted: completion(Result::failure(PermissionError::restricted)); return;
        case PermissionStatus::notAvailable: completion(Result::failure(PermissionError::notAvailable)); return;
    }
}

void EnhancedMotionProcessor::startMotionProcessingAfterPermission() {
    OrvexLogger::debug("🔧 startMotionProcessingAfterPermission() called for deviceType: " + raw(deviceType_));
    isProcessing_ = true;
    // The device type is read afresh here, because updateDevice() may have changed it while a
    // permission request was open. That is also how `none` can arrive, since startProcessing()
    // itself turns it into a failure.
    switch (deviceType_) {
        case DeviceType::airpods: armAirPods(); break;
        case DeviceType::watch: armWatch(); break;
        case DeviceType::none:
            deviceStatus_ = "No device selected for motion tracking";
            OrvexLogger::motion("No device selected - cannot start motion processing");
            break;
    }
    reportDeviceStatus();
}

void EnhancedMotionProcessor::armAirPods() {
    const AirPodsModel model = detectAirPodsModel_();
    OrvexLogger::motion("AirPods model detected: " + std::string(rawValue(model)));
    // Deadlift is passed under its own name and every other workout type as "squat". An unknown
    // earbud model is passed as no model at all, not as the text of the unknown value.
    auto detector = std::make_shared<IncrementalBatchDetector>(
        workoutType_ == WorkoutType::deadlift ? "deadlift" : "squat",
        model == AirPodsModel::unknown ? std::nullopt : std::optional<std::string>(std::string(rawValue(model))),
        std::nullopt);
    detector->onRepDetected = weakly(weak_from_this(), [](EnhancedMotionProcessor& self, int64_t count) { self.onAirPodsRep(count); });
    incrementalDetector_ = std::move(detector);  // a detector still there is dropped unflushed
    handOverDataCollection();
    // Comes last, so that the detector is in place and the recorder emptied before a newly started
    // stream delivers its first sample.
    startHeadphoneMotionTracking();
}

// No sensor is started here: wrist samples are pushed in through processMotionData(), so the set
// is under way as soon as the detector is in place.
void EnhancedMotionProcessor::armWatch() {
    auto detector = makeWatchDetector_();
    detector->onRepDetected = weakly(weak_from_this(), [](EnhancedMotionProcessor& self, int64_t count) { self.onWatchRep(count); });
    watchDetector_ = std::move(detector);
    handOverDataCollection();
    deviceStatus_ = "Watch motion tracking started";
    OrvexLogger::motion("Started Watch motion processing — watchDetector armed");
}

// The previous set's rest window is analysed with what it has before this set's samples start
// filling the recorder.
void EnhancedMotionProcessor::handOverDataCollection() {
    // Called before the lock is taken and before the reset, which would discard the samples the
    // analysis reads.
    dataCollection_->runEarlyRestAnalysis();
    // One hold covers both the null check and the reset, so code that takes the same lock cannot
    // replace the recorder between them.
    std::lock_guard<RecursiveLock> guard(dataCollection_->lock);
    if (dataCollection_->recorder) dataCollection_->recorder->reset();
}

// isProcessing_ is still false on this path, so a later startProcessing() can try again. The
// delegate is told twice, first of the new status text and then of the error itself.
void EnhancedMotionProcessor::handlePermissionError(PermissionError error) {
    deviceStatus_ = std::string(errorDescription(error));
    OrvexLogger::error("Motion permission error: " + deviceStatus_);
    OrvexLogger::info("Permission suggestion: " + std::string(recoverySuggestion(error)));
    reportDeviceStatus();
    if (auto d = delegate.lock()) d->motionProcessorDidEncounterPermissionError(*this, toOrvexError(error));
}

// ---- head motion -----------------------------------------------------------------------------

void EnhancedMotionProcessor::startHeadphoneMotionTracking() {
    if (!headphoneMotionManager_->isDeviceMotionAvailable()) {
        deviceStatus_ = "Headphones not available for motion tracking";
        reportDeviceStatus();
        return;
    }
    // A stream kept alive since the last set is reused. Its callback looks up incrementalDetector_
    // for each sample, so it feeds the newly armed detector without a restart.
    if (motionStreamActive_) {
        deviceStatus_ = "Headphone motion tracking already active";
        return;
    }
    deviceStatus_ = "Headphone motion tracking started";
    headphoneMotionManager_->startDeviceMotionUpdates(
        nullptr, weakly(weak_from_this(), [](EnhancedMotionProcessor& self, const std::optional<DeviceMotion>& motion,
                                             const std::optional<DeviceError>& error) {
            // An error costs only this one update: the stream is neither stopped nor marked
            // inactive.
            if (error) {
                OrvexLogger::error("Error getting headphone motion data: " + error->localizedDescription);
                return;
            }
            if (motion) self.processHeadphoneMotion(*motion);
        }));
    motionStreamActive_ = true;
    OrvexLogger::motion("Started headphone motion tracking");
}

void EnhancedMotionProcessor::processHeadphoneMotion(const DeviceMotion& motion) {
    // Recording does not depend on a detector. Between sets there is none, yet the running stream
    // still supplies the recorder with the rest window.
    if (auto recorder = dataCollection_->activeRecorder()) recorder->appendAirPodsSample(motion);
    // A local reference: a repetition reported from the batch may end the set and drop it.
    auto detector = incrementalDetector_;
    if (!detector) return;
    detector->appendSample({motion.userAcceleration.x, motion.userAcceleration.y, motion.userAcceleration.z},
                           {motion.rotationRate.x, motion.rotationRate.y, motion.rotationRate.z},
                           {motion.gravity.x, motion.gravity.y, motion.gravity.z}, motion.attitude.pitch);
    // Batches are spaced by sample count: with lastBatchSample at 100, nothing runs at 124 samples
    // and a batch runs at 125.
    if (detector->nSamples - detector->lastBatchSample >= batchStride) detector->runBatch();
}

// ---- wrist motion ----------------------------------------------------------------------------

void EnhancedMotionProcessor::processMotionData(const MotionPayload& p) {
    // Wrist samples outside a set are dropped before they reach the recorder, unlike head samples,
    // which are recorded between sets too.
    if (!isProcessing_ || deviceType_ != DeviceType::watch) return;
    // The sensor's own time is preferred, and the payload's timestamp in seconds since the
    // reference date stands in for it. This time goes to the recorder only; the detector is given
    // none.
    const double t = p.sensorTimestamp.value_or(p.timestamp.timeIntervalSinceReferenceDate());
    // The recorder and the detector share these substitutes, so an absent value looks to both like
    // a measured 0.0. Only quatW is treated differently by the two.
    const double gx = p.gravityX.value_or(0.0);
    const double gy = p.gravityY.value_or(0.0);
    const double gz = p.gravityZ.value_or(0.0);
    const double pitch = p.pitch.value_or(0.0);
    const double roll = p.roll.value_or(0.0);
    const double yaw = p.yaw.value_or(0.0);
    const double qx = p.quatX.value_or(0.0);
    const double qy = p.quatY.value_or(0.0);
    const double qz = p.quatZ.value_or(0.0);
    if (auto recorder = dataCollection_->activeRecorder()) {
        recorder->appendWatchSample(t, {p.accelerationX, p.accelerationY, p.accelerationZ},
                                    {p.rotationX, p.rotationY, p.rotationZ}, {gx, gy, gz}, {pitch, roll, yaw},
                                    {p.quatW.value_or(0.0), qx, qy, qz},
                                    {p.magX.value_or(0.0), p.magY.value_or(0.0), p.magZ.value_or(0.0), p.magAccuracy.value_or(0)},
                                    p.heading.value_or(0.0));
    }
    countWatchSample(p, gx, gy, gz, pitch, roll, yaw, qx, qy, qz);
}

// The detector's per-sample step; an absent quatW stays absent (the detector keeps its own row).
void EnhancedMotionProcessor::countWatchSample(const MotionPayload& p, double gx, double gy, double gz, double pitch,
                                               double roll, double yaw, double qx, double qy, double qz) {
    // Held locally for the same reason as the head detector: a repetition reported from
    // processSample() may end the set and reset watchDetector_ while the call is still running.
    auto detector = watchDetector_;
    if (!detector) return;
    detector->processSample(p.accelerationX, p.accelerationY, p.accelerationZ, p.rotationX, p.rotationY, p.rotationZ, gx,
                            gy, gz, pitch, roll, yaw, p.quatW, qx, qy, qz);
}

// The running count is only logged. The delegate receives one call with the same value for each
// report, not the total.
void EnhancedMotionProcessor::onAirPodsRep(int64_t displayCount) {
    OrvexLogger::motion("Rep detected via AirPods: displayCount=" + std::to_string(displayCount));
    if (auto d = delegate.lock()) d->motionProcessorDidDetectRep(*this, 1.0);
}

void EnhancedMotionProcessor::onWatchRep(int64_t displayCount) {
    OrvexLogger::motion("Rep detected via Watch: displayCount=" + std::to_string(displayCount));
    if (auto d = delegate.lock()) d->motionProcessorDidDetectRep(*this, 1.0);
}

// ---- end of set, stop, device switch ---------------------------------------------------------

void EnhancedMotionProcessor::endSetKeepStreamAlive() {
    // Counted even when the early return below is taken. If the delegate ends the set during the
    // flush in stopProcessing(), isProcessing_ is already false, and this counter is how
    // updateDevice() notices.
    ++setEnds_;
    if (!isProcessing_) return;
    // Cleared before the flush, because a repetition reported from it can make the delegate end
    // the set again. That nested call then leaves at the check above instead of flushing a second
    // time.
    isProcessing_ = false;
    if (deviceType_ == DeviceType::airpods) {
        if (auto detector = incrementalDetector_) {
            const int64_t count = detector->flush();
            OrvexLogger::motion("Set ended (stream alive): IncrementalBatchDetector flushed at " + std::to_string(count));
            // Released only after the flush. From here on, head samples are still recorded but no
            // longer counted, until the next set arms a new detector.
            incrementalDetector_.reset();
        }
    } else if (deviceType_ == DeviceType::watch) {
        if (auto detector = watchDetector_) {
            const int64_t count = detector->flush(false);
            OrvexLogger::motion("Set ended (stream alive): AppleWatchDetector flushed at " + std::to_string(count));
            watchDetector_.reset();
        }
    }
    deviceStatus_ = "Between sets";
    reportDeviceStatus();
}

void EnhancedMotionProcessor::stopHeadphoneStream() {
    // Makes a repeated call do nothing, which stopProcessing() relies on: for the earbuds it calls
    // this method twice.
    if (!motionStreamActive_) return;
    headphoneMotionManager_->stopDeviceMotionUpdates();
    motionStreamActive_ = false;
    OrvexLogger::motion("Stopped headphone motion tracking");
}

// Has no early return, unlike endSetKeepStreamAlive(), so it also works between sets, when the
// head stream may be all that is left to end.
void EnhancedMotionProcessor::stopProcessing() {
    ++setEnds_;
    isProcessing_ = false;
    switch (deviceType_) {
        case DeviceType::airpods:
            // The stream ends before the flush, so the detector closes its count with no further
            // updates requested.
            stopHeadphoneStream();
            if (auto detector = incrementalDetector_) {
                const int64_t count = detector->flush();
                OrvexLogger::motion("IncrementalBatchDetector flushed: " + std::to_string(count) + " total reps");
                incrementalDetector_.reset();
            }
            break;
        case DeviceType::watch:
            if (auto detector = watchDetector_) {
                const int64_t count = detector->flush(false);
                OrvexLogger::motion("AppleWatchDetector flushed: " + std::to_string(count) + " total reps");
                watchDetector_.reset();
            }
            OrvexLogger::motion("Stopped Watch motion processing");
            break;
        case DeviceType::none: OrvexLogger::motion("No device selected - nothing to stop"); break;
    }
    // A head-motion stream left running between sets while the device was switched away.
    stopHeadphoneStream();
    deviceStatus_ = "Motion tracking stopped";
    reportDeviceStatus();
}

void EnhancedMotionProcessor::updateDevice(DeviceType device) {
    if (isProcessing_) {
        // Shows whether the set was ended by someone else during the stop. With setEnds_ at 4,
        // stopProcessing() alone makes it 5 and the new device is armed; a set end called by the
        // delegate meanwhile makes it 6, and it is not.
        const uint64_t ends = setEnds_;
        // Has to run while deviceType_ still names the old device, since that value selects the
        // detector to flush.
        stopProcessing();
        deviceType_ = device;
        // A set that the flush's repetitions completed is over: the next set arms the new device.
        if (setEnds_ == ends + 1) startProcessing();
    } else {
        // Between sets the head-motion stream may still run for the recorder; leaving the
        // earbuds ends it, so its samples do not reach another device's recording.
        if (device != DeviceType::airpods) stopHeadphoneStream();
        // Only stored, as no set is running; the next startProcessing() checks permission and arms
        // for it.
        deviceType_ = device;
    }
    OrvexLogger::motion("Updated device to " + raw(device));
}

}  // namespace orvex
