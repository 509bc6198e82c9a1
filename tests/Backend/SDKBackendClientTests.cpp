/*
 * Runs the backend client against a loopback server and checks both sides of each call. A test
 * scripts an answer for a named function, makes the call, and then compares the outcome, reduced
 * to a short string, or the requests that the server recorded. Where a call must be refused before
 * sending, the check is that the recorded list is still empty. The last two tests need no server:
 * they cover the JSON form of the records and the error values.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BackendTestSupport.hpp"
#include "OrvexCore/DataCollection/MotionUploadGzip.hpp"
#include "OrvexCore/DataCollection/RawSetUploader.hpp"
#include "OrvexCore/DataCollection/SDKBackendClient.hpp"
#include "Platform/Runtime/Clock.hpp"

using namespace orvex;
using namespace orvex::backendtest;
using Answer = LoopbackBackend::Answer;

namespace {

// What a call threw: "ok", "SDKError <case>", "URLError <code>" or "other".
std::string outcome(const std::function<void()>& call) {
    try {
        call();
        return "ok";
    } catch (const SDKError& e) {
        // The case name comes back bare, for example quotaExceeded. A case added to the enum
        // without a line here would fall out of the switch and end as "other".
        switch (e.value()) {
            case SDKError::Case::invalidAPIKey: return "invalidAPIKey";
            case SDKError::Case::notInitialized: return "notInitialized";
            case SDKError::Case::quotaExceeded: return "quotaExceeded";
        }
    } catch (const URLError& e) {
        return "URLError " + std::to_string(static_cast<int>(e.code()));
    } catch (...) {
    }
    return "other";
}

// Must be spelled exactly as outcome() spells a URLError, since the tests compare the two strings.
const std::string badServerResponse = "URLError " + std::to_string(static_cast<int>(URLError::Code::badServerResponse));

class BackendClientTest : public BackendTest {
protected:
    // submitSDKWorkout has no key parameter and takes the key stored here; submitSDKUsage is
    // handed its key with each call.
    BackendClientTest() { client->setApiKey(kTestKey); }
    // The base class is constructed before this member, so the server already has an address to
    // give.
    std::shared_ptr<SDKBackendClient> client = std::make_shared<SDKBackendClient>(backend.baseURL());
};

}  // namespace

TEST_F(BackendClientTest, BothReportsMapTheStatusTheSameWay) {
    // Any 2xx is success, 401 and 403 both mean a bad key, and 429 means the quota. The other
    // rows, the redirect among them, end as badServerResponse.
    const struct {
        int status;
        std::string expected;
    } cases[] = {
        {200, "ok"}, {204, "ok"}, {302, badServerResponse}, {400, badServerResponse}, {401, "invalidAPIKey"},
        {403, "invalidAPIKey"}, {404, badServerResponse}, {429, "quotaExceeded"}, {500, badServerResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Any body, malformed JSON included, is ignored.
        backend.script("submitSDKUsage", Answer::reply(c.status, "{not json"));
        // A 204 answer has no body in HTTP, so that row gets an empty one instead of broken JSON.
        backend.script("submitSDKWorkout", Answer::reply(c.status, c.status == 204 ? "" : "[1,"));
        EXPECT_EQ(outcome([&] { client->submitSDKUsage({{"squat", 1}}, kTestKey); }), c.expected);
        EXPECT_EQ(outcome([&] { client->submitSDKWorkout(finishedDeadlift(DeviceType::watch), "client-1", "device-1"); }), c.expected);
    }
    // Nine rows with two calls each make 18 requests. A retry after the 500 or a followed 302
    // would raise the number.
    EXPECT_EQ(backend.requests().size(), 2 * std::size(cases));
}

TEST_F(BackendClientTest, RequestsCarryTheExactHeadersAndBodies) {
    // Moves the clock on after the fixture was built, so that a timestamp taken at construction
    // would not match the one expected below.
    env.advanceBy(30.0);
    // The usage call sends the key it is given, not the client's: this one is refused.
    EXPECT_EQ(outcome([&] { client->submitSDKUsage({{"squat", 3}, {"deadlift", 1}}, "usage-key"); }), "invalidAPIKey");
    // The client sends an empty count map too; leaving out pointless reports is up to its caller.
    client->submitSDKUsage({}, kTestKey);
    client->submitSDKWorkout(finishedDeadlift(DeviceType::watch), "client-1", "device-1");

    const auto requests = backend.requests();
    // Stops the test here if a request is missing, because the indexing below would run past the
    // end.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
    EXPECT_EQ(requests[0].path, "/submitSDKUsage");
    EXPECT_EQ(requests[0].header("X-API-Key"), "usage-key");
    // The body is compared as text, so key order counts: squat was given first, yet deadlift comes
    // first in the output.
    EXPECT_EQ(requests[0].body, R"({"counts":{"deadlift":1,"squat":3}})");
    EXPECT_EQ(requests[1].body, R"({"counts":{}})");

    EXPECT_EQ(requests[2].path, "/submitSDKWorkout");
    EXPECT_EQ(requests[2].header("X-API-Key"), kTestKey);
    const Json body = bodyOf(requests[2]);
    // Four is clientId, deviceId, workout and timestamp. The size check catches an extra field
    // that the lookups below would miss.
    EXPECT_EQ(body.size(), 4u);
    EXPECT_EQ(body["clientId"], "client-1");
    EXPECT_EQ(body["deviceId"], "device-1");
    // Relies on finishedDeadlift building an equal record at each call, as this one is not the
    // object that was sent.
    EXPECT_EQ(body["workout"], Json(finishedDeadlift(DeviceType::watch)));
    // Dates are numbers of seconds since 2001; the timestamp is the time of sending.
    EXPECT_EQ(body["workout"]["startTime"], 700000000.0);
    // Exact equality of two doubles holds only if the clock stands still between the sending and
    // this line.
    EXPECT_EQ(body["timestamp"], Clock::now().timeIntervalSinceReferenceDate());
    EXPECT_EQ(requests[2].body.find('\n'), std::string::npos);
}

TEST_F(BackendClientTest, NoKeyMeansNoRequest) {
    // A separate client is needed, because the fixture has already given its own a key.
    SDKBackendClient fresh(backend.baseURL());
    EXPECT_EQ(outcome([&] { fresh.submitSDKWorkout(finishedDeadlift(DeviceType::watch), "c", "d"); }), "notInitialized");
    EXPECT_TRUE(backend.requests().empty());
}

TEST_F(BackendClientTest, AKeyThatIsNoHeaderValueIsRefusedBeforeAnythingIsSent) {
    // The key with a NUL needs its explicit length of 4, or the string would end after "kq". The
    // tab is refused here although URLSession lets a tab through in a header value: the rule for
    // keys is the stricter one.
    const std::string keys[] = {"kq\r\nX-Injected: yes", "kq\nX-Injected: yes", "kq\rX", std::string("kq\0X", 4),
                                "kq\tX", "kq\x7fX", "kq\x1bX"};
    // The uploader shares the fixture's client, so the key set in each round applies to its
    // signature request as well.
    auto uploader = std::make_shared<RawSetUploader>(client);
    const Bytes payload = MotionUploadGzip::gzip(std::string_view("timestamp,pitch\n0,1\n"));
    for (const auto& key : keys) {
        SCOPED_TRACE(::testing::PrintToString(key));
        client->setApiKey(key);
        std::vector<std::string> texts;
        // The first call gets the bad key as an argument, the other two find it stored in the
        // client, so both ways in are covered.
        const std::function<void()> calls[] = {
            [&] { client->submitSDKUsage({{"squat", 1}}, key); },
            [&] { client->submitSDKWorkout(finishedDeadlift(), "c", "d"); },
            [&] { uploader->requestUploadSignature(PendingUpload{}, payload); },
        };
        for (const auto& call : calls) {
            try {
                call();
                ADD_FAILURE() << "sent";
            } catch (const MalformedAPIKeyError& e) {
                texts.push_back(e.what());
            }
        }
        // The message must say what is wrong without quoting the key. All the keys begin with
        // "kq", so searching for those two letters is enough.
        for (const auto& text : texts) {
            EXPECT_NE(text.find("not a valid header value"), std::string::npos) << text;
            EXPECT_EQ(text.find("kq"), std::string::npos) << text;
        }
    }
    EXPECT_TRUE(backend.requests().empty());
}

TEST_F(BackendClientTest, TransportFailuresArriveUnchanged) {
    // Starts from the client's defaults and shortens just the timeout, so that the held answer
    // runs into it after 0.2 seconds.
    URLSessionConfiguration quick = SDKBackendClient::defaultSessionConfiguration();
    quick.timeoutIntervalForRequest = 0.2;
    SDKBackendClient impatient(backend.baseURL(), std::make_shared<URLSession>(quick));
    impatient.setApiKey(kTestKey);
    backend.script("submitSDKWorkout", Answer::held());
    EXPECT_EQ(outcome([&] { impatient.submitSDKWorkout(finishedDeadlift(DeviceType::watch), "c", "d"); }),
              "URLError " + std::to_string(static_cast<int>(URLError::Code::timedOut)));
    backend.releaseHeld();

    // A whole body would be ignored whatever it holds, but one that breaks off is still reported
    // as a lost connection and not as success.
    backend.script("submitSDKUsage", Answer::truncated(R"({"ok":true})", 3));
    EXPECT_EQ(outcome([&] { client->submitSDKUsage({{"squat", 1}}, kTestKey); }),
              "URLError " + std::to_string(static_cast<int>(URLError::Code::networkConnectionLost)));

    LoopbackBackend gone;
    // The address is read while the second server is still up; stopping it afterwards leaves a
    // port where nobody answers.
    SDKBackendClient refused(gone.baseURL());
    gone.stop();
    EXPECT_EQ(outcome([&] { refused.submitSDKUsage({{"squat", 1}}, kTestKey); }),
              "URLError " + std::to_string(static_cast<int>(URLError::Code::cannotConnectToHost)));
}

TEST_F(BackendClientTest, TheKeyOnlyGoesOverHttpsOrToThisMachine) {
    // Plain http is accepted for loopback hosts alone, so the private network address is refused.
    // The ftp row shows that a loopback host does not make up for a wrong scheme. For the allowed
    // rows just the predicate is checked and nothing is sent.
    const struct {
        std::string url;
        bool allowed;
    } cases[] = {
        {"https://backend.orvex.invalid", true},
        {"https://api.example.com/v2", true},
        {backend.baseURL(), true},
        {"http://localhost:9", true},
        {"http://[::1]:9", true},
        {"http://api.example.com", false},
        {"http://192.168.1.10:8080", false},
        {"ftp://127.0.0.1", false},
        {"backend.orvex.invalid", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        SDKBackendClient candidate(c.url);
        EXPECT_EQ(candidate.isBaseURLAllowed(), c.allowed);
        if (!c.allowed) {
            candidate.setApiKey(kTestKey);
            try {
                candidate.submitSDKWorkout(finishedDeadlift(DeviceType::watch), "c", "d");
                ADD_FAILURE() << "sent";
            } catch (const URLError& e) {
                EXPECT_NE(std::string(e.what()).find("backend URL"), std::string::npos) << e.what();
                EXPECT_EQ(std::string(e.what()).find(kTestKey), std::string::npos);
            }
        }
    }
    // Both lines hold only while no setDefaultBaseURL from another test is still in force.
    EXPECT_EQ(SDKBackendClient::defaultBaseURL(), "https://backend.orvex.invalid");
    EXPECT_EQ(SDKBackendClient::shared()->baseURL(), "https://backend.orvex.invalid");
}

TEST_F(BackendClientTest, TheHostMayReplaceTheBaseURLBeforeFirstUse) {
    SDKBackendClient::setDefaultBaseURL(backend.baseURL());
    auto shared = SDKBackendClient::shared();
    // The shared client took its address when it was first asked for, so this later change must
    // not reach it.
    SDKBackendClient::setDefaultBaseURL("https://late.example");
    EXPECT_EQ(shared->baseURL(), backend.baseURL());
    EXPECT_EQ(shared->session()->configuration().timeoutIntervalForRequest, 30.0);
    EXPECT_TRUE(shared->session()->configuration().waitsForConnectivity);
    // The shared client starts without a key; without the setApiKey below, the submit would end in
    // notInitialized.
    EXPECT_FALSE(shared->apiKey());
    shared->setApiKey(kTestKey);
    shared->submitSDKWorkout(finishedDeadlift(DeviceType::watch), "c", "d");
    EXPECT_EQ(backend.requests("submitSDKWorkout").size(), 1u);
}

TEST(BackendRecords, DecodeStrictlyAndLeaveAbsentOptionalsOut) {
    ClientInfo bare{"c-1", "Gym", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(json::dump(Json(bare)), R"({"clientId":"c-1","name":"Gym"})");
    const auto full = json::parse(
        R"({"clientId":"c","name":"n","dataCollectionEnabled":true,"airpodsModels":{"pro":["A2084"],"max":[],"inEar":["A"]}})");
    const auto info = full.get<ClientInfo>();
    EXPECT_EQ(info.dataCollectionEnabled, true);
    // On an optional this checks that there is no value at all, which is different from a stored
    // false.
    EXPECT_FALSE(info.feedbackSheetEnabled);
    EXPECT_EQ(info.airpodsModels->pro, std::vector<std::string>{"A2084"});
    EXPECT_EQ(Json(info).get<ClientInfo>(), info);

    // In turn: clientId is missing, airpodsModels lacks inEar, the upload answer lacks
    // requiredHeaders, and an array stands where an object belongs.
    for (const char* bad : {R"({"name":"n"})", R"({"clientId":"c","name":"n","airpodsModels":{"pro":[],"max":[]}})",
                            R"({"uploadURL":"u","objectPath":"o","expiresAt":"e"})", "[]"}) {
        SCOPED_TRACE(bad);
        const auto j = json::parse(bad);
        // The text itself picks the record type to decode; contains() is simply false for the
        // array, which therefore goes to ClientInfo.
        if (j.contains("uploadURL")) {
            EXPECT_THROW(j.get<SDKBackendClient::Resp>(), DecodingError);
        } else {
            EXPECT_THROW(j.get<ClientInfo>(), DecodingError);
        }
    }
    const auto resp = json::parse(R"({"uploadURL":"u","objectPath":"o","expiresAt":"e","requiredHeaders":{"A":"b"}})")
                          .get<SDKBackendClient::Resp>();
    EXPECT_EQ(resp.requiredHeaders.at("A"), "b");

    WorkoutSubmission s{"c", "d", finishedDeadlift(DeviceType::watch), Date::fromTimeIntervalSinceReferenceDate(5.0)};
    EXPECT_EQ(Json(s).get<WorkoutSubmission>(), s);
}

TEST(SDKErrors, DescribeTheFailureAndCompareByCase) {
    EXPECT_EQ(SDKError::invalidAPIKey(), SDKError(SDKError::Case::invalidAPIKey));
    EXPECT_NE(SDKError::invalidAPIKey(), SDKError::quotaExceeded());
    EXPECT_NE(std::hash<SDKError>()(SDKError::notInitialized()), std::hash<SDKError>()(SDKError::quotaExceeded()));
    for (const auto& e : {SDKError::invalidAPIKey(), SDKError::notInitialized(), SDKError::quotaExceeded()}) {
        EXPECT_FALSE(e.errorDescription().empty());
        EXPECT_EQ(e.localizedDescription(), e.errorDescription());
    }
    EXPECT_EQ(MotionUploadPermanentError(413).status(), 413);
}
