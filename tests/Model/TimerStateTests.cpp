/*
 * Checks the arithmetic of the countdown and rest timers. Neither keeps a ticking clock: each
 * stores a start and a duration and works out the remaining time for whatever instant the caller
 * passes in, so the tests can ask about any moment without waiting. Whole seconds for display go
 * through one rounding rule, tested first. A paused rest answers from its stored value instead,
 * and its JSON form carries the pause fields only when they are set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "OrvexCore/Model/TimerStates.hpp"

using namespace orvex;

namespace {
const Date t = Date::fromTimeIntervalSinceReferenceDate(500.0);
}

// Rounding goes up, so 59.2 s shows as 60 and even 1e-9 shows as 1; 0 is reached only when no time
// is left. For negatives, up means towards zero: -0.5 gives 0.
TEST(TimerRounding, WholeSecondsRoundUp) {
    const double inf = std::numeric_limits<double>::infinity();
    const int64_t max = std::numeric_limits<int64_t>::max();
    const int64_t min = std::numeric_limits<int64_t>::min();
    struct Case { double seconds; int64_t whole; };
    // Converting an out-of-range double to an integer is undefined in C++, so values beyond int64
    // must be clamped first and NaN mapped to 0. 9223372036854775808.0 is 2^63, one more than the
    // largest int64, while -2^63 is exactly the smallest.
    for (auto c : {Case{59.2, 60}, Case{60.0, 60}, Case{0.4, 1}, Case{0.0, 0}, Case{1e-9, 1}, Case{-0.5, 0},
                   Case{-3.0, -3}, Case{std::nan(""), 0}, Case{inf, max}, Case{-inf, min}, Case{1e300, max},
                   Case{9223372036854775808.0, max}, Case{-9223372036854775808.0, min}}) {
        EXPECT_EQ(wholeSecondsRoundedUp(c.seconds), c.whole) << c.seconds;
    }
}

TEST(CountdownState, RemainingTimeAtInstants) {
    CountdownState countdown(t, 3.0);
    EXPECT_TRUE(countdown.isActive);
    struct Case { double offset; double remaining; int64_t seconds; bool completed; };
    // At offset 2.01 there is 0.99 s left, which shows as 1 and is not yet complete. From 3.0 on,
    // the remainder stays at 0. Before the start there is no upper limit: offset -1.0 gives 4.0.
    for (auto c : {Case{0.4, 2.6, 3, false}, Case{2.01, 0.99, 1, false}, Case{3.0, 0.0, 0, true},
                   Case{5.0, 0.0, 0, true}, Case{-1.0, 4.0, 4, false}, Case{0.0, 3.0, 3, false}}) {
        Date at = t + c.offset;
        // Adding offsets to a date and subtracting again can leave small floating-point errors, so
        // the comparison allows a tolerance.
        EXPECT_NEAR(countdown.remainingTime(at), c.remaining, 1e-6) << c.offset;
        EXPECT_EQ(countdown.remainingSeconds(at), c.seconds) << c.offset;
        EXPECT_EQ(countdown.isCompleted(at), c.completed) << c.offset;
    }
    countdown.isActive = false;
    EXPECT_FALSE(countdown.isCompleted(t + 1.0));
    // Clearing isActive does not freeze the remaining time: one second in, 3 - 1 = 2 is still
    // reported.
    EXPECT_EQ(countdown.remainingSeconds(t + 1.0), 2);
}

TEST(RestTimerState, OriginalDurationDefaultsToDuration) {
    // The third argument is the original duration. Left empty, it takes the current one; when
    // given, it keeps the length from before an extension, here 60 against 75.
    RestTimerState fresh(t, 90.0, std::nullopt, false, std::nullopt, std::nullopt);
    EXPECT_EQ(fresh.duration, 90.0);
    EXPECT_EQ(fresh.originalDuration, 90.0);
    RestTimerState extended(t, 75.0, 60.0, false, std::nullopt, std::nullopt);
    EXPECT_EQ(extended.duration, 75.0);
    EXPECT_EQ(extended.originalDuration, 60.0);
}

TEST(RestTimerState, RunningRestCountsDownFromItsStart) {
    RestTimerState rest(t, 60.0, std::nullopt, false, std::nullopt, std::nullopt);
    EXPECT_FALSE(rest.isCompleted(t + 59.9));
    // 60 - 59.9 leaves about 0.1 s, shown as 1, so the display does not reach 0 before the rest is
    // complete.
    EXPECT_EQ(rest.remainingSeconds(t + 59.9), 1);
    EXPECT_TRUE(rest.isCompleted(t + 60.0));
    EXPECT_EQ(rest.remainingSeconds(t + 60.0), 0);
    EXPECT_EQ(rest.remainingTime(t + 100.0), 0.0);
    EXPECT_EQ(rest.remainingSeconds(t + 0.8), 60);
    // An instant before the start adds to the remainder: 60 + 10 = 70.
    EXPECT_EQ(rest.remainingTime(t - 10.0), 70.0);
}

TEST(RestTimerState, PausedRestAnswersItsStoredValue) {
    // Paused at 17.5 s with 42.5 s left. The instant passed in has no effect, so even a million
    // seconds later the rest is not complete.
    RestTimerState paused(t, 60.0, std::nullopt, true, t + 17.5, 42.5);
    for (double offset : {-100.0, 0.0, 17.5, 60.0, 1e6}) {
        EXPECT_EQ(paused.remainingTime(t + offset), 42.5) << offset;
        EXPECT_EQ(paused.remainingSeconds(t + offset), 43) << offset;
        EXPECT_FALSE(paused.isCompleted(t + offset)) << offset;
    }
    // Paused without a stored remainder counts as nothing left, and therefore as completed.
    RestTimerState unknown(t, 60.0, std::nullopt, true, t, std::nullopt);
    EXPECT_EQ(unknown.remainingTime(t), 0.0);
    EXPECT_TRUE(unknown.isCompleted(t));

    // Stored values are not clamped.
    RestTimerState negative(t, 60.0, std::nullopt, true, t, -3.0);
    EXPECT_EQ(negative.remainingTime(t), -3.0);
    EXPECT_EQ(negative.remainingSeconds(t), -3);
    EXPECT_TRUE(negative.isCompleted(t));
    // The stored 120 s is more than the 60 s duration and is still returned as it is.
    RestTimerState beyond(t, 60.0, std::nullopt, true, t, 120.0);
    EXPECT_EQ(beyond.remainingTime(t + 1000.0), 120.0);
}

TEST(RestTimerState, JsonForms) {
    RestTimerState running(t, 75.0, 60.0, false, std::nullopt, std::nullopt);
    // The pause keys are left out when empty, not written as null.
    const char* runningText = R"({"startDate":500.0,"duration":75.0,"originalDuration":60.0,"isPaused":false})";
    EXPECT_EQ(json::dump(Json(running)), runningText);
    EXPECT_EQ(json::parse(runningText).get<RestTimerState>(), running);

    RestTimerState paused(t, 75.0, 60.0, true, t + 12.25, 62.75);
    const char* pausedText =
        R"({"startDate":500.0,"duration":75.0,"originalDuration":60.0,"isPaused":true,)"
        R"("pauseDate":512.25,"pausedRemainingTime":62.75})";
    EXPECT_EQ(json::dump(Json(paused)), pausedText);
    EXPECT_EQ(json::parse(pausedText).get<RestTimerState>(), paused);

    // These four keys have no fallback: even originalDuration, which the constructor can fill in,
    // must be present in the JSON.
    for (const char* key : {"startDate", "duration", "originalDuration", "isPaused"}) {
        auto j = json::parse(pausedText);
        j.erase(key);
        try {
            (void)j.get<RestTimerState>();
            ADD_FAILURE() << key;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), DecodingError::Kind::keyNotFound);
            EXPECT_EQ(e.description(), std::string("No value associated with key \"") + key + "\".");
        }
    }
    auto nulls = json::parse(runningText);
    // For an optional field null means the same as a missing key, but a value of the wrong type is
    // still an error and is not dropped.
    nulls["pauseDate"] = nullptr;
    EXPECT_EQ(nulls.get<RestTimerState>().pauseDate, std::nullopt);
    auto wrong = json::parse(pausedText);
    wrong["pauseDate"] = "yesterday";
    EXPECT_THROW((void)wrong.get<RestTimerState>(), DecodingError);
}
