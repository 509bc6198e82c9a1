/*
 * Builds and sends the backend's JSON POST requests. The constructor settles once whether the base
 * URL may be used; makeRequest() then checks that result and the API key before a request exists,
 * the submit methods add the body, and sendReport() turns the HTTP status into success or an
 * exception. The default base URL is shared by the whole process and the stored API key belongs to
 * one client; each has its own lock.
 */
#include "OrvexCore/DataCollection/SDKBackendClient.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

#ifndef ORVEX_BACKEND_URL
// Holds unless the build defines the macro, and gives way to a URL set through
// setDefaultBaseURL().
#define ORVEX_BACKEND_URL "https://backend.orvex.invalid"
#endif

namespace orvex {

namespace {

struct BaseURLSetting {
    std::mutex mutex;
    std::optional<std::string> replacement;
};

// The setting is allocated once and not deleted, so the pointer held by the registered reset stays
// valid. The reset drops the replacement, which brings the built-in URL back.
BaseURLSetting& baseURLSetting() {
    static BaseURLSetting* setting = [] {
        auto* s = new BaseURLSetting();
        SharedInstances::registerReset("SDKBackendClient.baseURL", [s] {
            std::lock_guard<std::mutex> guard(s->mutex);
            s->replacement.reset();
        });
        return s;
    }();
    return *setting;
}

// Turns the JSON library's exception into std::invalid_argument with the cause in its text.
// Callers serialise before sending, so a body that fails here causes no network traffic.
std::string serialised(const Json& body) {
    try {
        return body.dump();
    } catch (const Json::exception& e) {
        throw std::invalid_argument(std::string("The request body could not be serialised: ") + e.what());
    }
}

// Printable text only: a control character would end or bend the header line it goes into.
bool isUsableAPIKey(const std::string& key) {
    return std::none_of(key.begin(), key.end(), [](char ch) {
        // Where char is signed, a byte of 0x80 or above would be negative and pass for a control
        // character without this cast. An empty key is accepted.
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F;
    });
}

}  // namespace

std::shared_ptr<SDKBackendClient> SDKBackendClient::shared() {
    static SharedInstance<SDKBackendClient> instance("SDKBackendClient",
                                                     [] { return std::make_shared<SDKBackendClient>(); });
    return instance.get();
}

std::string SDKBackendClient::defaultBaseURL() {
    auto& s = baseURLSetting();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.replacement.value_or(ORVEX_BACKEND_URL);
}

// Affects clients constructed afterwards; an existing one keeps the URL it parsed in its
// constructor.
void SDKBackendClient::setDefaultBaseURL(std::string url) {
    auto& s = baseURLSetting();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.replacement = std::move(url);
}

URLSessionConfiguration SDKBackendClient::defaultSessionConfiguration() {
    URLSessionConfiguration c = URLSessionConfiguration::defaultConfiguration();
    c.timeoutIntervalForRequest = 30.0;
    c.waitsForConnectivity = true;
    return c;
}

SDKBackendClient::SDKBackendClient(const std::string& baseURL, std::shared_ptr<URLSession> session)
    : baseURLText_(baseURL),
      session_(session ? std::move(session) : std::make_shared<URLSession>(defaultSessionConfiguration())) {
    // An unusable URL does not throw here. The reason is kept in refusal_ and baseURL_ stays
    // empty, so the failure appears when the first request is made.
    auto url = URL::string(baseURL);
    if (!url) {
        refusal_ = "the backend URL is not an absolute URL: " + baseURL;
    } else if (url->scheme() == "https" || (url->scheme() == "http" && url->isLoopback())) {
        baseURL_ = std::move(url);
    } else {
        refusal_ = "the backend URL must use https, or http to a loopback address: " + baseURL;
    }
}

// Returns a copy taken under the lock, so the caller can go on using it while another thread sets
// a new key.
std::optional<std::string> SDKBackendClient::apiKey() const {
    std::lock_guard<Lock> guard(keyLock_);
    return apiKey_;
}

void SDKBackendClient::setApiKey(std::string key) {
    std::lock_guard<Lock> guard(keyLock_);
    apiKey_ = std::move(key);
}

URLRequest SDKBackendClient::makeRequest(const std::string& functionName, const std::string& apiKey) const {
    if (!baseURL_) throw URLError(URLError::Code::unsupportedURL, refusal_);
    // The key goes into a header unchanged, so it has to be checked before setValue() below.
    if (!isUsableAPIKey(apiKey)) throw MalformedAPIKeyError();
    URLRequest request(baseURL_->appendingPathComponent(functionName).absoluteString());
    request.timeoutInterval = 60.0;
    request.httpMethod = "POST";
    request.setValue("application/json", "Content-Type");
    request.setValue(apiKey, "X-API-Key");
    return request;
}

void SDKBackendClient::sendReport(const URLRequest& request) const {
    const auto result = session_->send(request);
    // 401 and 403 both mean a refused key and 429 a used-up quota; other statuses outside 200 to
    // 299, such as 404 or 500, become badServerResponse.
    const int64_t status = result.response.statusCode;
    if (status >= 200 && status <= 299) return;
    if (status == 401 || status == 403) throw SDKError::invalidAPIKey();
    if (status == 429) throw SDKError::quotaExceeded();
    throw URLError(URLError::Code::badServerResponse);
}

void SDKBackendClient::submitSDKUsage(const std::map<std::string, int64_t>& counts, const std::string& apiKey) {
    URLRequest request = makeRequest("submitSDKUsage", apiKey);
    Json body = Json::object();
    // Created before the loop so that an empty map is still sent as an empty object.
    body["counts"] = Json::object();
    for (const auto& [key, n] : counts) body["counts"][key] = n;
    request.httpBody = serialised(body);
    sendReport(request);
}

void SDKBackendClient::submitSDKWorkout(const WorkoutResult& result, const std::string& clientId,
                                        const std::string& deviceId) {
    // Read once: a key set while this call runs does not change the request. With no key set, the
    // call fails before anything is built.
    const auto key = apiKey();
    if (!key) throw SDKError::notInitialized();
    URLRequest request = makeRequest("submitSDKWorkout", *key);
    const WorkoutSubmission submission{clientId, deviceId, result, Clock::now()};
    request.httpBody = serialised(Json(submission));
    sendReport(request);
}

void to_json(Json& j, const SDKBackendClient::Resp& value) {
    j = Json::object();
    j["uploadURL"] = value.uploadURL;
    j["objectPath"] = value.objectPath;
    j["expiresAt"] = value.expiresAt;
    // Written as an object even when there are no headers, because from_json() requires one.
    j["requiredHeaders"] = Json::object();
    for (const auto& [k, v] : value.requiredHeaders) j["requiredHeaders"][k] = v;
}

// Fields are assigned as they are read, so when a later one throws, value is left partly
// overwritten.
void from_json(const Json& j, SDKBackendClient::Resp& value) {
    json::requireObject(j);
    value.uploadURL = json::requireString(j, "uploadURL");
    value.objectPath = json::requireString(j, "objectPath");
    value.expiresAt = json::requireString(j, "expiresAt");
    const Json& headers = json::requireObject(json::requireKey(j, "requiredHeaders"), "requiredHeaders");
    // Without this, headers from an earlier decode into the same value would remain beside the new
    // ones.
    value.requiredHeaders.clear();
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        value.requiredHeaders[it.key()] = json::asString(it.value(), "requiredHeaders");
    }
}

}  // namespace orvex
