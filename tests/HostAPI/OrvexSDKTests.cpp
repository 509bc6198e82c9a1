/*
 * Exercises the public OrvexSDK entry points and checks that they reach the logger, theme holder,
 * analytics, data collection and headless coordinator behind them. Much of that state is shared
 * and outlives a single test, so the fixture sends backend traffic to a loopback server, captures
 * log lines through a sink and puts the logger back afterwards. Log lines are the main evidence
 * for what happened and in which order. The final tests follow complete sets: pending entry,
 * review, watch CSV, upload queue, and one submitted workout read back from the request body.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/DataCollection/DataCollectionManager.hpp"
#include "OrvexCore/DataCollection/OrvexAnalytics.hpp"
#include "OrvexCore/DataCollection/RawSetUploader.hpp"
#include "OrvexCore/DataCollection/SDKBackendClient.hpp"
#include "OrvexCore/HostAPI/HeadlessWorkoutCoordinator.hpp"
#include "OrvexCore/HostAPI/OrvexSDK.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "Simulation/LoopbackBackend.hpp"

using namespace orvex;
using orvex::testing::LoopbackBackend;

namespace {

// Answers every set-up at once with the settings it was given.
class FixedSource : public ClientRecordSource {
public:
    // The settings are copied in and delivered inside fetchClientRecord itself, which lets
    // initialize() below expect its answer as soon as the SDK call returns.
    explicit FixedSource(OrvexClientSettings settings) : settings_(settings) {}
    void fetchClientRecord(const std::string&, Delivery deliver) override {
        deliver(ClientRecordSource::Settings{"client-3", settings_});
    }

private:
    OrvexClientSettings settings_;
};

class OrvexSDKTest : public ::testing::Test {
protected:
    OrvexSDKTest() {
        OrvexLogger::setLogLevel(OrvexLogLevel::debug);
        // The sink captures this fixture, so it is installed in the constructor body, after mutex_
        // and lines_ have been built. Lines may arrive from several threads, hence the lock.
        OrvexLogger::setSink([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.push_back(line);
        });
    }
    ~OrvexSDKTest() override {
        // Runs before the members are destroyed, so no log line can reach lines_ once it is gone.
        // The level is restored as well, because the logger is static and would carry debug into
        // the next test.
        OrvexLogger::setSink(nullptr);
        OrvexLogger::setLogLevel(OrvexLogLevel::standard);
    }

    std::vector<std::string> lines() {
        // Returns a copy, so callers can walk the lines without holding the lock while new ones
        // arrive.
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    void clearLines() {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.clear();
    }
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& line : lines()) {
            // Cuts at the first separator only. Some messages contain " - " themselves, such as
            // "Orvex SDK Configured - Orvex SDK v1.0.0 (1)", and have to keep it. A line without a
            // separator is passed on whole.
            const auto at = line.find(" - ");
            out.push_back(at == std::string::npos ? line : line.substr(at + 3));
        }
        return out;
    }
    std::vector<std::string> messagesStartingWith(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& m : messages()) {
            if (m.rfind(prefix, 0) == 0) out.push_back(m);
        }
        return out;
    }

    // Initialises the kit against the loopback backend with these client settings.
    void initialize(OrvexClientSettings settings) {
        // The source has to be in place before OrvexSDK::initialize asks for the client record.
        OrvexAnalytics::shared()->setClientRecordSource(std::make_shared<FixedSource>(settings));
        // Optional so that an unanswered call is distinguishable from one answered with false. The
        // callback refers to this local variable, which works because the answer arrives before
        // the function returns.
        std::optional<bool> answered;
        OrvexSDK::initialize(backend.apiKey(), OrvexWatchSessionOwnership::hostProvided,
                             [&](bool ok, std::exception_ptr) { answered = ok; });
        EXPECT_EQ(answered, true);
        env.runUntilIdle();
    }

    // Sets the upload queue holds, and those it has sent on.
    size_t setsHandedToUpload() {
        // Pending work is finished first. Adding queued files to upload requests then gives the
        // same total whether a set is still waiting on disk or has been sent on.
        env.runUntilIdle();
        size_t queued = 0;
        std::error_code ec;
        // Passing an error code makes a folder that does not exist yet count as empty instead of
        // throwing.
        for (const auto& f : std::filesystem::directory_iterator(RawSetUploader::shared()->pendingDir(), ec)) {
            if (f.path().extension() == ".json") ++queued;
        }
        return queued + backend.requests("getSDKMotionUploadURL").size();
    }

    TestEnvironment env;
    LoopbackBackend backend{"sdk-test-key"};
    // Before any shared backend client exists, so the kit talks to the loopback.
    bool routed_ = [this] {
        SDKBackendClient::setDefaultBaseURL(backend.baseURL());
        return true;
    }();

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace

// Every level except none has to announce itself at a severity it lets through: minimal uses the
// error sign, standard the warning sign, verbose the info sign. With none there is nothing to
// show.
TEST_F(OrvexSDKTest, EachLogLevelIsAnnouncedInALineItShows) {
    struct Case {
        OrvexLogLevel level;
        std::vector<std::string> lines;  // prefix of the line, then its message
    };
    const std::vector<Case> cases{
        {OrvexLogLevel::none, {}},
        {OrvexLogLevel::minimal, {"❌", "🔇 Orvex SDK Log Level: minimal (errors only)"}},
        {OrvexLogLevel::standard, {"⚠️", "⚙️ Orvex SDK Log Level: standard (errors + warnings)"}},
        {OrvexLogLevel::verbose, {"ℹ️", "📢 Orvex SDK Log Level: verbose (errors + warnings + info)"}},
        {OrvexLogLevel::debug,
         {"ℹ️", "🚀 Orvex SDK Log Level: debug (all logs)", "🔍",
          "Debug logging will show motion processing, connectivity, and detailed workout events"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.level));
        for (int time = 0; time < 2; ++time) {  // also when the level does not change
            clearLines();
            OrvexSDK::setLogLevel(c.level);
            EXPECT_EQ(OrvexSDK::logLevel(), c.level);
            EXPECT_EQ(OrvexLogger::logLevel(), c.level);
            const auto written = lines();
            // The expected strings come in pairs, so debug's four entries stand for two lines and
            // none's empty list for zero. Asserting the size keeps the indexes below in range.
            ASSERT_EQ(written.size() * 2, c.lines.size());
            for (size_t i = 0; i < written.size(); ++i) {
                EXPECT_EQ(written[i].rfind(c.lines[2 * i], 0), 0u) << written[i];
                EXPECT_EQ(messages()[i], c.lines[2 * i + 1]);
                // The source location in the line is that of the SDK entry point, not of the
                // logger.
                EXPECT_NE(written[i].find("OrvexSDK.cpp:"), std::string::npos);
            }
        }
    }
    OrvexSDK::setLogLevel(OrvexLogLevel::none);
    clearLines();
    OrvexLogger::error("nothing at all");
    EXPECT_TRUE(lines().empty());
}

// Switching debug logging off does not return to the earlier level. It goes to standard from
// wherever it was, which raises none and minimal and lowers verbose and debug.
TEST_F(OrvexSDKTest, DebugLoggingIsTheDebugLevelAndItsOppositeIsStandard) {
    for (auto level : {OrvexLogLevel::none, OrvexLogLevel::minimal, OrvexLogLevel::standard, OrvexLogLevel::verbose,
                       OrvexLogLevel::debug}) {
        OrvexSDK::setLogLevel(level);
        EXPECT_EQ(OrvexSDK::enableDebugLogging(), level == OrvexLogLevel::debug) << rawValue(level);
        OrvexSDK::setEnableDebugLogging(false);
        EXPECT_EQ(OrvexSDK::logLevel(), OrvexLogLevel::standard);
    }
    OrvexSDK::setEnableDebugLogging(true);
    EXPECT_EQ(OrvexSDK::logLevel(), OrvexLogLevel::debug);
}

// Runs the configure overloads and updateTheme through one table, checking the final level, the
// exact lines written, and whether the theme holder had been replaced when each line appeared.
TEST_F(OrvexSDKTest, TheConfigureFamilyReplacesTheThemeSetsTheLevelThenSaysSo) {
    const auto first = OrvexSDK::themeManager();
    EXPECT_EQ(first, OrvexSDK::themeManager());
    EXPECT_EQ(first->currentTheme(), OrvexTheme(OrvexTheme::Colors(), std::nullopt));
    EXPECT_EQ(first->color(&OrvexTheme::Colors::primary), OrvexDefaults::Colors::primary());

    const OrvexTheme red(OrvexTheme::Colors(std::nullopt, UIColor(1.0, 0.0, 0.0, 1.0)), std::nullopt);
    struct Case {
        const char* name;
        std::function<void()> configure;
        OrvexLogLevel level;
        std::vector<std::string> messages;
        bool replacesTheme;
    };
    // The "Configured" lines are info messages, so they show at verbose and debug but are missing
    // from the standard and minimal cases, where only the level announcement remains.
    const std::vector<Case> cases{
        {"level verbose", [] { OrvexSDK::configure(OrvexLogLevel::verbose); }, OrvexLogLevel::verbose,
         {"📢 Orvex SDK Log Level: verbose (errors + warnings + info)", "🔧 Orvex SDK Configured - Orvex SDK v1.0.0 (1)"},
         false},
        {"level standard", [] { OrvexSDK::configure(OrvexLogLevel::standard); }, OrvexLogLevel::standard,
         {"⚙️ Orvex SDK Log Level: standard (errors + warnings)"}, false},
        {"debug mode off", [] { OrvexSDK::configure(false); }, OrvexLogLevel::standard,
         {"⚙️ Orvex SDK Log Level: standard (errors + warnings)"}, false},
        {"theme, debug mode on", [&] { OrvexSDK::configure(red, true); }, OrvexLogLevel::debug,
         {"🚀 Orvex SDK Log Level: debug (all logs)",
          "Debug logging will show motion processing, connectivity, and detailed workout events",
          "🎨 Orvex SDK Configured with custom theme - Orvex SDK v1.0.0 (1)"},
         true},
        {"theme, level minimal", [&] { OrvexSDK::configure(red, OrvexLogLevel::minimal); }, OrvexLogLevel::minimal,
         {"🔇 Orvex SDK Log Level: minimal (errors only)"}, true},
        {"theme update", [&] { OrvexSDK::updateTheme(red); }, OrvexLogLevel::verbose, {"🎨 Orvex SDK Theme Updated"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from verbose and the original holder. The theme update relies on this,
        // since it leaves the level alone and its info line would be hidden at a lower one. Doing
        // it before the new sink is installed keeps this announcement out of the captured lines.
        OrvexSDK::setLogLevel(OrvexLogLevel::verbose);
        OrvexSDK::setThemeManager(first);
        // The announcement is written after the swap: the holder seen then is already the new one.
        std::vector<bool> themeSwappedAtLine;
        std::vector<std::string> written;
        OrvexLogger::setSink([&](const std::string& line) {
            themeSwappedAtLine.push_back(OrvexSDK::themeManager() != first);
            written.push_back(line.substr(line.find(" - ") + 3));
        });
        c.configure();
        // The previous sink refers to vectors local to this pass of the loop, so it has to be
        // replaced before they go out of scope.
        OrvexLogger::setSink([](const std::string&) {});
        EXPECT_EQ(OrvexSDK::logLevel(), c.level);
        EXPECT_EQ(written, c.messages);
        // One flag is expected per line. For "theme, debug mode on" that means three times true:
        // the swap comes before even the level announcement.
        EXPECT_EQ(themeSwappedAtLine, std::vector<bool>(c.messages.size(), c.replacesTheme));
        if (c.replacesTheme) {
            EXPECT_EQ(OrvexSDK::themeManager()->currentTheme(), red);
            EXPECT_EQ(first->currentTheme(), OrvexTheme(OrvexTheme::Colors(), std::nullopt));  // the old holder keeps its theme
        } else {
            EXPECT_EQ(OrvexSDK::themeManager(), first);
        }
    }
    EXPECT_STREQ(OrvexSDK::version, "1.0.0");
    EXPECT_STREQ(OrvexSDK::buildNumber, "1");
    EXPECT_STREQ(OrvexSDK::sdkInfo, "Orvex SDK v1.0.0 (1)");
}

// Eight threads ask for the holder together and must all get the same object, so a theme set
// through one is seen through the others.
TEST_F(OrvexSDKTest, TheThemeHolderIsMadeOnceUnderARace) {
    std::vector<std::shared_ptr<ThemeManager>> seen(8);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop variable moves on while the threads run.
    // Each thread writes to its own slot, so the vector needs no lock.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = OrvexSDK::themeManager(); });
    // Joining first makes the writes visible here before the slots are compared.
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
}

// The short form passes the key on but leaves ownership as it finds it: sdkOwned stays after
// key-one, and hostProvided, set by the long form with key-two, stays after key-three.
TEST_F(OrvexSDKTest, InitialisationForwardsAndOnlyTheLongFormSetsTheOwnership) {
    EXPECT_EQ(OrvexSDK::watchSessionOwnership(), OrvexWatchSessionOwnership::sdkOwned);
    std::vector<bool> answers;
    OrvexSDK::initialize("key-one", [&](bool ok, std::exception_ptr error) {
        EXPECT_FALSE(error);
        answers.push_back(ok);
    });
    EXPECT_EQ(OrvexSDK::watchSessionOwnership(), OrvexWatchSessionOwnership::sdkOwned);
    // The key has to reach two separate shared objects, analytics and the backend client; a later
    // call replaces the earlier key.
    EXPECT_EQ(OrvexAnalytics::shared()->apiKey(), "key-one");
    EXPECT_EQ(SDKBackendClient::shared()->apiKey(), "key-one");

    OrvexSDK::initialize("key-two", OrvexWatchSessionOwnership::hostProvided,
                         [&](bool ok, std::exception_ptr) { answers.push_back(ok); });
    EXPECT_EQ(OrvexSDK::watchSessionOwnership(), OrvexWatchSessionOwnership::hostProvided);
    OrvexSDK::initialize("key-three", [&](bool ok, std::exception_ptr) { answers.push_back(ok); });
    EXPECT_EQ(OrvexSDK::watchSessionOwnership(), OrvexWatchSessionOwnership::hostProvided);
    EXPECT_EQ(OrvexAnalytics::shared()->apiKey(), "key-three");
    EXPECT_EQ(answers, (std::vector<bool>{true, true, true}));
    EXPECT_TRUE(OrvexAnalytics::shared()->isInitialized());
}

// Three sets are left pending, then two are reviewed and one is discarded, so that each CSV
// delivered afterwards meets a different situation.
TEST_F(OrvexSDKTest, ReviewsDiscardsAndWatchCSVsReachDataCollection) {
    initialize({UsageReporting::none, true, true});
    auto dc = DataCollectionManager::shared();
    EXPECT_TRUE(OrvexSDK::isFeedbackSheetEnabled());
    dc->startWorkout("squat", "apple_watch");
    for (int64_t index : {1, 2, 3}) dc->setEnded(10, false, std::nullopt, index);
    clearLines();

    // A dismissed sheet is stored as skip and counts as a resolved verdict, so the set does not go
    // on waiting for an answer.
    OrvexSDK::recordSetReview(1, SetReviewVerdict::dismissed());
    OrvexSDK::recordSetReview(2, SetReviewVerdict::actual(9));
    OrvexSDK::recordSetReview(7, SetReviewVerdict::accurate());  // not pending: only its line
    OrvexSDK::discardSet(3);
    OrvexSDK::discardSet(8);  // not pending: nothing
    {
        std::lock_guard<RecursiveLock> guard(dc->lock);
        EXPECT_EQ(dc->pendingSets.at(1).userVerdict, UserVerdict::skip());
        EXPECT_TRUE(dc->pendingSets.at(1).verdictResolved);
        EXPECT_EQ(dc->pendingSets.at(2).userVerdict, UserVerdict::actual(9));
        EXPECT_EQ(dc->pendingSets.count(3), 0u);
    }
    // Reviewing unknown set 7 still writes its line, while discarding unknown set 8 writes none,
    // so four lines are expected from five calls.
    EXPECT_EQ(messages(), (std::vector<std::string>{"DataCollection: recordSetReview set 1 = skip",
                                                    "DataCollection: recordSetReview set 2 = actual9",
                                                    "DataCollection: recordSetReview set 7 = ok",
                                                    "DataCollection: discarded pending set 3"}));

    const std::string csv = "timestamp,x\n0.0,1\n";
    // Set 1 is pending and reviewed, so the CSV completes it. The 0 passed along with "extra" is
    // logged as extra1.
    OrvexSDK::_deliverWatchSetCSV(1, Bytes(csv.begin(), csv.end()), "extra", 0, "squat", 10);
    // Set 3 was discarded above, so its CSV has no entry to join. It is uploaded on its own, with
    // the absent exercise written as unknown and the -2 passed through unchanged.
    OrvexSDK::_deliverWatchSetCSV(3, Bytes(csv.begin(), csv.end()), "quiet", 0, std::nullopt, -2);  // an orphan
    // The bytes 0xff and 0xfe cannot occur in UTF-8. The data is dropped but set 2 stays pending,
    // as the last check shows.
    OrvexSDK::_deliverWatchSetCSV(2, Bytes{0xff, 0xfe}, "quiet", 0, "squat", 9);                   // not UTF-8
    EXPECT_EQ(messagesStartingWith("DataCollection: watch CSV"),
              (std::vector<std::string>{
                  "DataCollection: watch CSV for set 1 attached (18 bytes, restVerdict=extra1)",
                  "DataCollection: watch CSV for set 3 arrived with no pending entry — uploading as ORPHAN (18 bytes, "
                  "exercise=unknown, reps=-2)",
                  "DataCollection: watch CSV for set 2 is not valid UTF-8 — discarding"}));
    env.runUntilIdle();
    EXPECT_EQ(setsHandedToUpload(), 2u);  // set 1 and the orphan
    {
        std::lock_guard<RecursiveLock> guard(dc->lock);
        EXPECT_EQ(dc->pendingSets.count(1), 0u);
        EXPECT_EQ(dc->pendingSets.count(2), 1u);
    }
}

// Follows one headless workout from the SDK's underscore entry points to the submitted request
// body, including a cancelled set, a duplicate, a NaN duration and a repeated end.
TEST_F(OrvexSDKTest, AHeadlessWorkoutThroughTheEntryPointsIsSubmittedOnce) {
    initialize({UsageReporting::mau, true, false});
    EXPECT_EQ(OrvexSDK::watchSessionOwnership(), OrvexWatchSessionOwnership::hostProvided);
    const Date opened = env.now();
    OrvexSDK::_headlessWorkoutStarted();
    OrvexSDK::_headlessSetStarted("deadlift", 6, 1);
    env.advanceBy(40);
    OrvexSDK::_headlessSetEnded("deadlift", 6, 6, opened, 40.0, 1);
    OrvexSDK::_headlessSetStarted("deadlift", 6, 2);
    OrvexSDK::_headlessSetCancelled(2);
    // The NaN affects this set's own duration and its log line. The workout's total is measured
    // from opening to closing, so it stays finite.
    OrvexSDK::_headlessSetEnded("deadlift", 4, 6, env.now(), std::numeric_limits<double>::quiet_NaN(), 3);
    OrvexSDK::_headlessSetEnded("deadlift", 4, 6, env.now(), 12.0, 3);  // duplicate
    env.advanceBy(20);
    const std::string csv = "timestamp,x\n0.0,1\n";
    // The CSVs arrive while the bracket is open and use the original indexes 1 and 3, matching the
    // pending entries; renumbering happens only in the result.
    OrvexSDK::_deliverWatchSetCSV(1, Bytes(csv.begin(), csv.end()), "quiet", 0, "deadlift", 6);
    OrvexSDK::_deliverWatchSetCSV(3, Bytes(csv.begin(), csv.end()), "mixed", 0, "deadlift", 4);
    OrvexSDK::_headlessWorkoutEnded();
    // The second end finds the bracket closed, so it adds neither a log line nor a second
    // submission.
    OrvexSDK::_headlessWorkoutEnded();
    env.runUntilIdle();

    EXPECT_EQ(messagesStartingWith("Headless: "),
              (std::vector<std::string>{"Headless: workout bracket opened (workoutStarted)",
                                        "Headless: set 1 ended — deadlift 6/6 in 40s",
                                        "Headless: set 2 cancelled — nothing recorded",
                                        "Headless: set 3 ended — deadlift 4/6 in nans",
                                        "Headless: set 3 already recorded — duplicate ignored",
                                        "Headless: workout bracket closed (workoutEnded) — 2 set(s)"}));
    // Collection starts under squat although the workout is deadlift, because the bracket opens
    // before a set has named its exercise. The submitted result takes its type from the recorded
    // sets.
    EXPECT_EQ(messagesStartingWith("DataCollection started: squat/apple_watch workoutUUID=").size(), 1u);
    EXPECT_EQ(setsHandedToUpload(), 2u);
    const auto submitted = backend.requests("submitSDKWorkout");
    ASSERT_EQ(submitted.size(), 1u);
    const Json body = json::parse(submitted[0].body);
    EXPECT_EQ(body["clientId"], "client-3");
    const auto result = body["workout"].get<WorkoutResult>();
    EXPECT_EQ(result.workoutType, WorkoutType::deadlift);
    EXPECT_EQ(result.deviceType, DeviceType::watch);
    // Index 2 was cancelled, so the sets recorded as 1 and 3 are submitted as 1 and 2. Their
    // targets of 6 each add up to 12.
    EXPECT_EQ(result.sets, (std::vector<WorkoutSet>{{1, 6}, {2, 4}}));
    EXPECT_EQ(result.totalTargetReps, 12);
    // 40 + 20 simulated seconds between the workout's start and its end.
    EXPECT_DOUBLE_EQ(result.totalDuration, 60.0);
    EXPECT_FALSE(HeadlessWorkoutCoordinator::shared()->isBracketOpen());
}
