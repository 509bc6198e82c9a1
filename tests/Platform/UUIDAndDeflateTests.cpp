/*
 * Checks the format and uniqueness of generated UUID strings, and raw DEFLATE encoding by a round
 * trip through zlib's own decoder. The encoder returns the byte count, or 0 when the stream does
 * not fit.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "Platform/Foundation/Deflate.hpp"
#include "Platform/Foundation/UUID.hpp"

namespace orvex {
namespace {

TEST(UUIDTest, FreshRandomUUIDsInCanonicalUpperCase) {
    // The fixed 4 is the version digit for random UUIDs; the group after it starts with 8, 9, A or
    // B, the standard variant.
    const std::regex canonical("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = makeUUIDString();
        EXPECT_TRUE(std::regex_match(id, canonical)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

std::vector<std::uint8_t> inflateRaw(const std::uint8_t* data, std::size_t size, std::size_t expected) {
    // The spare bytes let output longer than expected show up as a mismatch instead of being cut
    // off.
    std::vector<std::uint8_t> out(expected + 16);
    z_stream s{};
    // Negative window bits select raw DEFLATE with a 32 KB window; a zlib header would make
    // decoding fail.
    EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = static_cast<uInt>(size);
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    inflateEnd(&s);
    return out;
}

TEST(DeflateTest, RawStreamFitsOrNothingIsWritten) {
    std::string csv = "timestamp,accel_x\n";
    for (int i = 0; i < 2000; ++i) csv += std::to_string(i * 0.02) + ",0.0123\n";
    const auto* src = reinterpret_cast<const std::uint8_t*>(csv.data());

    std::vector<std::uint8_t> dst(csv.size() + 64);
    const std::size_t n = deflateRawEncodeBuffer(dst.data(), dst.size(), src, csv.size());
    ASSERT_GT(n, 0u);
    EXPECT_LT(n, csv.size() / 3);
    const auto back = inflateRaw(dst.data(), n, csv.size());
    EXPECT_EQ(std::string(back.begin(), back.end()), csv) << "raw DEFLATE: no zlib header, no trailer";

    // A destination shorter than the stream leaves it unfinished: nothing written.
    std::vector<std::uint8_t> tight(n - 1);
    // One byte short is enough to fail, so a partial stream is never reported as a length.
    EXPECT_EQ(deflateRawEncodeBuffer(tight.data(), tight.size(), src, csv.size()), 0u);
    EXPECT_EQ(deflateRawEncodeBuffer(tight.data(), n / 2, src, csv.size()), 0u);

    // The empty input is the empty final block.
    std::uint8_t empty[64];
    // Three header bits and a seven-bit end code make 10 bits, hence two bytes.
    ASSERT_EQ(deflateRawEncodeBuffer(empty, sizeof empty, nullptr, 0), 2u);
    EXPECT_EQ(empty[0], 0x03);
    EXPECT_EQ(empty[1], 0x00);
}

}  // namespace
}  // namespace orvex
