// The example host's watch workout through the workout screen, on virtual time, with the real
// watch side counting: the watch user pauses in the first set and ends the second early.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Platform/Runtime/TestEnvironment.hpp"
#include "examples/ScreenHost.hpp"
#include "support/CapturedOutput.hpp"

using namespace orvex;

namespace {

using orvex::testing::textOf;

size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(ScreenHostTest, AWatchWorkoutRunsOnTheScreenWithTheWatchsCounts) {
    TestEnvironment env;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const WorkoutConfig config(WorkoutType::squat, 2, 7, 3, 3, true, DeviceType::watch);
    auto host = demo::ScreenHost::create(config, out, true, true);
    host->start();
    for (int step = 0; !host->isFinished() && step < 400; ++step) env.advanceBy(0.5);
    ASSERT_TRUE(host->isFinished());
    ASSERT_TRUE(host->result());
    EXPECT_EQ(host->result()->totalRepsCompleted, 12);

    const std::string text = textOf(out);
    std::fclose(out);
    for (const char* line : {"phone  set 1/2  reps 0/7  Ready to Start  [Start Workout on Watch]",
                             "watch  user taps Start", "phone  set 1/2  reps 3/7  Paused  [Resume]",
                             "watch  user taps Resume", "phone  set 1/2  reps 7/7  set done",
                             "phone  set 2/2  reps 0/7  Rest Time  [End Workout]", "watch  user taps End Set at 5",
                             "phone  set 2/2  reps 5/7  Completed!  [Close]", "phone  host taps \"Close\""}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // The cards at each state entered: ready, lifting, ready (the watch's start handshake),
    // lifting, paused, lifting, rest, lifting, completed.
    EXPECT_EQ(occurrences(text, "Text \"Reps\""), 9u);
    EXPECT_NE(text.find("Text \"0:03\""), std::string::npos);
}
