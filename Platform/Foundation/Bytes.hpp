#pragma once

#include <cstdint>
#include <vector>

namespace orvex {

// Raw data: file contents, compressed payloads, bodies.
using Bytes = std::vector<std::uint8_t>;

}  // namespace orvex
