// The workout on the built-in screen with the watch: the watch's user starts the set on the
// watch, as the screen's hint says, and the watch's detector counts every set to its end.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Platform/Runtime/TestEnvironment.hpp"
#include "examples/ScreenDemo.hpp"

namespace {

using namespace orvex;

std::string textOf(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
    return text;
}

TEST(ScreenDemoTest, AWatchWorkoutStartsOnTheWatchAndFinishes) {
    TestEnvironment env;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const WorkoutConfig config(WorkoutType::squat, 2, 5, 3, 3, true, DeviceType::watch);
    const int status = demo::runScreenDemo({config, std::nullopt}, env.scheduler(), out);
    const std::string text = textOf(out);
    std::fclose(out);
    ASSERT_EQ(status, 0) << text;
    const size_t tapped = text.find("watch  user taps Start");
    ASSERT_NE(tapped, std::string::npos) << text;
    EXPECT_LT(tapped, text.find("active  set 1/2  reps 0/5  Lifting"));
    EXPECT_NE(text.find("completed  set 2/2  reps 5/5  Completed!"), std::string::npos) << text;
    EXPECT_NE(text.find("\"totalRepsCompleted\": 10"), std::string::npos) << text;
}

}  // namespace
