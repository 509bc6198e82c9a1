// The example host's queue mode: listing the upload queue of a data root and draining it once
// against the backend started in the process.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/DataCollection/MotionUploadGzip.hpp"
#include "OrvexCore/DataCollection/RawSetUploader.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "examples/DemoOptions.hpp"
#include "examples/QueueMode.hpp"
#include "support/CapturedOutput.hpp"

using namespace orvex;

namespace {

using orvex::testing::textOf;

// The mode is a bare word among the dashed options, and the options after it must still be parsed.
TEST(QueueModeTest, QueueIsAModeWord) {
    const auto parsed = demo::parseOptions({"queue", "--data-dir", "/tmp/x", "--backend", "local"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_TRUE(parsed.options->queue);
    EXPECT_EQ(parsed.options->dataDir, "/tmp/x");
    // The blanks around the word make the search match a usage entry of its own, not "queue"
    // inside a longer word.
    EXPECT_NE(demo::usageText().find("  queue "), std::string::npos);
}

// A data root with the backend started in the process, and what a drain of its queue prints.
class QueueDrainTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink is static, shared by all tests in the process, so TearDown has to reset it.
        OrvexLogger::setSink([](const std::string&) {});
        out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        std::string error;
        reporting = demo::DemoReporting::prepare(
            {"local", env.documentsDirectory().string(), std::nullopt, std::nullopt}, out, error);
        ASSERT_TRUE(reporting) << error;
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when an assertion in SetUp has failed, so the file may
        // still be null here.
        if (out) std::fclose(out);
        OrvexLogger::setSink(nullptr);
    }
    // Drains once and gives all the mode printed.
    std::string drain() {
        // A fatal ASSERT returns without a value and would not compile in a function that returns
        // a string, hence EXPECT.
        EXPECT_EQ(demo::runQueueMode(*reporting, true, out), 0);
        return textOf(out);
    }

    // Declared before the reporting, so it is destroyed after it: the reporting is prepared on
    // this environment's documents directory.
    TestEnvironment env;
    std::FILE* out = nullptr;
    std::unique_ptr<demo::DemoReporting> reporting;
};

// A good set's labels, verdict "ok" and rest "none".
RawSetLabels labelsOf(const std::string& exercise, int64_t setIndex, int64_t reps) {
    RawSetLabels labels;
    labels.workoutUUID = "W-1";
    labels.exercise = exercise;
    labels.setIndex = setIndex;
    labels.reps = reps;
    labels.userVerdict = UserVerdict::ok();
    labels.restVerdictToken = "none";
    return labels;
}

// Two entries are queued, a whole pair and a lone description that is not valid JSON. One run must
// print the queue before the drain, an outcome for each entry, and the queue after it.
TEST_F(QueueDrainTest, ADrainUploadsTheGoodPairAndMovesTheCorruptDescriptionAside) {
    const auto dir = RawSetUploader::shared()->pendingDir();
    const std::string good = "11111111-1111-4111-8111-111111111111";
    const std::string corrupt = "22222222-2222-4222-8222-222222222222";
    const Bytes payload = MotionUploadGzip::gzip(std::string_view("timestamp,pitch\n0.0,0.5\n"));
    // The write returns an optional error, so an empty result means success.
    ASSERT_FALSE(Files::writeAtomically(dir / (good + ".csv.gz"), payload).has_value());
    const RawSetLabels labels = labelsOf("deadlift", 2, 6);
    // The description names its payload file, and both files share one stem.
    const auto pending = PendingUpload::make(labels, "dev", good + ".csv.gz", env.now());
    ASSERT_FALSE(Files::writeAtomically(dir / (good + ".json"), json::dump(Json(pending))).has_value());
    // The JSON stops after the colon, so it cannot be parsed, and no payload lies beside it.
    ASSERT_FALSE(Files::writeAtomically(dir / (corrupt + ".json"), std::string_view("{\"exercise\":")).has_value());

    const std::string text = drain();

    // The byte count is that of the compressed payload, not of the CSV text.
    const std::string listed = "  " + good + "  deadlift  set 2  reps 6  verdict ok  rest none  bytes " +
                               std::to_string(payload.size()) + "\n";
    // Searching for one joined string also checks that the rows are adjacent and in order. It ends
    // at the colon, which leaves the wording of the parse error open.
    EXPECT_NE(text.find("pending: 2\n" + listed + "  " + corrupt + "  unreadable description: "), std::string::npos)
        << text;
    EXPECT_NE(text.find("drain:\n  " + good + "  uploaded as motion/1.csv.gz\n  " + corrupt + "  moved to rejected/: "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("pending: 0\nrejected: 1\n  " + corrupt + "  description\n"), std::string::npos) << text;
    // The key must not leak into the printed text.
    EXPECT_EQ(text.find(*reporting->apiKey()), std::string::npos);

    // Fatal on a wrong count, because the next line indexes the first object.
    ASSERT_EQ(reporting->localBackend()->storedObjects().size(), 1u);
    // The backend must hold the gzip bytes exactly as they were queued.
    EXPECT_EQ(reporting->localBackend()->storedObjects()[0].body, std::string(payload.begin(), payload.end()));
    EXPECT_TRUE(Files::fileExists(RawSetUploader::shared()->rejectedDir() / (corrupt + ".json")));
}

// A description whose write a kill interrupted is completed by the drain and goes up in its turn:
// its outcome is its own, and the sets after it keep theirs.
TEST_F(QueueDrainTest, ADescriptionTheDrainCompletesGetsItsOwnOutcome) {
    const auto dir = RawSetUploader::shared()->pendingDir();
    const std::string interrupted = "11111111-1111-4111-8111-111111111111";
    const std::string whole = "22222222-2222-4222-8222-222222222222";
    const Bytes payload = MotionUploadGzip::gzip(std::string_view("timestamp,pitch\n0.0,0.5\n"));
    const RawSetLabels labels = labelsOf("squat", 1, 5);
    for (const auto& stem : {interrupted, whole}) {
        ASSERT_FALSE(Files::writeAtomically(dir / (stem + ".csv.gz"), payload).has_value());
        const auto pending = PendingUpload::make(labels, "dev", stem + ".csv.gz", env.now());
        // The interrupted set's description is complete JSON under a temporary name, such as
        // ".1111….json.Ab12Cd.tmp"; the second set has its final ".json" name.
        const auto name = stem == whole ? stem + ".json" : "." + stem + ".json.Ab12Cd.tmp";
        ASSERT_FALSE(Files::writeAtomically(dir / name, json::dump(Json(pending))).has_value());
    }

    const std::string text = drain();

    // The completed set takes number 1 and the whole one number 2, each reported once on its own
    // row.
    EXPECT_NE(text.find("drain:\n  " + interrupted + "  uploaded as motion/1.csv.gz\n  " + whole +
                        "  uploaded as motion/2.csv.gz\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("pending: 0\nrejected: 0\n"), std::string::npos) << text;
}

}  // namespace
