#include "Platform/Foundation/Deflate.hpp"

#include <limits>

#include <zlib.h>

namespace orvex {

std::size_t deflateRawEncodeBuffer(std::uint8_t* destination, std::size_t destinationCapacity,
                                   const std::uint8_t* source, std::size_t sourceSize) {
    constexpr std::size_t maxChunk = std::numeric_limits<uInt>::max();
    // One call: sizes beyond what zlib takes at once are refused rather than streamed.
    if (!destination || (!source && sourceSize > 0) || sourceSize > maxChunk) return 0;
    const uInt capacity = static_cast<uInt>(destinationCapacity > maxChunk ? maxChunk : destinationCapacity);

    z_stream stream{};
    // -15 window bits: a raw stream with the largest window.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
    static const Bytef empty = 0;
    stream.next_in = source ? const_cast<Bytef*>(source) : const_cast<Bytef*>(&empty);
    stream.avail_in = static_cast<uInt>(sourceSize);
    stream.next_out = destination;
    stream.avail_out = capacity;
    const int rc = deflate(&stream, Z_FINISH);
    const std::size_t written = stream.total_out;
    deflateEnd(&stream);
    return rc == Z_STREAM_END ? written : 0;
}

}  // namespace orvex
