/*
 * Runs a small HTTP server on the loopback interface that plays the backend, so a client can be
 * tried against scripted, delayed or broken replies. Each routed request is recorded first; an
 * accepted one is then answered by the script for its function name, or else by a built-in reply.
 * Handlers run on server threads while other threads may call the public methods, so one mutex
 * guards the scripts, records, stored uploads and hooks. Stopping frees held requests before it
 * joins the server thread.
 */
#include "Simulation/LoopbackBackend.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace orvex::testing {

namespace {

// HTTP header names ignore case; unsigned char keeps tolower defined for bytes above 127.
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

void answerWith(httplib::Response& res, const LoopbackBackend::Answer& answer) {
    using Kind = LoopbackBackend::Answer::Kind;
    res.status = answer.status;
    switch (answer.kind) {
        case Kind::reply:
        case Kind::held:
            if (!answer.body.empty()) res.set_content(answer.body, "application/json");
            break;
        case Kind::truncated: {
            // The provider runs after this function has returned, so it shares ownership of a body
            // copy. With 100 bytes and sentBytes 40, the response announces 100, delivers 40, and
            // the false return then ends it.
            auto body = std::make_shared<std::string>(answer.body);
            const std::size_t sent = std::min(answer.sentBytes, answer.body.size());
            res.set_content_provider(body->size(), "application/json",
                                     [body, sent](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset < sent) sink.write(body->data() + offset, sent - offset);
                                         return false;
                                     });
            break;
        }
        case Kind::closedConnection:
            res.set_content_provider(answer.body.size() + 1, "application/json",
                                     [](size_t, size_t, httplib::DataSink&) { return false; });
            break;
    }
}

}  // namespace

struct LoopbackBackend::Server {
    httplib::Server http;
};

std::optional<std::string> LoopbackBackend::Request::header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
        if (sameName(n, name)) return v;
    }
    return std::nullopt;
}

LoopbackBackend::LoopbackBackend(std::string apiKey) : apiKey_(std::move(apiKey)), server_(std::make_unique<Server>()) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        Request r;
        r.method = req.method;
        r.path = req.path;
        r.function = req.path.size() > 1 ? req.path.substr(1) : std::string();
        for (const auto& [n, v] : req.headers) r.headers.emplace_back(n, v);
        r.body = req.body;
        record(r);

        // Uploads are handled before the key check, so they need no API key, and they all use the
        // script named "upload".
        if (r.method == "PUT" && r.function.rfind("upload/", 0) == 0) {
            const Answer answer = scripted("upload").value_or(Answer::reply(200));
            if (answer.kind == Answer::Kind::held) waitForRelease();
            // Only a complete 2xx answer stores the object, so a scripted failure leaves nothing
            // behind.
            if (answer.kind != Answer::Kind::closedConnection && answer.kind != Answer::Kind::truncated &&
                answer.status >= 200 && answer.status <= 299) {
                std::lock_guard<std::mutex> guard(mutex_);
                // substr(7) cuts off "upload/", so upload/3 is stored as motion/3.csv.gz, the
                // objectPath given out with that URL.
                stored_.push_back({"motion/" + r.function.substr(7) + ".csv.gz", r.body});
            }
            answerWith(res, answer);
            return;
        }
        if (r.method != "POST") {
            res.status = 405;
            return;
        }
        // A missing header is nullopt, which differs from any key, so it gets 401 as well.
        if (r.header("X-API-Key") != apiKey_) {
            answerWith(res, Answer::reply(401, R"({"error":"invalid API key"})"));
            return;
        }
        std::optional<Answer> answer = scripted(r.function);
        if (!answer) {
            if (r.function == "submitSDKUsage" || r.function == "submitSDKWorkout") {
                answer = Answer::reply(200, R"({"ok":true})");
            } else if (r.function == "getSDKMotionUploadURL") {
                // Counted under the lock because requests can be handled in parallel; the first id
                // is 1.
                std::size_t n = 0;
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    n = ++uploads_;
                }
                const std::string id = std::to_string(n);
                answer = Answer::reply(200, R"({"uploadURL":")" + baseURL_ + "/upload/" + id +
                                                R"(","objectPath":"motion/)" + id +
                                                R"(.csv.gz","expiresAt":"2100-01-01T00:00:00Z",)"
                                                R"("requiredHeaders":{"Content-Type":"application/gzip"}})");
            } else {
                answer = Answer::reply(404, R"({"error":"no such function"})");
            }
        }
        // The answer is already copied, so a script changed during the wait affects later requests
        // only.
        if (answer->kind == Answer::Kind::held) waitForRelease();
        answerWith(res, *answer);
    };
    server_->http.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        AnsweredHook hook;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            hook = answeredHook_;
        }
        if (!hook) return;
        Request r;
        r.method = req.method;
        r.path = req.path;
        r.function = req.path.size() > 1 ? req.path.substr(1) : std::string();
        for (const auto& [n, v] : req.headers) r.headers.emplace_back(n, v);
        r.body = req.body;
        hook(r, res.status);
    });
    server_->http.Post(".*", handle);
    server_->http.Put(".*", handle);
    // Routes and logger are in place before the socket opens, and the base URL is set before the
    // thread starts, so handlers can read it without the lock.
    port_ = server_->http.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("LoopbackBackend: no port on 127.0.0.1");
    baseURL_ = "http://127.0.0.1:" + std::to_string(port_);
    // The socket listens from here on; connections made before the loop runs wait in its backlog.
    thread_ = std::thread([this] {
        server_->http.listen_after_bind();
        // Lets stop() end its wait if the loop finished without being seen running.
        listenDone_ = true;
    });
}

