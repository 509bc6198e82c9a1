#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OrvexCore/Model/DeviceAvailability.hpp"
#include "OrvexCore/Model/MotionPayload.hpp"
#include "OrvexCore/Status/MotionPermissionManager.hpp"
#include "OrvexCore/Engine/WatchSampleCounter.hpp"
#include "OrvexCore/Engine/WorkoutEngineDelegate.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexCore/DataCollection/DataCollectionManager.hpp"
#include "OrvexCore/HeadphoneDetection/IncrementalBatchDetector.hpp"
#include "Platform/Devices/HeadphoneMotion.hpp"

namespace orvex {

// The workout engine's motion input on the phone. For one set at a time it arms one detector
// and feeds it: head motion from its own headphone motion source (delivered on the main queue)
// for AirPods, the wrist samples handed to processMotionData() for the watch. Every sample also
// goes to data collection's raw recorder while collection is enabled. It never starts or stops
// itself; all of it runs on the main thread.
class EnhancedMotionProcessor : public MotionSource,
                                public std::enable_shared_from_this<EnhancedMotionProcessor> {
public:
    using WatchCounterFactory = std::function<std::shared_ptr<WatchSampleCounter>()>;

    // Each one left empty gets its default.
    struct Collaborators {
        std::shared_ptr<HeadphoneMotionSource> headphoneMotionManager;  // a new source
        std::shared_ptr<MotionPermissionManager> permissionManager;     // the shared one
        std::shared_ptr<DataCollectionManager> dataCollection;          // the shared one
        std::function<AirPodsModel()> detectAirPodsModel;               // detectAirPodsModel()
        WatchCounterFactory makeWatchDetector;                          // makeWatchSampleCounter()
    };

    static constexpr const char* initialDeviceStatus = "Checking devices...";

    static std::shared_ptr<EnhancedMotionProcessor> create(WorkoutType workoutType, DeviceType deviceType,
                                                           Collaborators collaborators = {});
    // Runs stopProcessing() first.
    ~EnhancedMotionProcessor() override;

    std::weak_ptr<MotionProcessorDelegate> delegate;

    // Arms the detector for the device after the permission check; nothing when already processing.
    void startProcessing();
    // Ends the set and the headphone stream, whatever the state.
    void stopProcessing();
    // Restarts processing for the new device when it was running, unless what the flush
    // reported ended the set (the delegate stopped or ended it from inside the flush).
    void updateDevice(DeviceType device);
    // Ends the set's counting but leaves the headphone stream feeding the recorder.
    void endSetKeepStreamAlive();
    // One watch sample; nothing unless processing with the watch.
    void processMotionData(const MotionPayload& payload);

    bool isProcessing() const { return isProcessing_; }
    const std::string& deviceStatus() const { return deviceStatus_; }
    WorkoutType workoutType() const { return workoutType_; }
    DeviceType deviceType() const { return deviceType_; }
    bool motionStreamActive() const { return motionStreamActive_; }
    const std::shared_ptr<HeadphoneMotionSource>& headphoneMotionManager() const { return headphoneMotionManager_; }
    const std::shared_ptr<MotionPermissionManager>& permissionManager() const { return permissionManager_; }
    const std::shared_ptr<IncrementalBatchDetector>& incrementalDetector() const { return incrementalDetector_; }
    const std::shared_ptr<WatchSampleCounter>& watchDetector() const { return watchDetector_; }

    // The steps the public operations are made of.
    void startMotionProcessingAfterPermission();
    void handlePermissionError(PermissionError error);
    void startHeadphoneMotionTracking();
    void processHeadphoneMotion(const DeviceMotion& motion);

private:
    struct Private {};

public:
    EnhancedMotionProcessor(Private, WorkoutType workoutType, DeviceType deviceType, Collaborators collaborators);

private:
    void reportDeviceStatus();
    void handOverDataCollection();
    void armAirPods();
    void armWatch();
    void onAirPodsRep(int64_t displayCount);
    void onWatchRep(int64_t displayCount);
    // The watch sample's counting step; the seam where the Apple Watch detector plugs in.
    void countWatchSample(const MotionPayload& payload, double gx, double gy, double gz, double pitch, double roll,
                          double yaw, double qx, double qy, double qz);
    void stopHeadphoneStream();

    bool isProcessing_ = false;
    std::string deviceStatus_ = initialDeviceStatus;
    WorkoutType workoutType_;
    DeviceType deviceType_;
    std::shared_ptr<HeadphoneMotionSource> headphoneMotionManager_;
    std::shared_ptr<MotionPermissionManager> permissionManager_;
    std::shared_ptr<IncrementalBatchDetector> incrementalDetector_;
    std::shared_ptr<WatchSampleCounter> watchDetector_;
    bool motionStreamActive_ = false;
    // Every stop and end of a set, also a nested one: a device switch tells from it whether its
    // own flush led the delegate to close the set.
    uint64_t setEnds_ = 0;

    std::shared_ptr<DataCollectionManager> dataCollection_;
    std::function<AirPodsModel()> detectAirPodsModel_;
    WatchCounterFactory makeWatchDetector_;
};

}  // namespace orvex
