#pragma once

#include "Platform/Runtime/Date.hpp"

namespace orvex {

// The one source of the current date; the installed driver (real or virtual) answers it.
class Clock {
public:
    static Date now();
};

}  // namespace orvex
