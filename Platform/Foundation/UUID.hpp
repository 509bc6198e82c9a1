#pragma once

#include <string>

namespace orvex {

// A fresh random (version 4) UUID in canonical text: 36 characters, upper-case hexadecimal in
// groups of 8, 4, 4, 4 and 12 joined by hyphens.
std::string makeUUIDString();

}  // namespace orvex
