#pragma once

// A small blocking HTTP client (http and https only). Redirects are never followed: a 3xx is an
// answer like any other. TLS peers and host names are always verified.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex {

// A transport failure, or an answer the caller could not use.
class URLError : public std::exception {
public:
    enum class Code : int {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        notConnectedToInternet = -1009,
        badServerResponse = -1011,
        secureConnectionFailed = -1200,
        serverCertificateUntrusted = -1202,
    };

    explicit URLError(Code code, std::string detail = {});

    Code code() const { return code_; }
    // Extra text of the failure (empty for most): never holds a header value.
    const std::string& detail() const { return detail_; }
    std::string localizedDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Code code_;
    std::string detail_;
    std::string description_;
};

// An RFC 9110 token: what a header name must be.
bool isHTTPToken(std::string_view name);
// A header value that cannot end its line early: no CR, LF or NUL.
bool isSafeHeaderValue(std::string_view value);

// Header names compare without regard to case; the first match wins.
struct HTTPHeaders {
    std::vector<std::pair<std::string, std::string>> fields;

    std::optional<std::string> value(const std::string& name) const;
    // Replaces every field of that name.
    void set(const std::string& name, std::string value);
};

struct URLRequest {
    std::string url;
    std::string httpMethod = "GET";
    HTTPHeaders headers;
    std::string httpBody;
    double timeoutInterval = 60.0;  // seconds

    URLRequest() = default;
    explicit URLRequest(std::string u) : url(std::move(u)) {}
    void setValue(std::string value, const std::string& field) { headers.set(field, std::move(value)); }
};

struct HTTPURLResponse {
    int64_t statusCode = 0;
    HTTPHeaders headers;
    std::string url;
};

struct URLSessionConfiguration {
    // The longest a request may take, from start to last byte.
    double timeoutIntervalForRequest = 60.0;
    // Kept for callers that ask for it; requests made while offline still fail at once.
    bool waitsForConnectivity = false;

    static URLSessionConfiguration defaultConfiguration() { return {}; }
};

// A session's requests are independent: `send` may be called from many threads at once, each
// call blocking its caller until the answer is complete or the request has failed.
class URLSession {
public:
    struct Result {
        HTTPURLResponse response;
        std::string body;
    };

    // The process-wide session with the default configuration.
    static std::shared_ptr<URLSession> shared();

    explicit URLSession(URLSessionConfiguration configuration = URLSessionConfiguration::defaultConfiguration());

    const URLSessionConfiguration& configuration() const { return configuration_; }

    // The time-out is the smaller of the request's and the configuration's. Throws URLError,
    // sending nothing, for a header whose name is not a token or whose value holds CR, LF or NUL.
    Result send(const URLRequest& request) const;

    // Fails the requests under way with `cancelled`, and every later one.
    void invalidateAndCancel();

private:
    URLSessionConfiguration configuration_;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace orvex
