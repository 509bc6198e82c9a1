/*
 * Checks the gzip writer used for motion uploads against zlib and a separate gunzip helper. One
 * test takes CSV text of growing size apart into the 10-byte header, the raw deflate stream and
 * the 8-byte trailer, then unpacks it again. Others pin the exact bytes for empty input, the
 * checksum, the length field and the error thrown for data that does not shrink. The inputs are
 * computed, so each run sees the same bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "OrvexCore/DataCollection/MotionUploadGzip.hpp"
#include "Simulation/Gunzip.hpp"

namespace orvex {
namespace {

// The span only views the string, so the string must outlive it. A temporary, as in
// bytesOf("123456789"), lasts until the end of the full expression.
std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Zero rows still gives the header line, so this never returns an empty string.
std::string setCsv(std::size_t rows) {
    std::string csv = "timestamp,accel_x,accel_y,accel_z,rot_x,rot_y,rot_z,grav_x,grav_y,grav_z,pitch,roll,yaw\n";
    for (std::size_t i = 0; i < rows; ++i) {
        csv += std::to_string(i * 0.02) + ",0.0123,-0.5,1e-05," + std::to_string(i % 17) + ",0.0,-2.25e-05,0.01," +
               "-0.99,0.05,-0.12,0.3,1.5\n";
    }
    return csv;
}

std::uint32_t littleEndianAt(const Bytes& b, std::size_t at) {
    // Each byte is widened to 32 bits unsigned before its shift; otherwise a byte of 0x80 or more
    // shifted by 24 would overflow int.
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

TEST(MotionUploadGzipTest, AStandardReaderGetsTheSameBytesBack) {
    const Bytes header{0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};
    for (std::size_t rows : {0u, 1u, 600u, 30000u}) {
        SCOPED_TRACE(rows);
        const std::string csv = setCsv(rows);
        const Bytes member = MotionUploadGzip::gzip(csv);
        // 18 is the 10-byte header plus the 8-byte trailer, so the offsets below stay in range.
        ASSERT_GT(member.size(), 18u);
        EXPECT_TRUE(std::equal(header.begin(), header.end(), member.begin()));
        EXPECT_EQ(littleEndianAt(member, member.size() - 8), MotionUploadGzip::crc32(bytesOf(csv)));
        EXPECT_EQ(littleEndianAt(member, member.size() - 4), static_cast<std::uint32_t>(csv.size()));
        const Bytes stream = MotionUploadGzip::deflateRaw(bytesOf(csv));
        EXPECT_EQ(Bytes(member.begin() + 10, member.end() - 8), stream);

        const auto back = testing::gunzip(member);
        EXPECT_TRUE(back.ok);
        EXPECT_EQ(back.data, csv);
        EXPECT_FALSE(back.hasName);
        EXPECT_EQ(back.modificationTime, 0u);
        EXPECT_EQ(back.os, 255);
    }
    EXPECT_LT(MotionUploadGzip::gzip(setCsv(30000)).size(), setCsv(30000).size() / 4);
}

TEST(MotionUploadGzipTest, EmptyInputIsTheGzipOfAnEmptyStream) {
    const Bytes member = MotionUploadGzip::gzip(std::string_view());
    // After the header, 03 00 is a final fixed-Huffman block holding only its end code; the
    // checksum and length are both zero.
    EXPECT_EQ(member, (Bytes{0x1f, 0x8b, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0xff, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
    const auto back = testing::gunzip(member);
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(back.data, "");
}

TEST(MotionUploadGzipTest, Crc32MatchesTheStandardOne) {
    EXPECT_EQ(MotionUploadGzip::crc32({}), 0u);
    EXPECT_EQ(MotionUploadGzip::crc32(bytesOf("123456789")), 0xCBF43926u);
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (const std::string& input : {std::string("a"), all, setCsv(100)}) {
        EXPECT_EQ(MotionUploadGzip::crc32(bytesOf(input)),
                  ::crc32(0L, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size())));
    }
}

TEST(MotionUploadGzipTest, IsizeIsTheLengthLittleEndian) {
    const std::string input(70000, 'a');
    const Bytes member = MotionUploadGzip::gzip(input);
    // 70000 is 0x00011170, so the lowest byte, 0x70, comes first. The value needs a third byte,
    // which a 16-bit length would lose.
    EXPECT_EQ(Bytes(member.end() - 4, member.end()), (Bytes{0x70, 0x11, 0x01, 0x00}));
}

TEST(MotionUploadGzipTest, IncompressibleInputFailsWithNoOutput) {
    // 1 MB of noise: stored blocks cost more than the 64 bytes of headroom.
    std::string noise(1 << 20, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (char& c : noise) {
        // A xorshift step never turns a non-zero state into zero, so the noise does not die out.
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x >> 56);
    }
    // Filled beforehand so that the check after the catch can tell that the throw left the
    // assignment undone.
    Bytes out{1, 2, 3};
    try {
        out = MotionUploadGzip::gzip(noise);
        FAIL() << "compressed into " << out.size() << " bytes";
    } catch (const MotionUploadGzip::GzipError& error) {
        EXPECT_EQ(error.value(), MotionUploadGzip::GzipError::Case::compressionFailed);
        EXPECT_STREQ(error.what(),
                     "The operation couldn\xE2\x80\x99t be completed. (OrvexCore.MotionUploadGzip.GzipError error 0.)");
    }
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
    EXPECT_THROW(MotionUploadGzip::deflateRaw(bytesOf(noise)), MotionUploadGzip::GzipError);
}

}  // namespace
}  // namespace orvex
