// The example host with data collection on, on virtual time against the loopback backend:
// one upload per set with the host's review answers, the watch app's own recordings, the
// received sets written out with their labels, and sets queued offline uploaded by the next run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/DataCollection/RawSetUploader.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "examples/DemoHost.hpp"
#include "examples/DemoReporting.hpp"
#include "support/CapturedOutput.hpp"

using namespace orvex;

namespace {

using orvex::testing::textOf;

// Every line of `csv` has `columns` fields, and there is a row beyond the header.
bool hasColumns(const std::string& csv, std::size_t columns) {
    // Fields are counted as commas plus one, so 12 commas make 13 columns. This holds only for CSV
    // without commas inside quoted fields.
    std::istringstream lines(csv);
    std::string line;
    std::size_t rows = 0;
    while (std::getline(lines, line)) {
        if (static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1 != columns) return false;
        ++rows;
    }
    // An empty text gives 0 rows and a lone header gives 1, and both fail, so a set without
    // samples cannot pass.
    return rows > 1;
}

// Overload beside the one for streams: a std::string argument converts to a path and lands here.
// An unreadable file gives an empty string, so it shows up in the caller as a text mismatch.
std::string textOf(const std::filesystem::path& file) {
    auto bytes = Files::readFile(file);
    return bytes ? std::string(bytes.value().begin(), bytes.value().end()) : std::string();
}

// Counts the .json files in the uploader's pending directory, which the tests take as one per
// queued set. A directory that can't be listed also counts as 0.
std::size_t pendingUploads() {
    auto listing = Files::listDirectory(RawSetUploader::shared()->pendingDir());
    if (!listing) return 0;
    return static_cast<std::size_t>(std::count_if(listing.value().begin(), listing.value().end(),
                                                  [](const auto& f) { return f.extension() == ".json"; }));
}

// One run of the demo as main() drives it on virtual time.
struct DemoRun {
    std::unique_ptr<demo::DemoReporting> reporting;
    std::shared_ptr<demo::DemoHost> host;
};

// Prepares and initializes the reporting, then runs the host until it finishes. It uses EXPECT
// because a failing ASSERT can only return from a void function. When preparing fails, both
// pointers come back null, so a caller has to check them before use.
DemoRun runDemo(TestEnvironment& env, const WorkoutConfig& config, const demo::DemoReporting::Choice& choice,
                std::FILE* out) {
    DemoRun run;
    std::string error;
    run.reporting = demo::DemoReporting::prepare(choice, out, error);
    EXPECT_TRUE(run.reporting) << error;
    if (!run.reporting) return run;
    run.reporting->initialize();
    run.host = demo::DemoHost::create(config, out, false, demo::DemoMotion::generated);
    run.host->start();
    // Steps of half a virtual second, at most 1000, so a workout that never finishes stops after
    // 500 virtual seconds and fails the result check below instead of hanging the test.
    for (int step = 0; !run.host->isFinished() && step < 1000; ++step) env.advanceBy(0.5);
    env.advanceBy(15.0);  // the last rest window, and the watch's delivery after it
    EXPECT_TRUE(run.host->result());
    return run;
}

class DemoCollectionTest : public ::testing::Test {
protected:
    // Log lines are swallowed during each test, and the destructor takes this sink away again so
    // that it does not reach later tests.
    DemoCollectionTest() { OrvexLogger::setSink([](const std::string&) {}); }
    ~DemoCollectionTest() override { OrvexLogger::setSink(nullptr); }
};

TEST_F(DemoCollectionTest, EverySetIsUploadedOnceWithTheHostsAnswers) {
    struct Case {
        const char* name;
        DeviceType device;
        bool feedback;
        std::size_t columns;
        std::vector<std::string> verdicts;  // per set
    };
    const Case cases[] = {
        {"earbuds, feedback sheet", DeviceType::airpods, true, 13, {"ok", "actual", "skip"}},
        // The host leaves the last review; the watch's user confirms its count on the watch.
        {"watch, feedback sheet", DeviceType::watch, true, 22, {"ok", "actual", "actual"}},
        {"watch, no feedback sheet", DeviceType::watch, false, 22, {"skip", "skip", "skip"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        const auto csvDir = env.documentsDirectory() / "csv";
        ASSERT_FALSE(Files::createDirectories(csvDir).has_value());
        demo::DemoReporting::Choice choice{"local", (env.documentsDirectory() / "data").string(), std::nullopt,
                                           std::nullopt, true, c.feedback};
        // 3 sets of 4 repetitions with 5 seconds of rest and no countdown. env is declared before
        // run, so the host and the reporting are destroyed while the test environment still
        // exists.
        auto run = runDemo(env, WorkoutConfig(WorkoutType::squat, 3, 4, 5, 0, true, c.device), choice, out);
        ASSERT_TRUE(run.host && run.host->result());
        run.reporting->printReceived();
        run.reporting->writeReceivedSets(csvDir);
        const std::string text = textOf(out);
        std::fclose(out);

        const auto sets = run.reporting->receivedSets();
        ASSERT_EQ(sets.size(), 3u) << text;
        std::set<std::string> workouts;
        for (const auto& set : sets) {
            // A missing setIndex reads as 0 and fails the range check. That check has to come
            // before index - 1 picks a verdict: set 3 reads verdicts[2].
            const int64_t index = set.labels.value("setIndex", int64_t{0});
            SCOPED_TRACE(index);
            ASSERT_TRUE(index >= 1 && index <= 3);
            const std::string uuid = set.labels.value("workoutUUID", std::string());
            workouts.insert(uuid);
            EXPECT_NE(uuid.rfind("orphan-", 0), 0u) << uuid;
            EXPECT_EQ(set.labels["userVerdict"], c.verdicts[static_cast<std::size_t>(index - 1)]);
            if (index == 2 && c.feedback) {
                EXPECT_EQ(set.labels["userActualReps"], 5);  // one more than counted
            }
            if (index == 3 && c.feedback && c.device == DeviceType::watch) {
                EXPECT_EQ(set.labels["userActualReps"], set.labels["reps"]);
            }
            EXPECT_TRUE(hasColumns(set.csv, c.columns));
            EXPECT_NE(text.find("set " + std::to_string(index) + " of " + uuid + ": rest " +
                                set.labels.value("restVerdict", std::string())),
                      std::string::npos)
                << text;

            const auto stem = csvDir / ("set-" + std::to_string(index));
            EXPECT_EQ(textOf(stem.string() + ".csv"), set.csv);
            EXPECT_EQ(json::parse(textOf(stem.string() + ".labels.json")), set.labels);
        }
        // The container keeps one entry per distinct identifier, so a size of 1 means that all
        // three uploads name the same workout.
        EXPECT_EQ(workouts.size(), 1u);
        if (c.feedback) {
            EXPECT_NE(text.find("host: review of set 3 left to time out"), std::string::npos) << text;
        }
        EXPECT_EQ(pendingUploads(), 0u);
    }
}

TEST_F(DemoCollectionTest, SetsQueuedOfflineAreUploadedByTheNextRunOnTheSameDataRoot) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvex-demo-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string's own buffer, so the pattern must be writable and
    // root is taken from it only afterwards. The directory belongs to the test and not to an
    // environment, so the queue outlives the first run.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root = pattern;
    const WorkoutConfig config(WorkoutType::squat, 2, 3, 5, 0, true, DeviceType::airpods);
    {
        TestEnvironment env;
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        auto run = runDemo(env, config, {"http://127.0.0.1:1", root.string(), std::nullopt, "offline-key", true, false},
                           out);
        std::fclose(out);
        // No upload got through, so both sets of this run are still queued, one .json file each.
        EXPECT_EQ(pendingUploads(), 2u);
    }
    {
        TestEnvironment env;
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        auto run = runDemo(env, config, {"local", root.string(), std::nullopt, std::nullopt, true, false}, out);
        std::fclose(out);
        ASSERT_TRUE(run.reporting);
        // Four sets are expected in all, grouped by workout because both runs number theirs 1 and
        // 2.
        std::map<std::string, std::vector<int64_t>> byWorkout;
        for (const auto& set : run.reporting->receivedSets()) {
            byWorkout[set.labels.value("workoutUUID", std::string())].push_back(set.labels.value("setIndex", int64_t{0}));
        }
        ASSERT_EQ(byWorkout.size(), 2u);  // the offline run's workout and this one's
        for (auto& [uuid, indices] : byWorkout) {
            // Sorted because the order of arrival is not part of the check. Comparing the whole
            // list also catches repeats: a set uploaded twice would give 1, 1, 2.
            std::sort(indices.begin(), indices.end());
            EXPECT_EQ(indices, (std::vector<int64_t>{1, 2})) << uuid;
        }
        EXPECT_EQ(pendingUploads(), 0u);
    }
    std::filesystem::remove_all(root);
}

}  // namespace
