/*
 * Builds the labels and CSV text of a test set from its index alone, so separate programs get
 * identical data.
 */
#pragma once

// The sets the upload tests queue, shared with the crash helper program.

#include <cstdint>
#include <string>

#include "OrvexCore/DataCollection/RawSetUploader.hpp"

namespace orvex::testing {

inline RawSetLabels labelsFor(int64_t setIndex) {
    RawSetLabels l;
    l.workoutUUID = "W-1";
    l.exercise = "squat";
    l.device = "airpods_pro";
    l.setIndex = setIndex;
    // Sets 1, 2 and 3 get 9, 10 and 11 reps, distinct from the verdict's 7.
    l.reps = 8 + setIndex;
    l.schemaVersion = 2;
    l.userVerdict = UserVerdict::actual(7);
    l.restVerdictToken = "extra2";
    l.restExtraReps = 2;
    l.setEndedEarly = true;
    l.sdkVersion = 12;
    return l;
}

// The index lands in the last row's pitch, so payloads differ between sets.
inline std::string csvFor(int64_t setIndex) {
    return "timestamp,accel_x,accel_y,accel_z,rot_x,rot_y,rot_z,grav_x,grav_y,grav_z,pitch,roll,yaw\n"
           "0.00,0.1,0.2,0.3,0,0,0,0,-1,0,0.25,0,0\n"
           "0.02,0.1,0.2,0.3,0,0,0,0,-1,0," + std::to_string(setIndex) + ",0,0\n";
}

}  // namespace orvex::testing
