/*
 * Unpacks one gzip member held in memory into its data and header fields, so that callers can
 * check both.
 */
#include "Simulation/Gunzip.hpp"

#include <vector>

#include <zlib.h>

namespace orvex::testing {

Gunzipped gunzip(const Bytes& member) {
    Gunzipped r;
    z_stream s{};
    // 16 + 15 window bits: a gzip wrapper only.
    if (inflateInit2(&s, 16 + 15) != Z_OK) return r;
    gz_header header{};
    Bytef name[256] = {};
    header.name = name;
    header.name_max = sizeof name;
    inflateGetHeader(&s, &header);
    s.next_in = const_cast<Bytef*>(member.data());
    s.avail_in = static_cast<uInt>(member.size());
    std::vector<Bytef> chunk(65536);
    int status = Z_OK;
    // Each pass drains up to 64 KiB. Cut-off input ends the loop too, since inflate returns
    // Z_BUF_ERROR once it can make no progress.
    while (status == Z_OK) {
        s.next_out = chunk.data();
        s.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&s, Z_NO_FLUSH);
        r.data.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - s.avail_out);
    }
    // Trailing bytes leave avail_in above zero, which clears ok although data is filled.
    r.ok = status == Z_STREAM_END && s.avail_in == 0 && header.done == 1;
    r.hasName = name[0] != 0;
    r.modificationTime = header.time;
    r.os = header.os;
    inflateEnd(&s);
    return r;
}

}  // namespace orvex::testing
