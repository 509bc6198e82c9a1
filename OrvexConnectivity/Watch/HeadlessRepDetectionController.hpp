#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "OrvexConnectivity/Watch/OrvexRepDetection.hpp"
#include "OrvexCore/Model/RepGoal.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexCore/DataCollection/RawSetRecorder.hpp"
#include "OrvexCore/HostAPI/OrvexSetResult.hpp"
#include "OrvexCore/WristDetection/WatchRepDetector.hpp"
#include "Platform/Devices/WatchMotion.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Runtime/SerialQueue.hpp"

namespace orvex {

// Counts repetitions one set at a time for a watch host that runs its own workout: each set
// gets a wrist detector and a raw recorder fed from the controller's own 50 Hz device motion,
// every step goes to the phone as a headless event, and each stopped set's recording follows
// as a file. Sets run inside a workout bracket that opens with the first set (or the kit's own
// session) and closes with the session. Callable from any thread; the one lock is never held
// while logging, sending or feeding a detector.
class HeadlessRepDetectionController : public std::enable_shared_from_this<HeadlessRepDetectionController> {
public:
    using DetectorMaker = std::function<std::shared_ptr<WatchRepDetector>(const std::string& exercise, RepGoal goal)>;

    static std::shared_ptr<HeadlessRepDetectionController> shared();
    static std::shared_ptr<HeadlessRepDetectionController> create();

    bool isActive() const;

    // Throws OrvexRepDetectionError; onRep and onTargetReached run on the main queue.
    std::shared_ptr<OrvexRepDetection> start(WorkoutType exercise, RepGoal goal, std::function<void(int64_t)> onRep,
                                             std::function<void()> onTargetReached = nullptr);
    // The goal fixed(targetReps); a target below 1 is refused.
    std::shared_ptr<OrvexRepDetection> start(WorkoutType exercise, int64_t targetReps,
                                             std::function<void(int64_t)> onRep,
                                             std::function<void()> onTargetReached = nullptr);

    // The bracket in a session the kit owns (sdk-owned mode); both throw OrvexRepDetectionError.
    void startOwnedWorkout();
    void endOwnedWorkout(bool save);

    OrvexSetResult stop(OrvexRepDetection& handle);
    void cancel(OrvexRepDetection& handle);

    void hostSessionDidStart();
    void hostSessionDidEnd();

    const std::shared_ptr<WatchMotionManager>& motionManager() const { return motionManager_; }
    const std::shared_ptr<SerialQueue>& motionQueue() const { return motionQueue_; }
    // Test seam: how each set's detector is made (the wrist detector factory by default).
    void setDetectorMaker(DetectorMaker maker);

private:
    struct Private {};

public:
    explicit HeadlessRepDetectionController(Private);

private:
    void handleMotion(const WatchDeviceMotion& motion);
    void repDetected(const std::shared_ptr<OrvexRepDetection>& handle, int64_t count);
    void transferCSV(const std::optional<std::string>& csv, int64_t setIndex, int64_t finalCount, int64_t live,
                     const Json& endedPayload);

    std::shared_ptr<WatchMotionManager> motionManager_;
    std::shared_ptr<SerialQueue> motionQueue_;
    mutable std::mutex lock_;
    std::shared_ptr<WatchRepDetector> detector_;
    std::shared_ptr<RawSetRecorder> recorder_;
    std::shared_ptr<OrvexRepDetection> active_;
    int64_t setIndex_ = 0;
    bool workoutOpen_ = false;
    DetectorMaker detectorMaker_;
};

}  // namespace orvex
