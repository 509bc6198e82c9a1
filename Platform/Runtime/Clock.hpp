#pragma once

#include "Platform/Runtime/Date.hpp"

namespace orvex {

// The one source of the current date: asks the installed runtime driver (the system clock on
// RealDriver, the manual clock on VirtualScheduler).
class Clock {
public:
    static Date now();
};

}  // namespace orvex
