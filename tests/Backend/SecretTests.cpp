/*
 * Drives the key through analytics runs and direct client calls, against answers that succeed and
 * answers that fail, and then searches for it. The log lines, the texts of caught exceptions and
 * the files under the documents directory are all read back. Minimum numbers of requests, log
 * lines and files make sure that the search had something to look at.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "BackendTestSupport.hpp"
#include "OrvexCore/DataCollection/OrvexAnalytics.hpp"
#include "OrvexCore/DataCollection/SDKBackendClient.hpp"
#include "OrvexCore/DataCollection/UsageMeter.hpp"

using namespace orvex;
using namespace orvex::backendtest;
using Answer = LoopbackBackend::Answer;

namespace {

// Answers at once, inside fetchClientRecord itself, with the reporting mode that the test chose.
class ScriptedSettings : public ClientRecordSource {
public:
    explicit ScriptedSettings(UsageReporting m) : mode(m) {}
    void fetchClientRecord(const std::string&, Delivery deliver) override {
        deliver(Settings{"client-s", OrvexClientSettings{mode, true, true}});
    }
    UsageReporting mode;
};

class SecretTest : public BackendTest {};

}  // namespace

// Every path that handles the key, at debug level: no log line and no file holds it.
TEST_F(SecretTest, TheKeyIsNeverLoggedNorStored) {
    SDKBackendClient::setDefaultBaseURL(backend.baseURL());
    WorkoutResult result;
    result.totalDuration = 12.0;
    std::vector<std::string> errors;
    // Each run builds a new analytics object, so the chosen mode is fetched afresh. Running until
    // idle lets the work finish before the next run scripts another answer.
    auto run = [&](UsageReporting mode, Answer answer) {
        backend.script("submitSDKWorkout", answer);
        backend.script("submitSDKUsage", answer);
        auto analytics = std::make_shared<OrvexAnalytics>();
        analytics->setClientRecordSource(std::make_shared<ScriptedSettings>(mode));
        analytics->initialize(kTestKey, nullptr);
        analytics->trackWorkoutCompletion(result);
        env.runUntilIdle();
    };
    for (auto mode : {UsageReporting::mau, UsageReporting::aggregate}) {
        for (auto answer : {Answer::reply(200), Answer::reply(401), Answer::reply(500), Answer::truncated("{}", 1)}) {
            run(mode, answer);
        }
    }
    // Refused base URLs and timeouts fail with texts of their own.
    for (const char* url : {"http://api.example.com", "nonsense"}) {
        SDKBackendClient refused(url);
        refused.setApiKey(kTestKey);
        try {
            refused.submitSDKWorkout(result, "c", "d");
        } catch (const std::exception& e) {
            errors.push_back(e.what());
        }
    }
    URLSessionConfiguration quick;
    quick.timeoutIntervalForRequest = 0.1;
    backend.script("submitSDKUsage", Answer::held());
    try {
        // This client has no stored key; the usage call brings its own, so the timeout happens
        // with a key in hand.
        SDKBackendClient(backend.baseURL(), std::make_shared<URLSession>(quick)).submitSDKUsage({{"squat", 1}}, kTestKey);
    } catch (const std::exception& e) {
        errors.push_back(e.what());
    }
    backend.releaseHeld();

    // Two modes times four answers give eight runs, and the held call makes nine.
    EXPECT_GE(backend.requests().size(), 9u);
    // Three of the four answers are failures: 401, 500 and the truncated one. Without these bounds
    // the search below could pass on an empty log.
    EXPECT_GE(linesWith("Failed to submit workout").size(), 3u);
    EXPECT_GE(linesWith("Usage flush deferred").size(), 3u);
    for (const auto& line : lines()) EXPECT_EQ(line.find(kTestKey), std::string::npos) << line;
    for (const auto& text : errors) EXPECT_EQ(text.find(kTestKey), std::string::npos) << text;
    size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(env.documentsDirectory())) {
        if (!e.is_regular_file()) continue;
        ++files;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content.find(kTestKey), std::string::npos) << e.path();
    }
    EXPECT_GE(files, 2u);  // the tally and the vendor identifier at least
}
