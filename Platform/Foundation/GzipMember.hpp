#pragma once

#include <cstdint>
#include <span>

namespace orvex {

// True when `data` is exactly one complete gzip member (header, DEFLATE stream, matching CRC-32
// and length), with nothing after it. Inflates into a small scratch buffer; keeps nothing.
bool isWholeGzipMember(std::span<const std::uint8_t> data);

}  // namespace orvex
