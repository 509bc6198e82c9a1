// The example host's printed story, on virtual time: one line per change, every repetition
// shown, and the watch user's scripted taps named before the phone shows what they did.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Runtime/TestEnvironment.hpp"
#include "examples/DemoHost.hpp"

using namespace orvex;

namespace {

std::vector<std::string> linesOf(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::vector<std::string> lines;
    std::string line;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    return lines;
}

// Index of the first line containing `text` at or after `from`; lines.size() when none.
size_t find(const std::vector<std::string>& lines, const std::string& text, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) return i;
    }
    return lines.size();
}

TEST(DemoHostTest, ShortRestsKeepTheStoryInOrder) {
    struct Case {
        const char* name;
        DeviceType device;
        demo::DemoMotion motion;
        bool script;
        int64_t secondSet;  // its repetitions: the watch user ends it early
    };
    for (const Case& c : {Case{"watch with script", DeviceType::watch, demo::DemoMotion::simulated, true, 5},
                          Case{"earbuds, generated motion", DeviceType::airpods, demo::DemoMotion::generated, false, 7}}) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        const WorkoutConfig config(WorkoutType::squat, 3, 7, 3, 0, true, c.device);
        auto host = demo::DemoHost::create(config, out, c.script, c.motion);
        host->start();
        for (int step = 0; !host->isFinished() && step < 1000; ++step) env.advanceBy(0.5);
        ASSERT_TRUE(host->result());
        const std::vector<std::string> lines = linesOf(out);

        // The run ends only once the final state is printed (a wall-clock run stops right there);
        // the watch may print its own end in the same moment.
        std::vector<std::string> progress;
        std::string lastPhoneLine;
        for (const auto& line : lines) {
            if (line.rfind("[", 0) != 0) continue;
            progress.push_back(line.substr(line.find(']') + 1));
            if (progress.back().rfind(" watch ", 0) != 0) lastPhoneLine = progress.back();
        }
        ASSERT_FALSE(progress.empty());
        EXPECT_NE(lastPhoneLine.find("set 3/3  reps 7/7  completed"), std::string::npos) << lastPhoneLine;
        for (size_t i = 1; i < progress.size(); ++i) EXPECT_NE(progress[i], progress[i - 1]) << "line " << i;
        for (int set = 1; set <= 3; ++set) {
            for (int rep = 1; rep <= (set == 2 ? c.secondSet : 7); ++rep) {
                const std::string shown = "set " + std::to_string(set) + "/3  reps " + std::to_string(rep) + "/7";
                EXPECT_LT(find(lines, shown), lines.size()) << shown;
            }
        }
        if (c.script) {
            // The watch user's taps reach the phone's story right after them, in a 3-second rest too.
            const size_t paused = find(lines, "watch  user taps Pause at 3");
            EXPECT_LT(paused, find(lines, "set 1/3  reps 3/7  paused", paused));
            const size_t ended = find(lines, "watch  user taps End Set at 5");
            EXPECT_LT(ended, find(lines, "set 2/3  reps 5/7  set 2 done", ended));
            const size_t confirmed = find(lines, "watch  user confirms set 2: 5 reps");
            EXPECT_LT(find(lines, "set 3/3  reps 0/7  resting"), confirmed);
            EXPECT_LT(confirmed, find(lines, "set 3/3  reps 0/7  active"));
        }
        host.reset();
        std::fclose(out);
    }
}

}  // namespace
