#pragma once

// The callback interfaces of the workout engine and the motion processors. Every operation has
// an empty default (the two queries answer 0), so an implementer overrides only what it needs.
// Holders keep their delegate as a std::weak_ptr: a delegate that goes away is no longer called.
//
// Operations that share a base name are named base name + every argument label but `_`,
// capitalised; the first argument is always the reporting engine or processor:
//
//   selector                                                   C++ operation (further parameters)
//   ---------------------------------------------------------  ---------------------------------------------
//   WorkoutEngineDelegate
//   workoutEngine(_:didUpdateSession:)                         workoutEngineDidUpdateSession(session)
//   workoutEngine(_:didCompleteRep:inSet:)                     workoutEngineDidCompleteRepInSet(rep, set)
//   workoutEngine(_:didCompleteSet:)                           workoutEngineDidCompleteSet(set)
//   workoutEngine(_:didStartRest:)                             workoutEngineDidStartRest(duration)
//   workoutEngine(_:didUpdateRestTime:)                        workoutEngineDidUpdateRestTime(remaining)
//   workoutEngine(_:didEndRest:)                               workoutEngineDidEndRest(automatically)
//   workoutEngine(_:didCompleteWorkout:)                       workoutEngineDidCompleteWorkout(result)
//   workoutEngine(_:didCancelWorkout:)                         workoutEngineDidCancelWorkout(result)
//   workoutEngine(_:didEncounterMotionPermissionError:)        workoutEngineDidEncounterMotionPermissionError(error)
//   workoutEngine(_:didUpdateDeviceStatus:)                    workoutEngineDidUpdateDeviceStatus(status)
//   workoutEngine(_:setReadyForReview:liveRepCount:deadline:)  workoutEngineSetReadyForReviewLiveRepCountDeadline(
//                                                                  setNumber, liveRepCount, deadline)
//   workoutEngine(_:setReviewResolved:)                        workoutEngineSetReviewResolved(setNumber)
//   workoutEngine(_:shouldLaunchWatchWithConfig:)              workoutEngineShouldLaunchWatchWithConfig(config)
//   workoutEngine(_:shouldSendWorkoutToWatch:)                 workoutEngineShouldSendWorkoutToWatch(config)
//   workoutEngine(_:shouldUpdateWatchRestTimer:total:)         workoutEngineShouldUpdateWatchRestTimerTotal(
//                                                                  remaining, total)
//   workoutEngine(_:shouldEndWatchWorkout:)                    workoutEngineShouldEndWatchWorkout(result)
//   workoutEngine(_:shouldSendWatchMessage:)                   workoutEngineShouldSendWatchMessage(message)
//   DeviceStatusDelegate
//   workoutEngine(_:didUpdateHeadphoneConnection:)             workoutEngineDidUpdateHeadphoneConnection(connected)
//   workoutEngine(_:didUpdateHeadphoneInEar:)                  workoutEngineDidUpdateHeadphoneInEar(inEar)
//   workoutEngine(_:didUpdateWatchPaired:)                     workoutEngineDidUpdateWatchPaired(paired)
//   workoutEngine(_:didUpdateWatchAppInstalled:)               workoutEngineDidUpdateWatchAppInstalled(installed)
//   workoutEngine(_:didUpdateWatchReachable:)                  workoutEngineDidUpdateWatchReachable(reachable)
//   MotionProcessorDelegate
//   motionProcessor(_:didDetectRep:)                           motionProcessorDidDetectRep(confidence)
//   motionProcessor(_:didUpdateDeviceStatus:)                  motionProcessorDidUpdateDeviceStatus(status)
//   motionProcessor(_:didEncounterPermissionError:)            motionProcessorDidEncounterPermissionError(error)
//   getCurrentSetNumber()                                      getCurrentSetNumber() -> int64_t, 0 by default
//   getCurrentSetRepsCompleted()                               getCurrentSetRepsCompleted() -> int64_t, 0 by default
//
// A watch message is any JSON value; the engine sends objects with an "event" entry, and a
// receiver drops values that are not objects.

#include <cstdint>
#include <optional>
#include <string>

#include "OrvexCore/Model/OrvexError.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Runtime/Date.hpp"

namespace orvex {

class WorkoutEngine;

class WorkoutEngineDelegate {
public:
    virtual ~WorkoutEngineDelegate() = default;

