#pragma once

#include <exception>
#include <string>

namespace orvex {

// The user-facing text of a thrown error: every error type of the kit and the platform gives
// it as its what(). Anything that is not a std::exception reads "Unknown error"; so does none.
std::string localizedDescription(const std::exception_ptr& error);

}  // namespace orvex
