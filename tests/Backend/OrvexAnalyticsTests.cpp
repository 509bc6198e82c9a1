/*
 * Runs the analytics object against a loopback backend and checks its set-up and its workout
 * reports. A client record source answers the set-up with settings, a client record or a failure,
 * and the answer decides the reporting mode, the data collection switches and whether workouts are
 * reported at all. Set-up answers through a completion, whereas requests leave later, so the tests
 * let the environment run until idle before they count them. Much of the state is shared between
 * objects: the backend client, the data collection manager, the usage meter and the user defaults.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <utility>

#include "BackendTestSupport.hpp"
#include "OrvexCore/DataCollection/DataCollectionManager.hpp"
#include "OrvexCore/DataCollection/OrvexAnalytics.hpp"
#include "OrvexCore/DataCollection/RawSetUploader.hpp"
#include "OrvexCore/DataCollection/SDKBackendClient.hpp"
#include "OrvexCore/DataCollection/UsageMeter.hpp"
#include "Platform/Devices/AppBundle.hpp"
#include "Platform/Devices/AppServices.hpp"
#include "Platform/Foundation/Base64.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

using namespace orvex;
using namespace orvex::backendtest;
using Answer = LoopbackBackend::Answer;

namespace {

constexpr const char* kVendor = "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3";

// Answers with `answer`, or holds the delivery for the test to make later.
class ScriptedSource : public ClientRecordSource {
public:
    explicit ScriptedSource(std::optional<Record> a) : answer(std::move(a)) {}
    void fetchClientRecord(const std::string&, Delivery deliver) override {
        ++calls;
        if (answer) {
            deliver(*answer);
        } else {
            // The set-up stays open until the test calls the kept delivery.
            held = std::move(deliver);
        }
    }
    std::optional<Record> answer;
    Delivery held;
    int calls = 0;
};

// The client id here is the one the log lines and request bodies are later compared with.
ClientRecordSource::Record settingsRecord(UsageReporting mode, bool raw = false, bool feedback = false) {
    return ClientRecordSource::Settings{"client-7", OrvexClientSettings{mode, raw, feedback}};
}

// The real queue, with its drain requests counted.
class CountingUploader : public RawSetUploader {
public:
    CountingUploader() : RawSetUploader(SDKBackendClient::shared()) {}
    void drain() override {
        // Counts the request before the real drain runs, so the number does not depend on whether
        // the queue had anything to upload.
        ++drainRequests;
        RawSetUploader::drain();
    }
    std::atomic<std::size_t> drainRequests{0};
};

// The base fixture is built first, so the backend already has its address when this constructor
// asks for it. Tests that make a further analytics object still share the singletons set up here.
class AnalyticsTest : public BackendTest {
protected:
    AnalyticsTest() {
        SDKBackendClient::setDefaultBaseURL(backend.baseURL());
        AppServices::shared()->simulateIdentifierForVendor(kVendor);
        // After the base URL, so the shared backend client the queue takes goes to the loopback.
        uploader = std::make_shared<CountingUploader>();
        OrvexAnalytics::Collaborators collaborators;
        collaborators.uploader = uploader;
        analytics = std::make_shared<OrvexAnalytics>(collaborators);
    }

    // Initialises the shared analytics from `record` (none: the defaults) and checks the
    // completion's answer.
    void initialize(std::optional<ClientRecordSource::Record> record, bool expectSuccess = true) {
        // Without a record the source is left as it is, so a new object uses its built-in default.
        if (record) analytics->setClientRecordSource(std::make_shared<ScriptedSource>(*record));
        std::optional<bool> answered;
        analytics->initialize(kTestKey, [&](bool ok, std::exception_ptr) { answered = ok; });
        // Read straight after the call, so the source has to answer inside it. A completion that
        // never ran leaves the optional empty, which fails the comparison as well.
        EXPECT_EQ(answered, expectSuccess);
    }
    std::shared_ptr<DataCollectionManager> dc() const { return DataCollectionManager::shared(); }
    // The bundle identifier and the vendor identifier joined by an underscore, then encoded as
    // Base64.
    static std::string expectedDeviceId() { return base64Encoded(std::string("com.orvex.ExampleHost_") + kVendor); }

    std::shared_ptr<CountingUploader> uploader;
    std::shared_ptr<OrvexAnalytics> analytics;
};

}  // namespace

TEST_F(AnalyticsTest, AWorkoutFinishedBeforeInitialisationIsNotReported) {
    analytics->trackWorkoutCompletion(finishedDeadlift());
    env.runUntilIdle();
    EXPECT_TRUE(backend.requests().empty());
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].find("SDK not initialized, skipping workout tracking"), std::string::npos);
    EXPECT_FALSE(analytics->isInitialized());
}

TEST_F(AnalyticsTest, TheDefaultSetUpCompletesAfterTheDrainAndBeforeTheUsageFlush) {
    // Gives the flush something to send; its single squat is what the request at the end must
    // carry.
    UsageMeter::shared()->recordWorkout("squat");  // left from an earlier run
    std::vector<std::string> atCompletion;
    analytics->initialize(kTestKey, [&](bool ok, std::exception_ptr error) {
        EXPECT_TRUE(ok);
        EXPECT_FALSE(error);
        // Both counts are taken inside the completion, which fixes the order: the drain has been
        // asked for, and no request has reached the backend.
        atCompletion.push_back("drains " + std::to_string(uploader->drainRequests.load()));
        atCompletion.push_back("requests " + std::to_string(backend.requests().size()));
    });
    EXPECT_EQ(atCompletion, (std::vector<std::string>{"drains 1", "requests 0"}));
    EXPECT_TRUE(analytics->isInitialized());
    // With no source set, the client is "local", the mode is mau and both server switches are off.
    EXPECT_EQ(analytics->clientId(), "local");
    EXPECT_EQ(analytics->usageReporting(), UsageReporting::mau);
    EXPECT_EQ(analytics->deviceId(), expectedDeviceId());
    EXPECT_EQ(dc()->deviceId, expectedDeviceId());
    EXPECT_FALSE(dc()->serverEnabled);
    EXPECT_FALSE(dc()->feedbackSheetServerEnabled);
    EXPECT_EQ(SDKBackendClient::shared()->apiKey(), kTestKey);
    EXPECT_EQ(linesWith("✅ Orvex SDK initialized successfully for client: local").size(), 1u);

    // The flush goes out only once the queues run, after the completion has been checked.
    env.runUntilIdle();
    ASSERT_EQ(backend.requests("submitSDKUsage").size(), 1u);
    EXPECT_EQ(unordered(backend.requests()[0].body), unordered(R"({"counts":{"squat":1}})"));
}

TEST_F(AnalyticsTest, EachReportingModeReportsItsWay) {
    // Each row names the backend function expected and the log lines in their order. Mode none
    // expects neither a request nor a line.
    const struct {
        UsageReporting mode;
        const char* function;  // none: no request
        std::vector<std::string> lines;
    } cases[] = {
        {UsageReporting::mau,
         "submitSDKWorkout",
         {"📊 Tracking workout for client: client-7, device: " + expectedDeviceId(),
          "trackWorkoutCompletion() - Workout: Deadlift, Duration: 42.0s, Completion: 0.75%",
          "✅ Workout successfully submitted to Firebase"}},
        {UsageReporting::aggregate,
         "submitSDKUsage",
         {"Usage tally: +1 deadlift (pending 1)", "📊 Aggregate usage recorded for client: client-7",
          "Usage flush ok (sent 1, pending 0)"}},
        {UsageReporting::none, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.mode)));
        // A new object for each row, so no client or mode is carried over from the row before.
        analytics = std::make_shared<OrvexAnalytics>();
        initialize(settingsRecord(c.mode));
        // Lets the set-up's own work finish first, so that its lines and requests are not taken
        // for the report's.
        env.runUntilIdle();
        clearLines();
        const size_t before = backend.requests().size();

        analytics->trackWorkoutCompletion(finishedDeadlift());
        EXPECT_EQ(backend.requests().size(), before);  // the report runs on its own queue
        env.runUntilIdle();
        auto requests = backend.requests();
        // Drops the requests made before this row's report; what remains belongs to it.
        requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
        const auto captured = lines();
        // Has to stop the test on a mismatch, because the loop below indexes the expected lines by
        // the captured ones.
        ASSERT_EQ(captured.size(), c.lines.size());
        for (size_t i = 0; i < captured.size(); ++i) EXPECT_NE(captured[i].find(c.lines[i]), std::string::npos) << captured[i];
        if (!c.function) {
            EXPECT_TRUE(requests.empty());
            continue;
        }
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].function, c.function);
        const Json body = bodyOf(requests[0]);
        // The mau report carries the client, the device and the whole result; the aggregate one
        // carries only a count per exercise.
        if (c.mode == UsageReporting::mau) {
            EXPECT_EQ(body["clientId"], "client-7");
            EXPECT_EQ(body["deviceId"], expectedDeviceId());
            EXPECT_EQ(body["workout"].get<WorkoutResult>(), finishedDeadlift());
        } else {
            EXPECT_EQ(unordered(requests[0].body), unordered(R"({"counts":{"deadlift":1}})"));
        }
    }
}

TEST_F(AnalyticsTest, AFailedSubmissionIsLoggedOnceAndDropped) {
    initialize(std::nullopt);
    env.runUntilIdle();
    // Two refusals by status and one reply cut short: each counts as a failed submission.
    for (auto answer : {Answer::reply(500), Answer::reply(403), Answer::truncated("{}", 1)}) {
        backend.script("submitSDKWorkout", answer);
        clearLines();
        const size_t before = backend.requests().size();
        analytics->trackWorkoutCompletion(finishedDeadlift());
        env.runUntilIdle();
        // An hour of virtual time gives a retry room to show itself. The request count must still
        // have risen by one only.
        env.advanceBy(3600.0);
        EXPECT_EQ(backend.requests().size(), before + 1);
        EXPECT_EQ(linesWith("❌ Failed to submit workout to Firebase: ").size(), 1u);
    }
    EXPECT_EQ(linesWith("❌ Failed to submit workout to Firebase: The API key was refused").size(), 0u);
}

TEST_F(AnalyticsTest, TheDeviceIdJoinsTheBundleIdentifierAndTheVendorUUID) {
    EXPECT_EQ(analytics->makeDeviceId(), expectedDeviceId());
    // With no bundle identifier the text "unknown" takes its place, and the device id is still
    // made.
    SimulatedHostApp::shared()->removeInfoValue("CFBundleIdentifier");
    EXPECT_EQ(analytics->makeDeviceId(), base64Encoded(std::string("unknown_") + kVendor));

    // Without a vendor identifier each set-up makes a new one.
    AppServices::shared()->simulateIdentifierForVendor(std::nullopt);
    const auto first = analytics->makeDeviceId();
    const auto second = analytics->makeDeviceId();
    EXPECT_NE(first, second);
    // The made-up identifier has the length of a real one: 8 characters of prefix and 36 of UUID
    // are 44 bytes, which encode to 60 characters.
    EXPECT_EQ(first.size(), base64Encoded(std::string("unknown_") + kVendor).size());
}

TEST_F(AnalyticsTest, SettingsSwitchDataCollectionAndAClientInfoKeepsItsModelList) {
    initialize(settingsRecord(UsageReporting::aggregate, true, true));
    env.runUntilIdle();
    EXPECT_TRUE(dc()->serverEnabled);
    EXPECT_TRUE(dc()->feedbackSheetServerEnabled);
    // Settings bring no model list, and nothing has been cached yet.
    EXPECT_FALSE(analytics->airpodsModels());

    const AirPodsModelList models{{"AirPods Pro"}, {"AirPods Max"}, {"AirPods (3rd generation)"}};
    initialize(ClientInfo{"client-9", "Gym", true, std::nullopt, models});
    EXPECT_EQ(analytics->clientId(), "client-9");
    EXPECT_EQ(analytics->usageReporting(), UsageReporting::aggregate);  // a record has no reporting mode
    // The record replaces both switches: the one it sets is on, and the one it leaves out goes off
    // although the settings before had turned it on.
    EXPECT_TRUE(dc()->serverEnabled);
    EXPECT_FALSE(dc()->feedbackSheetServerEnabled);
    EXPECT_EQ(analytics->airpodsModels(), models);
    EXPECT_EQ(analytics->loadCachedAirPodsModels(), models);
    // One drain for each of the two set-ups so far.
    EXPECT_EQ(uploader->drainRequests.load(), 2u);

    // Leaves a tally pending, so the absence of a flush below cannot be put down to having nothing
    // to send.
    UsageMeter::shared()->recordWorkout("squat");
    // A record without a model list keeps the list already known, in memory and in the cache, but
    // its missing switch still turns collection off.
    initialize(ClientInfo{"client-9", "Gym", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_FALSE(dc()->serverEnabled);
    EXPECT_EQ(analytics->airpodsModels(), models);
    EXPECT_EQ(analytics->loadCachedAirPodsModels(), models);
    env.runUntilIdle();
    EXPECT_TRUE(backend.requests().empty());  // no usage flush after a record

    // A later settings set-up reads the cache; a damaged cache reads as none.
    auto reloaded = std::make_shared<OrvexAnalytics>();
    // This object never saw the record, so its list can only come from the cache in the user
    // defaults.
    reloaded->initialize(kTestKey, nullptr);
    EXPECT_EQ(reloaded->airpodsModels(), models);
    UserDefaults::standard()->setString(OrvexAnalytics::airpodsModelsKey, R"({"pro":[]})");
    EXPECT_FALSE(reloaded->loadCachedAirPodsModels());
}

TEST_F(AnalyticsTest, AFailedSourceLeavesTheKitUninitialised) {
    const struct {
        std::exception_ptr error;
        const char* line;
    } cases[] = {
        {std::make_exception_ptr(std::runtime_error("client record unavailable")),
         "❌ Failed to initialize SDK: client record unavailable"},
        {nullptr, "❌ Failed to initialize SDK: Unknown error"},
    };
    // Both rows use the same analytics object, so the second also shows that a failed set-up can
    // be tried again and is answered again.
    for (const auto& c : cases) {
        clearLines();
        analytics->setClientRecordSource(std::make_shared<ScriptedSource>(ClientRecordSource::Failure{c.error}));
        std::exception_ptr received;
        bool answered = false;
        analytics->initialize(kTestKey, [&](bool ok, std::exception_ptr e) {
            answered = true;
            EXPECT_FALSE(ok);
            received = e;
        });
        EXPECT_TRUE(answered);
        // The source's own exception comes through, not a copy or a wrapper. A null one stays
        // null, and only the log line says "Unknown error".
        EXPECT_EQ(received, c.error);
        EXPECT_EQ(linesWith(c.line).size(), 1u);
        EXPECT_FALSE(analytics->isInitialized());
        // The key and the device id are kept even on failure, but the shared backend client gets
        // no key.
        EXPECT_EQ(analytics->apiKey(), kTestKey);
        EXPECT_EQ(analytics->deviceId(), expectedDeviceId());
        EXPECT_FALSE(SDKBackendClient::shared()->apiKey());
    }
    // Workouts are still skipped, as they are before any set-up.
    analytics->trackWorkoutCompletion(finishedDeadlift());
    EXPECT_EQ(linesWith("SDK not initialized, skipping workout tracking").size(), 1u);
}

TEST_F(AnalyticsTest, ASourceThatAnswersLaterFinishesTheSetUpWhereItAnswers) {
    // An empty answer makes the source hold its delivery, so the set-up is left waiting.
    auto source = std::make_shared<ScriptedSource>(std::nullopt);
    analytics->setClientRecordSource(source);
    std::optional<std::thread::id> completedOn;
    analytics->initialize(kTestKey, [&](bool ok, std::exception_ptr) {
        EXPECT_TRUE(ok);
        completedOn = std::this_thread::get_id();
    });
    EXPECT_FALSE(completedOn);
    EXPECT_FALSE(analytics->isInitialized());
    // A source answers once and lets go of the delivery, which holds the analytics object.
    std::thread other([&] { std::exchange(source->held, nullptr)(settingsRecord(UsageReporting::none)); });
    // Taken before the join, since a joined thread no longer has an id.
    const auto otherId = other.get_id();
    // The join also makes it safe to read what the completion wrote on the other thread.
    other.join();
    // The completion runs on the thread that delivers the record; it is not moved to the main
    // queue, so a host's completion must expect that.
    EXPECT_EQ(completedOn, otherId);
    EXPECT_TRUE(analytics->isInitialized());
    EXPECT_EQ(analytics->usageReporting(), UsageReporting::none);
}