    virtual void workoutEngineDidUpdateSession(WorkoutEngine& /*engine*/, const WorkoutSession& /*session*/) {}
    virtual void workoutEngineDidCompleteRepInSet(WorkoutEngine& /*engine*/, int64_t /*rep*/, int64_t /*set*/) {}
    virtual void workoutEngineDidCompleteSet(WorkoutEngine& /*engine*/, int64_t /*set*/) {}
    virtual void workoutEngineDidStartRest(WorkoutEngine& /*engine*/, int64_t /*duration*/) {}
    virtual void workoutEngineDidUpdateRestTime(WorkoutEngine& /*engine*/, int64_t /*remaining*/) {}
    virtual void workoutEngineDidEndRest(WorkoutEngine& /*engine*/, bool /*automatically*/) {}
    virtual void workoutEngineDidCompleteWorkout(WorkoutEngine& /*engine*/, const WorkoutResult& /*result*/) {}
    virtual void workoutEngineDidCancelWorkout(WorkoutEngine& /*engine*/, const std::optional<WorkoutResult>& /*result*/) {}
    virtual void workoutEngineDidEncounterMotionPermissionError(WorkoutEngine& /*engine*/, const OrvexError& /*error*/) {}
    virtual void workoutEngineDidUpdateDeviceStatus(WorkoutEngine& /*engine*/, const std::string& /*status*/) {}
    virtual void workoutEngineSetReadyForReviewLiveRepCountDeadline(WorkoutEngine& /*engine*/, int64_t /*setNumber*/,
                                                                    int64_t /*liveRepCount*/, Date /*deadline*/) {}
    virtual void workoutEngineSetReviewResolved(WorkoutEngine& /*engine*/, int64_t /*setNumber*/) {}
    virtual void workoutEngineShouldLaunchWatchWithConfig(WorkoutEngine& /*engine*/, const WorkoutConfig& /*config*/) {}
    virtual void workoutEngineShouldSendWorkoutToWatch(WorkoutEngine& /*engine*/, const WorkoutConfig& /*config*/) {}
    virtual void workoutEngineShouldUpdateWatchRestTimerTotal(WorkoutEngine& /*engine*/, int64_t /*remaining*/,
                                                              int64_t /*total*/) {}
    virtual void workoutEngineShouldEndWatchWorkout(WorkoutEngine& /*engine*/,
                                                    const std::optional<WorkoutResult>& /*result*/) {}
    virtual void workoutEngineShouldSendWatchMessage(WorkoutEngine& /*engine*/, const Json& /*message*/) {}
};

class DeviceStatusDelegate {
public:
    virtual ~DeviceStatusDelegate() = default;

    virtual void workoutEngineDidUpdateHeadphoneConnection(WorkoutEngine& /*engine*/, bool /*connected*/) {}
    virtual void workoutEngineDidUpdateHeadphoneInEar(WorkoutEngine& /*engine*/, bool /*inEar*/) {}
    virtual void workoutEngineDidUpdateWatchPaired(WorkoutEngine& /*engine*/, bool /*paired*/) {}
    virtual void workoutEngineDidUpdateWatchAppInstalled(WorkoutEngine& /*engine*/, bool /*installed*/) {}
    virtual void workoutEngineDidUpdateWatchReachable(WorkoutEngine& /*engine*/, bool /*reachable*/) {}
};

// The common base of every motion source (the enhanced and the simulated processor), so one
// delegate serves them all; callbacks pass the reporting processor and nothing relies on its kind.
class MotionSource {
public:
    virtual ~MotionSource() = default;
};

class MotionProcessorDelegate {
public:
    virtual ~MotionProcessorDelegate() = default;

    virtual void motionProcessorDidDetectRep(MotionSource& /*processor*/, double /*confidence*/) {}
    virtual void motionProcessorDidUpdateDeviceStatus(MotionSource& /*processor*/, const std::string& /*status*/) {}
    virtual void motionProcessorDidEncounterPermissionError(MotionSource& /*processor*/, const OrvexError& /*error*/) {}
    virtual int64_t getCurrentSetNumber() { return 0; }
    virtual int64_t getCurrentSetRepsCompleted() { return 0; }
};

}  // namespace orvex
