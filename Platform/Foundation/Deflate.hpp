#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex {

// One-shot raw DEFLATE (RFC 1951: no zlib header or trailer) of `source` into `destination`, in
// one call from buffer to buffer. Returns the number of bytes written, or 0 when the whole
// stream does not fit into `destinationCapacity` bytes or compression fails: an unfinished
// stream counts as nothing written. An empty source gives the 2-byte empty stream.
std::size_t deflateRawEncodeBuffer(std::uint8_t* destination, std::size_t destinationCapacity,
                                   const std::uint8_t* source, std::size_t sourceSize);

}  // namespace orvex
