/*
 * Pins down how JSON text is parsed, checked and written, and how doubles are turned into text.
 * Parsing and the typed getters report bad input by throwing DecodingError, and the tests that
 * care about its kind or message catch it by hand instead of using EXPECT_THROW. The number tests
 * compare exact text, so a change of formatting shows up here.
 */
#include <gtest/gtest.h>

#include "Platform/Foundation/Json.hpp"
#include "Platform/Foundation/NumberFormat.hpp"

using namespace orvex;

// Unknown keys are left out of the count, so "junk" beside "open" is accepted. No known key, two
// known keys, or only an unknown one all fail with the same message.
TEST(Json, OneKeyCodingCountsOnlyKnownCases) {
    EXPECT_EQ(json::singleCaseKey(json::parse(R"({"open":{},"junk":1})"), {"open", "none"}), "open");
    for (const char* bad : {R"({})", R"({"open":{},"none":{}})", R"({"junk":{}})"}) {
        try {
            json::singleCaseKey(json::parse(bad), {"open", "none"});
            // Reached only when nothing was thrown; without it a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << bad;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), DecodingError::Kind::typeMismatch);
            EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
        }
    }
}

// A whole double such as 4.0 is accepted as an integer, but 3.5 has a fraction and 1e30 does not
// fit, so both throw. Null counts as missing: requireInt throws for it and optionalInt gives
// nullopt.
TEST(Json, IntegersStayApartFromDoubles) {
    auto j = json::parse(R"({"i":3,"d":3.5,"w":4.0,"big":1e30,"s":"x","n":null})");
    EXPECT_TRUE(j["i"].is_number_integer());
    EXPECT_TRUE(j["d"].is_number_float());
    EXPECT_EQ(json::requireInt(j, "i"), 3);
    EXPECT_EQ(json::requireInt(j, "w"), 4);
    EXPECT_DOUBLE_EQ(json::requireDouble(j, "i"), 3.0);
    EXPECT_THROW(json::requireInt(j, "d"), DecodingError);
    EXPECT_THROW(json::requireInt(j, "big"), DecodingError);
    EXPECT_THROW(json::requireInt(j, "s"), DecodingError);
    EXPECT_THROW(json::requireInt(j, "missing"), DecodingError);
    EXPECT_THROW(json::requireInt(j, "n"), DecodingError);
    EXPECT_EQ(json::optionalInt(j, "missing"), std::nullopt);
    EXPECT_EQ(json::optionalInt(j, "n"), std::nullopt);
    EXPECT_EQ(json::dump(Json{{"a", 1}, {"b", 1.5}}), R"({"a":1,"b":1.5})");
}

TEST(Json, MalformedTextIsADecodingError) {
    for (const char* bad : {"", "{", "[1,", "{\"a\":}", "nul"}) {
        EXPECT_THROW(json::parse(bad), DecodingError) << bad;
    }
}

TEST(Json, NothingNestedDeeperThanTheBoundIsTakenIn) {
    // Wraps a single 1 in the given number of levels: two levels of "[" and "]" give "[[1]]".
    auto nested = [](size_t levels, const std::string& open, const std::string& close) {
        std::string text;
        for (size_t i = 0; i < levels; ++i) text += open;
        text += "1";
        for (size_t i = 0; i < levels; ++i) text += close;
        return text;
    };
    const Json deepest = json::parse(nested(json::kMaxDepth, "[", "]"));
    EXPECT_FALSE(json::nestedDeeperThan(deepest));
    // The value has exactly kMaxDepth levels, so it passes the default bound and exceeds one that
    // is a level lower. A bare number has depth 0.
    EXPECT_TRUE(json::nestedDeeperThan(deepest, json::kMaxDepth - 1));
    EXPECT_FALSE(json::nestedDeeperThan(Json(1), 0));
    // Brackets inside strings, escaped quotes included, are no nesting.
    EXPECT_NO_THROW(json::parse("{\"s\":\"" + std::string(200, '[') + "\\\"" + std::string(200, '{') + "\"}"));
    // Objects and arrays share one count: with a bound of 64 the mixed text has 33 pairs, which is
    // 66 levels. The last text is never closed, yet must be reported as too deep and not as a
    // syntax error.
    for (const std::string& deep : {nested(json::kMaxDepth + 1, "[", "]"), nested(json::kMaxDepth / 2 + 1, "{\"a\":[", "]}"),
                                    nested(200000, "{\"a\":", "}"), std::string(200000, '[')}) {
        try {
            json::parse(deep);
            ADD_FAILURE() << deep.size();
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
            EXPECT_STREQ(e.what(), "The given data was not valid JSON. Nested deeper than 64 levels.");
        }
    }
}

TEST(Json, DatesAreSecondsSince2001) {
    // 978307200 is the Unix time at which 2001 begins in UTC, so this date encodes as the
    // remaining 12.5.
    Date d = Date::fromTimeIntervalSince1970(978307200.0 + 12.5);
    EXPECT_EQ(json::encodeDate(d), Json(12.5));
    Json o{{"start", 12.5}};
    EXPECT_EQ(json::requireDate(o, "start"), d);
}

// Whole values keep a ".0", and exponents appear for 1e-5 and 1e16 but not yet for 0.0001.
TEST(NumberFormat, DefaultDoubleText) {
    struct Case { double v; const char* text; };
    for (auto c : {Case{3.0, "3.0"}, Case{0.1, "0.1"}, Case{-2.5, "-2.5"}, Case{1e-5, "1e-05"},
                   Case{0.0001, "0.0001"}, Case{1e16, "1e+16"}, Case{123456.0, "123456.0"},
                   Case{0.0, "0.0"}, Case{1.0 / 3.0, "0.3333333333333333"}}) {
        EXPECT_EQ(formatDouble(c.v), c.text) << c.v;
    }
    // 0.125 is exact in binary and so a true tie between 0.12 and 0.13; it goes to the even digit.
    EXPECT_EQ(formatFixed(0.125, 2), "0.12");
    EXPECT_EQ(formatFixed(2.0, 3), "2.000");
}
