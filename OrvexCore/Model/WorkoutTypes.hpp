#pragma once

// The workout model: exercises and their groupings, the motion device, the phase of a running
// workout, the host's configuration, the live session and the result handed back at the end.
// All are plain values; nothing here locks or schedules. Each has a header of its own; this one
// brings them all, with the device reads of DeviceAvailability.hpp.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "OrvexCore/Model/DeviceAvailability.hpp"
#include "OrvexCore/Model/WorkoutConfig.hpp"
#include "OrvexCore/Model/WorkoutResult.hpp"
#include "OrvexCore/Model/WorkoutSession.hpp"
#include "OrvexCore/Model/WorkoutState.hpp"
#include "OrvexCore/Model/WorkoutType.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Foundation/RawValue.hpp"
#include "Platform/Runtime/Date.hpp"
