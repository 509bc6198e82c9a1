/*
 * Checks which log lines appear at each level and how they read, by catching them instead of
 * printing them. The fixture installs a sink that appends each line to a vector; a test sets a
 * level, emits, and then inspects that vector. Level and sink are reached through static calls and
 * outlive a single test, so the fixture sets both before a test and puts them back after it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "Platform/Runtime/Date.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"

using namespace orvex;

namespace {

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        OrvexLogger::setLogLevel(OrvexLogLevel::standard);
        // The sink captures this, so it must be removed in TearDown before the fixture object is
        // destroyed.
        OrvexLogger::setSink([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override {
        OrvexLogger::setSink(nullptr);
        OrvexLogger::setLogLevel(OrvexLogLevel::standard);
    }
    // Emits one line of each kind in a fixed order that LineFormats relies on when it pairs lines
    // with patterns by index. The first call passes a path with directories, which must print as
    // plain F.cpp.
    void emitAll() {
        OrvexLogger::error("e", "a/b/F.cpp", "f()", 1);
        OrvexLogger::warning("w", "F.cpp", "f()", 2);
        OrvexLogger::info("i", "F.cpp", "f()", 3);
        OrvexLogger::debug("d", "F.cpp", "f()", 4);
        OrvexLogger::motion("m");
        OrvexLogger::connectivity("c");
    }
    std::vector<std::string> lines;
};

}  // namespace

TEST_F(LoggerTest, LevelDecidesWhichKindsPrint) {
    // Each level adds to the one below: minimal prints 1 of the 6 lines, standard 2, verbose 3.
    // Motion and connectivity lines appear only at debug, which brings the count to 6.
    struct Case { OrvexLogLevel level; size_t printed; };
    for (auto c : {Case{OrvexLogLevel::none, 0}, Case{OrvexLogLevel::minimal, 1},
                   Case{OrvexLogLevel::standard, 2}, Case{OrvexLogLevel::verbose, 3},
                   Case{OrvexLogLevel::debug, 6}}) {
        lines.clear();
        OrvexLogger::setLogLevel(c.level);
        emitAll();
        EXPECT_EQ(lines.size(), c.printed) << rawValue(c.level);
    }
}

TEST_F(LoggerTest, LineFormats) {
    OrvexLogger::setLogLevel(OrvexLogLevel::debug);
    emitAll();
    ASSERT_EQ(lines.size(), 6u);
    const std::string t = R"(\d\d:\d\d:\d\d\.\d\d\d)";
    std::vector<std::string> patterns = {
        "❌ Orvex \\[" + t + "\\] F\\.cpp:1 - e",
        "⚠️ Orvex \\[" + t + "\\] F\\.cpp:2 - w",
        "ℹ️ Orvex \\[" + t + "\\] F\\.cpp:3 - i",
        "🔍 Orvex \\[" + t + "\\] F\\.cpp:4 f\\(\\) - d",
        "🏃 Orvex Motion \\[" + t + "\\] - m",
        "📡 Orvex Connectivity \\[" + t + "\\] - c",
    };
    for (size_t i = 0; i < patterns.size(); ++i) {
        // regex_match must consume the whole line, so extra text before or after the expected form
        // fails too.
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << lines[i];
    }
}

TEST_F(LoggerTest, DebugLineFromCallSiteCarriesFunctionName) {
    OrvexLogger::setLogLevel(OrvexLogLevel::debug);
    OrvexLogger::debug("go", "WorkoutEngine", "startWorkout()", 88);
    // No file or line is passed here, so the logger has to supply this file's name itself, with
    // the directories cut off.
    auto here = [] { OrvexLogger::debug("auto"); };
    here();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("] WorkoutEngine:88 startWorkout() - go"), std::string::npos);
    EXPECT_NE(lines[1].find("LoggerTests.cpp:"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].find('/'), std::string::npos) << lines[1];
}

TEST_F(LoggerTest, DebugSwitchAlwaysReturnsToStandard) {
    // Starting from none shows that switching debug off goes to standard and does not bring back
    // the earlier level.
    OrvexLogger::setLogLevel(OrvexLogLevel::none);
    OrvexLogger::setIsDebugEnabled(true);
    EXPECT_TRUE(OrvexLogger::isDebugEnabled());
    EXPECT_EQ(OrvexLogger::logLevel(), OrvexLogLevel::debug);
    OrvexLogger::setIsDebugEnabled(false);
    EXPECT_EQ(OrvexLogger::logLevel(), OrvexLogLevel::standard);
    EXPECT_EQ(logLevelFromRawValue(5), std::nullopt);
    EXPECT_EQ(logLevelFromRawValue(3), OrvexLogLevel::verbose);
    EXPECT_LT(OrvexLogLevel::minimal, OrvexLogLevel::debug);
}

TEST_F(LoggerTest, AuditLinesNeverPrint) {
    OrvexLogger::setLogLevel(OrvexLogLevel::debug);
    OrvexLogger::audit("secret");
    EXPECT_TRUE(lines.empty());
}

TEST_F(LoggerTest, MillisecondsAreThoseOfTheDate) {
    // A date such as ...27.518 is not exact in binary; its line still shows .518.
    const double base = 1766087007.0;  // 27 s past a minute in every time zone
    TestEnvironment env(Date::fromTimeIntervalSince1970(base));
    std::vector<std::string> wrong;
    for (int k = 0; k < 1000; ++k) {
        // Each of the 1000 steps sets the test clock to one millisecond value, so truncating
        // instead of rounding would show up as a line that is one millisecond low.
        env.advanceTo(Date::fromTimeIntervalSince1970(base + k / 1000.0));
        lines.clear();
        OrvexLogger::error("e", "F.cpp", "f()", 1);
        ASSERT_EQ(lines.size(), 1u);
        char expected[16];
        std::snprintf(expected, sizeof expected, ":27.%03d]", k);
        if (lines[0].find(expected) == std::string::npos) wrong.push_back(std::string(expected) + " in " + lines[0]);
    }
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, first: " << wrong.front();
}
