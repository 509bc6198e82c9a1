/*
 * Asks the installed driver for the date afresh on each call.
 */
#include "Platform/Runtime/Clock.hpp"

#include "Platform/Runtime/RuntimeDriver.hpp"

namespace orvex {

Date Clock::now() { return RuntimeDriver::current()->now(); }

}  // namespace orvex
