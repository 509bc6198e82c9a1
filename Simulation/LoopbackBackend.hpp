#pragma once

// The backend on 127.0.0.1: a real HTTP server on a port of its own, answering on its own
// threads, so clients under test go through their whole HTTP stack.
//
//     LoopbackBackend backend("test-key");
//     SDKBackendClient client(backend.baseURL());
//     backend.script("submitSDKWorkout", LoopbackBackend::Answer::reply(500));
//     ... backend.requests("submitSDKWorkout") ...
//
// It serves "submitSDKUsage", "submitSDKWorkout" and "getSDKMotionUploadURL" (whose signed
// target is its own "upload/N", taking a PUT that stores the bytes; script "upload" to answer the
// PUTs otherwise). A request whose "X-API-Key" is not the backend's key is answered 401. Every
// request is recorded, refused ones too.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvex::testing {

class LoopbackBackend {
public:
    struct Request {
        std::string method;
        std::string path;      // "/submitSDKWorkout"
        std::string function;  // the path without its leading "/"
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;

        // Compared without regard to case.
        std::optional<std::string> header(const std::string& name) const;
    };

    struct Answer {
        enum class Kind {
            reply,            // status and body
            held,             // status and body once the test calls releaseHeld()
            truncated,        // declares the whole body, sends `sentBytes` of it, closes
            closedConnection  // sends the status line and headers, then closes without a body
        };
        Kind kind = Kind::reply;
        int status = 200;
        std::string body;
        std::size_t sentBytes = 0;

        static Answer reply(int status, std::string body = {}) { return {Kind::reply, status, std::move(body), 0}; }
        static Answer held(int status = 200, std::string body = {}) { return {Kind::held, status, std::move(body), 0}; }
        static Answer truncated(std::string body, std::size_t sent) { return {Kind::truncated, 200, std::move(body), sent}; }
        static Answer closedConnection() { return {Kind::closedConnection, 200, "{}", 0}; }
    };

    using Hook = std::function<void(const Request&)>;

    explicit LoopbackBackend(std::string apiKey = "loopback-test-key");
    ~LoopbackBackend();
    LoopbackBackend(const LoopbackBackend&) = delete;
    LoopbackBackend& operator=(const LoopbackBackend&) = delete;

    // "http://127.0.0.1:PORT".
    const std::string& baseURL() const { return baseURL_; }
    int port() const { return port_; }
    const std::string& apiKey() const { return apiKey_; }

    // How every later call of `function` is answered (after the key check), until replaced.
    void script(const std::string& function, Answer answer);
    void clearScripts();
    // Lets every answer held so far go; answers held later wait for the next call.
    void releaseHeld();
    // Runs on the server's thread for each recorded request, before it is answered.
    void onRequest(Hook hook);
    // Runs on the server's thread once an answer has been written, with the status sent.
    using AnsweredHook = std::function<void(const Request&, int status)>;
    void onAnswered(AnsweredHook hook);

    std::vector<Request> requests() const;
    std::vector<Request> requests(const std::string& function) const;

    // What a PUT to one of its signed targets ("upload/N") stored: only PUTs answered 2xx, in
    // arrival order. `objectPath` is the one that target was signed for ("motion/N.csv.gz").
    struct StoredObject {
        std::string objectPath;
        std::string body;
    };
    std::vector<StoredObject> storedObjects() const;

    // Stops serving; the port refuses connections afterwards. The destructor stops too.
    void stop();

private:
    struct Server;
    void record(const Request& request);
    std::optional<Answer> scripted(const std::string& function) const;
    void waitForRelease();

    std::string apiKey_;
    std::string baseURL_;
    int port_ = 0;
    std::unique_ptr<Server> server_;
    std::thread thread_;
    std::atomic<bool> listenDone_{false};

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::size_t releaseGeneration_ = 0;
    bool stopping_ = false;
    std::vector<Request> requests_;
    std::map<std::string, Answer> scripts_;
    Hook hook_;
    std::size_t uploads_ = 0;
    std::vector<StoredObject> stored_;
    AnsweredHook answeredHook_;
};

}  // namespace orvex::testing
