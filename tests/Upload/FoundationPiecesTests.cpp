/*
 * Checks three building blocks of the upload on their own, without a backend or a queue: the MD5
 * digest in Base64, the reading of ISO 8601 times, and the test for one whole gzip member. Each
 * test runs a set of inputs through the function and compares against fixed results, with damaged
 * input next to good.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/DataCollection/MotionUploadGzip.hpp"
#include "Platform/Foundation/GzipMember.hpp"
#include "Platform/Foundation/ISO8601.hpp"
#include "Platform/Foundation/MD5.hpp"

namespace orvex {
namespace {

// The span borrows the string. A call such as bytesOf("abc") works as a direct argument, because
// the temporary lives until the full expression ends, but its result must not be kept.
std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(MD5Test, DigestsAndTheirBase64MatchKnownVectors) {
    struct Case {
        std::string input;
        std::string base64;
    };
    // RFC 1321's suite: d41d8cd9..., 90015098..., 57edf4a2...
    const Case cases[] = {
        {"", "1B2M2Y8AsgTpgAmY7PhCfg=="},
        {"abc", "kAFQmDzST7DWlj99KOF/cg=="},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "V+30oivjyVWsSdouIQe2eg=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(md5Base64(bytesOf(c.input)), c.base64);
    }
    // Looks at the raw digest as well: "kAFQ" in the Base64 above decodes to 90 01 50, so the
    // first byte is 0x90.
    EXPECT_EQ(md5Digest(bytesOf("abc"))[0], 0x90);
}

TEST(ISO8601Test, ReadsInternetDateTimesWithAndWithoutFractions) {
    const double y2030 = 1893456000.0;  // 2030-01-01T00:00:00Z
    // Each text is read in both modes, and nullopt means that the mode must refuse it. The modes
    // exclude each other: no text here is accepted by both.
    struct Case {
        const char* text;
        std::optional<double> withFraction;
        std::optional<double> withoutFraction;
    };
    // Offsets are taken off to reach UTC: 02:30 at +02:30 is midnight, and 23:00:00.5 at -01:00 is
    // half a second past it. 29 February passes in 2028, a leap year, and fails in 2030.
    const Case cases[] = {
        {"2030-01-01T00:00:00.123Z", y2030 + 0.123, std::nullopt},
        {"2030-01-01T00:00:00Z", std::nullopt, y2030},
        {"2030-01-01T02:30:00+02:30", std::nullopt, y2030},
        {"2029-12-31T23:00:00.5-01:00", y2030 + 0.5, std::nullopt},
        {"2028-02-29T00:00:00Z", std::nullopt, 1835395200.0},
        {"2030-02-29T00:00:00Z", std::nullopt, std::nullopt},
        {"2030-01-01T24:00:00Z", std::nullopt, std::nullopt},
        {"2030-01-01T00:00:00", std::nullopt, std::nullopt},
        {"2030-01-01 00:00:00Z", std::nullopt, std::nullopt},
        {"2030-01-01T00:00:00.Z", std::nullopt, std::nullopt},
        {"2030-01-01T00:00:00Zjunk", std::nullopt, std::nullopt},
        {"tomorrow", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto a = parseISO8601(c.text, true);
        const auto b = parseISO8601(c.text, false);
        // ASSERT guards the dereferences below, which need both optionals to be filled or empty
        // together.
        ASSERT_EQ(a.has_value(), c.withFraction.has_value());
        ASSERT_EQ(b.has_value(), c.withoutFraction.has_value());
        if (a) {
            EXPECT_NEAR(a->timeIntervalSince1970(), *c.withFraction, 1e-6);
        }
        if (b) {
            EXPECT_DOUBLE_EQ(b->timeIntervalSince1970(), *c.withoutFraction);
        }
        // Without the flag, a text is accepted when either mode would take it.
        const auto either = parseISO8601(c.text);
        EXPECT_EQ(either.has_value(), a.has_value() || b.has_value());
    }
}

TEST(GzipMemberTest, OnlyOneWholeMemberPasses) {
    const Bytes member = MotionUploadGzip::gzip(std::string_view("timestamp,pitch\n0.0,0.25\n"));
    EXPECT_TRUE(isWholeGzipMember(member));
    EXPECT_TRUE(isWholeGzipMember(MotionUploadGzip::gzip(std::string_view(""))));

    Bytes truncated(member.begin(), member.end() - 1);
    Bytes trailing = member;
    trailing.push_back(0);
    Bytes badCrc = member;
    // A gzip member ends with four bytes of CRC-32 and four of length, so size - 8 is the first
    // CRC byte. Flipping its bits is sure to change it while the compressed data stays intact.
    badCrc[badCrc.size() - 8] ^= 0xff;
    const Bytes empty;
    const Bytes plain{'a', 'b', 'c'};
    for (const Bytes* b : std::vector<const Bytes*>{&truncated, &trailing, &badCrc, &empty, &plain}) {
        // The five sizes differ, so the printed one tells which input was wrongly accepted.
        EXPECT_FALSE(isWholeGzipMember(*b)) << b->size();
    }
}

}  // namespace
}  // namespace orvex
