/*
 * Checks the URL session at the HTTP level against the loopback server, along with the URL and
 * Base64 helpers. Requests come from post(), and failure() turns the URLError of a send into its
 * code for comparison. Several tests also count the requests that the server saw, which tells an
 * error raised before sending from one raised afterwards. The URL and Base64 tests at the end are
 * plain tables without a server.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "BackendTestSupport.hpp"
#include "Platform/Foundation/Base64.hpp"
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/URLSession.hpp"

using namespace orvex;
using namespace orvex::backendtest;
using Answer = LoopbackBackend::Answer;

namespace {

class URLSessionTest : public BackendTest {
protected:
    // Each request carries the key, so the tests can look for it in what the server received and
    // in error texts.
    URLRequest post(const std::string& function, const std::string& body = "{}") const {
        URLRequest r(backend.baseURL() + "/" + function);
        r.httpMethod = "POST";
        r.setValue("application/json", "Content-Type");
        r.setValue(kTestKey, "X-API-Key");
        r.httpBody = body;
        return r;
    }
    // Exceptions other than URLError pass through and fail the test. If nothing is thrown, the
    // failure is recorded before unknown is returned, so even a caller that expects unknown cannot
    // pass by accident.
    static URLError::Code failure(const URLSession& session, const URLRequest& request) {
        try {
            session.send(request);
        } catch (const URLError& e) {
            return e.code();
        }
        ADD_FAILURE() << "no error for " << request.url;
        return URLError::Code::unknown;
    }
};

}  // namespace

TEST_F(URLSessionTest, AnAnswerComesBackWithStatusHeadersAndBodyAndARedirectIsNotFollowed) {
    URLSession session;
    backend.script("submitSDKWorkout", Answer::reply(201, R"({"id":7})"));
    auto result = session.send(post("submitSDKWorkout", R"({"a":1})"));
    EXPECT_EQ(result.response.statusCode, 201);
    // Header lookup ignores case, in the response here and in the recorded request below, where
    // X-API-Key is read as x-api-key.
    EXPECT_EQ(result.response.headers.value("content-type"), "application/json");
    EXPECT_EQ(result.body, R"({"id":7})");
    ASSERT_EQ(backend.requests().size(), 1u);
    EXPECT_EQ(backend.requests()[0].body, R"({"a":1})");
    EXPECT_EQ(backend.requests()[0].header("x-api-key"), kTestKey);

    // The redirect points at a function that would answer 200; it is just an answer here.
    backend.script("submitSDKUsage", Answer::reply(302));
    auto redirected = session.send(post("submitSDKUsage"));
    EXPECT_EQ(redirected.response.statusCode, 302);
    // One request for each of the two sends; a followed redirect would have added a third.
    EXPECT_EQ(backend.requests().size(), 2u);
}

TEST_F(URLSessionTest, TransportFailuresHaveTheirOwnCodes) {
    LoopbackBackend closed;
    // The address has to be taken before the server stops. The port is then closed, which gives a
    // refused connection and not a timeout.
    const std::string refusedURL = closed.baseURL();
    closed.stop();

    URLSessionConfiguration quick;
    quick.timeoutIntervalForRequest = 0.2;
    URLSession shortSession(quick);
    URLSession session;

    backend.script("held", Answer::held());
    EXPECT_EQ(failure(shortSession, post("held")), URLError::Code::timedOut);
    backend.releaseHeld();

    URLRequest refused(refusedURL + "/submitSDKUsage");
    EXPECT_EQ(failure(session, refused), URLError::Code::cannotConnectToHost);

    backend.script("cut", Answer::truncated(R"({"uploadURL":"http://x"})", 5));
    EXPECT_EQ(failure(session, post("cut")), URLError::Code::networkConnectionLost);
    backend.script("closed", Answer::closedConnection());
    EXPECT_EQ(failure(session, post("closed")), URLError::Code::networkConnectionLost);

    // From here on no call may add a recorded request, so the count taken now is compared again
    // after each group.
    const size_t served = backend.requests().size();
    EXPECT_EQ(failure(session, URLRequest("ftp://127.0.0.1/file")), URLError::Code::unsupportedURL);
    EXPECT_EQ(failure(session, URLRequest("not a url")), URLError::Code::badURL);
    // https to a plain-text server fails; nothing falls back to http.
    URLRequest tls("https://127.0.0.1:" + std::to_string(backend.port()) + "/submitSDKUsage");
    EXPECT_EQ(failure(session, tls), URLError::Code::secureConnectionFailed);
    EXPECT_EQ(backend.requests().size(), served);

    // Has to come last for this session: after it, even a request that would otherwise succeed
    // ends as cancelled.
    session.invalidateAndCancel();
    EXPECT_EQ(failure(session, post("submitSDKUsage")), URLError::Code::cancelled);
    EXPECT_EQ(backend.requests().size(), served);
}

TEST_F(URLSessionTest, AHeaderThatWouldBreakItsLineIsRefusedAndNothingIsSent) {
    URLSession session;
    struct Case {
        const char* name;
        std::string field, value;
    };
    const Case cases[] = {
        {"CRLF in a value", "X-API-Key", "kq\r\nX-Injected: yes"},
        {"LF in a value", "X-A", "a\nX-Injected: yes"},
        {"CR in a value", "X-A", "a\rX-Injected: yes"},
        {"NUL in a value", "X-A", std::string("a\0X-Injected", 13)},
        {"space in a name", "X Injected", "1"},
        {"colon in a name", "X-Injected:", "1"},
        {"line break in a name", "X-A\r\nX-Injected", "1"},
        {"empty name", "", "1"},
        {"non-ASCII name", "X-\xc3\xa9", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        URLRequest r = post("submitSDKUsage");
        // This stands outside the try, so setting a bad pair must not throw; the refusal has to
        // come from send(). In the first row the bad value replaces the key that post() had set.
        r.setValue(c.value, c.field);
        try {
            session.send(r);
            ADD_FAILURE() << "sent";
        } catch (const URLError& e) {
            // The error text may say that a header is bad but must not repeat its content or the
            // key.
            EXPECT_EQ(std::string(e.what()).find("X-Injected"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find(kTestKey), std::string::npos) << e.what();
        }
    }
    URLRequest method = post("submitSDKUsage");
    // The method goes into the request line, where a line break would begin a new header just as
    // it would in a value.
    method.httpMethod = "PUT /x HTTP/1.1\r\nX-Injected: yes\r\n";
    EXPECT_EQ(failure(session, method), URLError::Code::unknown);
    EXPECT_TRUE(backend.requests().empty());

    // Tab and other bytes are fine inside a value.
    URLRequest fine = post("submitSDKUsage");
    fine.setValue("a\tb \xc3\xa9", "X-Fine");
    EXPECT_EQ(session.send(fine).response.statusCode, 200);
    ASSERT_EQ(backend.requests().size(), 1u);
    EXPECT_EQ(backend.requests()[0].header("X-Fine"), "a\tb \xc3\xa9");
}

TEST_F(URLSessionTest, CancellingFailsARequestUnderWay) {
    auto session = std::make_shared<URLSession>();
    backend.script("held", Answer::held());
    // Cancels from the server's side of the exchange, when the request has already arrived. As the
    // answer is held, cancelling is what ends the wait.
    backend.onRequest([session](const LoopbackBackend::Request&) { session->invalidateAndCancel(); });
    EXPECT_EQ(failure(*session, post("held")), URLError::Code::cancelled);
    backend.releaseHeld();
}

TEST_F(URLSessionTest, OneSessionServesManyThreadsAtOnce) {
    auto session = URLSession::shared();
    std::vector<std::thread> threads;
    // Four at once: the server's listen backlog is small.
    std::vector<int64_t> statuses(4, 0);
    for (size_t i = 0; i < statuses.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, i] { statuses[i] = session->send(post("submitSDKUsage", std::to_string(i))).response.statusCode; });
    }
    // The statuses may be read only after every thread has been joined.
    for (auto& t : threads) t.join();
    EXPECT_EQ(statuses, std::vector<int64_t>(4, 200));
    EXPECT_EQ(backend.requests("submitSDKUsage").size(), 4u);
}

TEST(URLText, LoopbackHostsAndPathComponents) {
    const struct {
        const char* text;
        bool loopback;
    } cases[] = {
        {"http://127.0.0.1:8080", true},   {"http://127.3.4.5/", true},  {"http://localhost:1/x", true},
        {"http://[::1]:9/", true},         {"http://128.0.0.1/", false}, {"http://127.0.0.1.evil.com/", false},
        {"http://localhost.evil.com/", false}, {"https://10.0.0.1/", false},
    };
    for (const auto& c : cases) {
        auto url = URL::string(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->isLoopback(), c.loopback) << c.text;
    }
    EXPECT_FALSE(URL::string("relative/path"));
    EXPECT_EQ(URL::string("https://a.example")->appendingPathComponent("submitSDKUsage").absoluteString(),
              "https://a.example/submitSDKUsage");
    // The base already ends in a slash, and the result must still have just one before the new
    // component.
    EXPECT_EQ(URL::string("https://a.example/api/v1/")->appendingPathComponent("f").absoluteString(),
              "https://a.example/api/v1/f");
}

TEST(Base64, StandardAlphabetWithPaddingOnOneLine) {
    // One byte over a multiple of three gives two padding signs, two bytes give one, and three
    // give none. The last row yields slashes, which the URL-safe alphabet would replace.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64Encoded(in), out);
    const auto longer = base64Encoded(std::string(100, 'a'));
    // 100 bytes make 34 groups of three, the last one incomplete, and 34 times 4 is 136. That is
    // longer than the 76 characters at which MIME encoders break lines.
    EXPECT_EQ(longer.size(), 136u);
    EXPECT_EQ(longer.find('\n'), std::string::npos);
}
