#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexCore/DataCollection/BackendRecords.hpp"
#include "OrvexCore/DataCollection/SDKError.hpp"
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/URLSession.hpp"
#include "Platform/Runtime/Lock.hpp"

namespace orvex {

// The kit's one door to the backend: a set of HTTP functions under one base URL
// (base URL + "/" + function name), each called with a JSON POST carrying "X-API-Key".
//
// The base URL must be https, or http to a loopback address: the key never crosses a network
// in clear text. With any other base URL every request fails with a URLError before anything
// is sent. Requests block their caller until the answer is in, so callers run them on a queue
// of their own, never on the main queue. The client logs nothing and never retries: every
// failure is thrown to its caller.
class SDKBackendClient {
public:
    // The answer to "getSDKMotionUploadURL"; all four keys are required.
    struct Resp {
        std::string uploadURL;
        std::string objectPath;
        std::string expiresAt;  // ISO 8601
        std::map<std::string, std::string> requiredHeaders;

        bool operator==(const Resp&) const = default;
    };

    static std::shared_ptr<SDKBackendClient> shared();

    // The base URL the shared client is created with: the build's ORVEX_BACKEND_URL unless a
    // host replaced it. A replacement made after the shared client exists is not seen by it.
    static std::string defaultBaseURL();
    static void setDefaultBaseURL(std::string url);

    // 30-second request time-out and waitsForConnectivity (see URLSessionConfiguration).
    static URLSessionConfiguration defaultSessionConfiguration();

    explicit SDKBackendClient(const std::string& baseURL = defaultBaseURL(),
                              std::shared_ptr<URLSession> session = nullptr);
    virtual ~SDKBackendClient() = default;

    // The base URL as given, and whether it may carry the key.
    const std::string& baseURL() const { return baseURLText_; }
    bool isBaseURLAllowed() const { return baseURL_.has_value(); }
    const std::shared_ptr<URLSession>& session() const { return session_; }

    std::optional<std::string> apiKey() const;
    void setApiKey(std::string key);

    // POST {"counts": counts} to "submitSDKUsage" with the given key.
    virtual void submitSDKUsage(const std::map<std::string, int64_t>& counts, const std::string& apiKey);
    // POST a WorkoutSubmission (timestamp now) to "submitSDKWorkout" with the client's key;
    // throws SDKError::notInitialized, sending nothing, while no key is set.
    virtual void submitSDKWorkout(const WorkoutResult& result, const std::string& clientId, const std::string& deviceId);

    // A request to `functionName` by the conventions every backend call follows (POST, JSON,
    // 60-second time-out, the key in "X-API-Key"). Throws URLError when the base URL is refused
    // and MalformedAPIKeyError when the key holds a control character.
    URLRequest makeRequest(const std::string& functionName, const std::string& apiKey) const;

private:
    // Sends and maps the status of a report: 2xx succeeds, 401/403 invalidAPIKey, 429
    // quotaExceeded, anything else badServerResponse. Transport errors pass unchanged.
    void sendReport(const URLRequest& request) const;

    std::string baseURLText_;
    std::optional<URL> baseURL_;
    std::string refusal_;
    std::shared_ptr<URLSession> session_;
    mutable Lock keyLock_;
    std::optional<std::string> apiKey_;
};

void to_json(Json& j, const SDKBackendClient::Resp& value);
void from_json(const Json& j, SDKBackendClient::Resp& value);

}  // namespace orvex
