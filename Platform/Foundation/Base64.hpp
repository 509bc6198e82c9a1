#pragma once

#include <string>
#include <string_view>

namespace orvex {

// The standard alphabet with padding, on one line.
std::string base64Encoded(std::string_view bytes);

}  // namespace orvex