LoopbackBackend::~LoopbackBackend() { stop(); }

void LoopbackBackend::stop() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Set under the mutex so that a handler about to wait cannot miss the wake-up; held
        // handlers must finish before the join can return.
        stopping_ = true;
    }
    released_.notify_all();
    if (thread_.joinable()) {
        // A stop before the accept loop has started would be lost: wait for it to run.
        while (!server_->http.is_running() && !listenDone_.load()) std::this_thread::yield();
        server_->http.stop();
        thread_.join();
    }
}

void LoopbackBackend::record(const Request& request) {
    Hook hook;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        requests_.push_back(request);
        hook = hook_;
    }
    // Called outside the lock, so the hook may use this object, and before the script lookup, so a
    // script it sets already applies to this request.
    if (hook) hook(request);
}

std::optional<LoopbackBackend::Answer> LoopbackBackend::scripted(const std::string& function) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = scripts_.find(function);
    if (it == scripts_.end()) return std::nullopt;
    return it->second;
}

void LoopbackBackend::waitForRelease() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A release frees only requests already waiting: one that noted generation 3 leaves at 4,
    // while one arriving afterwards waits for the next. Once stopping_ is set, nobody waits.
    const std::size_t generation = releaseGeneration_;
    released_.wait(lock, [&] { return stopping_ || releaseGeneration_ != generation; });
}

void LoopbackBackend::script(const std::string& function, Answer answer) {
    std::lock_guard<std::mutex> guard(mutex_);
    scripts_[function] = std::move(answer);
}

void LoopbackBackend::clearScripts() {
    std::lock_guard<std::mutex> guard(mutex_);
    scripts_.clear();
}

void LoopbackBackend::releaseHeld() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++releaseGeneration_;
    }
    released_.notify_all();
}

void LoopbackBackend::onRequest(Hook hook) {
    std::lock_guard<std::mutex> guard(mutex_);
    hook_ = std::move(hook);
}

std::vector<LoopbackBackend::Request> LoopbackBackend::requests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
}

// Matches the whole path after the slash, so an upload is found as "upload/1", not under its
// script name.
std::vector<LoopbackBackend::Request> LoopbackBackend::requests(const std::string& function) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Request> out;
    for (const auto& r : requests_) {
        if (r.function == function) out.push_back(r);
    }
    return out;
}

void LoopbackBackend::onAnswered(AnsweredHook hook) {
    std::lock_guard<std::mutex> guard(mutex_);
    answeredHook_ = std::move(hook);
}

// Returns a copy in the order stored; a second PUT to the same URL adds another entry.
std::vector<LoopbackBackend::StoredObject> LoopbackBackend::storedObjects() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return stored_;
}

}  // namespace orvex::testing
