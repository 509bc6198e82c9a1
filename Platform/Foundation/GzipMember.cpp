#include "Platform/Foundation/GzipMember.hpp"

#include <zlib.h>

#include <array>
#include <limits>

namespace orvex {

bool isWholeGzipMember(std::span<const std::uint8_t> data) {
    if (data.size() > std::numeric_limits<uInt>::max()) return false;
    z_stream stream{};
    // 16 + window bits: a gzip wrapper only, whose trailer zlib checks.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::array<Bytef, 16384> scratch{};
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = scratch.data();
        stream.avail_out = static_cast<uInt>(scratch.size());
        // With a fresh output buffer, no progress (Z_BUF_ERROR) means the input ended mid-stream.
        status = inflate(&stream, Z_NO_FLUSH);
    }
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole;
}

}  // namespace orvex
