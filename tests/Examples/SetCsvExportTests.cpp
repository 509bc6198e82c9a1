// The demo's --csv-dir: each set of generated head motion, with its rest window, as a set CSV
// and its gzip beside it.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "examples/DemoHost.hpp"
#include "Simulation/Gunzip.hpp"
#include "support/SetCsvReader.hpp"

namespace orvex {
namespace {

// Runs `config` with its sets recorded into `dir` (made first; `removed` takes it away again
// before the start) through the last rest window.
std::shared_ptr<demo::DemoHost> recordedRun(TestEnvironment& env, const std::filesystem::path& dir,
                                            const WorkoutConfig& config, std::FILE* out, bool removed = false) {
    if (Files::createDirectories(dir)) return nullptr;
    auto host = demo::DemoHost::create(config, out, false);
    if (!host->recordSetsTo(dir)) return nullptr;
    if (removed) std::filesystem::remove_all(dir);
    host->start();
    for (int i = 0; !host->isFinished() && i < 600; ++i) env.advanceBy(0.5);
    env.advanceBy(15.0);
    host->finishRecording();
    return host;
}

TEST(SetCsvExportTest, EachSetWithItsRestWindowBecomesACsvAndItsGzip) {
    TestEnvironment env;
    const auto dir = env.documentsDirectory() / "sets";
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    auto host = recordedRun(env, dir, WorkoutConfig(WorkoutType::squat, 2, 4, 20, 3, true, DeviceType::airpods), out);
    ASSERT_TRUE(host && host->result());

    auto listed = Files::listDirectory(dir);
    ASSERT_TRUE(listed.ok());
    std::vector<std::string> names;
    for (const auto& p : listed.value()) names.push_back(p.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"set-1.csv", "set-1.csv.gz", "set-2.csv", "set-2.csv.gz"}));

    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        const std::string stem = "set-" + std::to_string(n) + ".csv";
        auto csv = Files::readFile(dir / stem);
        auto gz = Files::readFile(dir / (stem + ".gz"));
        ASSERT_TRUE(csv.ok() && gz.ok());
        const std::string text(csv.value().begin(), csv.value().end());
        const auto unpacked = testing::gunzip(gz.value());
        EXPECT_TRUE(unpacked.ok);
        EXPECT_EQ(unpacked.data, text);

        auto read = testing::readSetCsv(text);
        ASSERT_TRUE(std::holds_alternative<testing::SetCsv>(read)) << std::get<std::string>(read);
        const auto& samples = std::get<testing::SetCsv>(read).samples;
        ASSERT_FALSE(samples.empty());
        // The set, then 12 s of its 20 s rest, at 50 Hz; the next set is not in it.
        const double last = samples.back().t;
        EXPECT_NEAR(static_cast<double>(samples.size() - 1) * 0.02, last, 1e-6);
        EXPECT_GT(last, 12.0 + 4 * 1.5);
        EXPECT_LT(last, 12.0 + 4 * 2.5 + 3.0);
        EXPECT_EQ(testing::replayHeadMotion(samples, "squat", "pro"), host->result()->sets[n - 1].repsCompleted);
    }
    std::fclose(out);
}

// A folder that goes during the run: each set it could not take is counted, none as written.
TEST(SetCsvExportTest, SetsThatCannotBeWrittenAreCountedAsSuch) {
    TestEnvironment env;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    auto host = recordedRun(env, env.documentsDirectory() / "sets",
                            WorkoutConfig(WorkoutType::squat, 2, 3, 5, 1, true, DeviceType::airpods), out, true);
    ASSERT_TRUE(host && host->result());
    ASSERT_NE(host->recording(), nullptr);
    EXPECT_EQ(host->recording()->setsWritten(), 0);
    EXPECT_EQ(host->recording()->setsFailed(), 2);
    std::fclose(out);
}

}  // namespace
}  // namespace orvex
