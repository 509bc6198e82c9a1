#include "OrvexCore/DataCollection/RawSetUploader.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "OrvexCore/Core/OrvexLogger.hpp"
#include "OrvexCore/DataCollection/MotionUploadGzip.hpp"
#include "Platform/Foundation/ErrorDescription.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Foundation/GzipMember.hpp"
#include "Platform/Foundation/ISO8601.hpp"
#include "Platform/Foundation/MD5.hpp"
#include "Platform/Foundation/URLSession.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/SharedInstances.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

namespace {

// RFC 9110 token characters.
bool isHTTPToken(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        const bool ok = std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
        if (!ok || c >= 0x80) return false;
    }
    return true;
}

struct EnqueueFailure : std::exception {
    explicit EnqueueFailure(std::string d) : description(std::move(d)) {}
    const char* what() const noexcept override { return description.c_str(); }
    std::string description;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Labels and descriptions

std::string UserVerdict::token() const {
    struct Visitor {
        std::string operator()(const Actual&) const { return "actual"; }
        std::string operator()(const Ok&) const { return "ok"; }
        std::string operator()(const Wrong&) const { return "wrong"; }
        std::string operator()(const Skip&) const { return "skip"; }
    };
    return std::visit(Visitor{}, value);
}

int64_t UserVerdict::userActualReps() const {
    if (const auto* a = std::get_if<Actual>(&value)) return a->reps;
    return 0;
}

PendingUpload PendingUpload::make(const RawSetLabels& labels, const std::string& deviceId, std::string payloadFile,
                                  Date createdAt) {
    PendingUpload p;
    p.workoutUUID = labels.workoutUUID;
    p.exercise = labels.exercise;
    p.device = labels.device;
    p.setIndex = labels.setIndex;
    p.reps = labels.reps;
    p.schemaVersion = labels.schemaVersion;
    p.deviceId = deviceId;
    p.payloadFile = std::move(payloadFile);
    p.createdAt = createdAt;
    p.userVerdict = labels.userVerdict.token();
    p.userActualReps = labels.userVerdict.userActualReps();
    p.restVerdictToken = labels.restVerdictToken;
    p.restExtraReps = labels.restExtraReps;
    p.setEndedEarly = labels.setEndedEarly;
    p.sdkVersion = labels.sdkVersion;
    return p;
}

void to_json(Json& j, const PendingUpload& value) {
    j = Json::object();
    j["workoutUUID"] = value.workoutUUID;
    j["exercise"] = value.exercise;
    j["device"] = value.device;
    j["setIndex"] = value.setIndex;
    j["reps"] = value.reps;
    j["schemaVersion"] = value.schemaVersion;
    j["deviceId"] = value.deviceId;
    j["payloadFile"] = value.payloadFile;
    j["createdAt"] = json::encodeDate(value.createdAt);
    j["userVerdict"] = value.userVerdict;
    j["userActualReps"] = value.userActualReps;
    j["restVerdictToken"] = value.restVerdictToken;
    j["restExtraReps"] = value.restExtraReps;
    json::putOptional(j, "setEndedEarly", value.setEndedEarly);
    json::putOptional(j, "sdkVersion", value.sdkVersion);
}

void from_json(const Json& j, PendingUpload& value) {
    json::requireObject(j);
    value.workoutUUID = json::requireString(j, "workoutUUID");
    value.exercise = json::requireString(j, "exercise");
    value.device = json::requireString(j, "device");
    value.setIndex = json::requireInt(j, "setIndex");
    value.reps = json::requireInt(j, "reps");
    value.schemaVersion = json::requireInt(j, "schemaVersion");
    value.deviceId = json::requireString(j, "deviceId");
    value.payloadFile = json::requireString(j, "payloadFile");
    value.createdAt = json::requireDate(j, "createdAt");
    value.userVerdict = json::requireString(j, "userVerdict");
    value.userActualReps = json::requireInt(j, "userActualReps");
    value.restVerdictToken = json::requireString(j, "restVerdictToken");
    value.restExtraReps = json::requireInt(j, "restExtraReps");
    value.setEndedEarly = json::optionalBool(j, "setEndedEarly");
    value.sdkVersion = json::optionalInt(j, "sdkVersion");
    // The payload is looked up in the queue directory and nowhere else.
    const std::string& name = value.payloadFile;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            "The value for key \"payloadFile\" is not a file name: \"" + name + "\"");
    }
}

RawSetUploaderError::RawSetUploaderError(int64_t code)
    : code_(code), description_("PUT failed status=" + std::to_string(code)) {}

// ---------------------------------------------------------------------------------------------
// The uploader

std::shared_ptr<RawSetUploader> RawSetUploader::shared() {
    static SharedInstance<RawSetUploader> instance(
        "RawSetUploader", [] { return std::make_shared<RawSetUploader>(SDKBackendClient::shared()); });
    return instance.get();
}

RawSetUploader::RawSetUploader(std::shared_ptr<SDKBackendClient> backendClient)
    : backendClient_(std::move(backendClient)),
      pendingDir_(Files::documentsDirectory() / "OrvexSDK" / "pendingMotionUploads") {
    (void)Files::createDirectories(pendingDir_);
}

void RawSetUploader::enqueue(const std::string& csv, const RawSetLabels& labels, const std::string& deviceId) {
    queue_.async(weakly(weak_from_this(), [csv, labels, deviceId](RawSetUploader& self) {
        try {
            const Bytes payload = MotionUploadGzip::gzip(std::string_view(csv));
            const std::string stem = makeUUIDString();
            const std::string payloadName = stem + ".csv.gz";
            if (auto failure = Files::writeAtomically(self.pendingDir_ / payloadName, payload)) {
                throw EnqueueFailure(failure->description());
            }
            const PendingUpload pending = PendingUpload::make(labels, deviceId, payloadName, Clock::now());
            const std::string text = json::dump(Json(pending));
            if (auto failure = Files::writeAtomically(self.pendingDir_ / (stem + ".json"), text)) {
                throw EnqueueFailure(failure->description());
            }
        } catch (...) {
            OrvexLogger::error("RawSetUploader enqueue failed: " + localizedDescription(std::current_exception()));
            return;
        }
        if (!self.draining_) self.startDrainOnQueue();
    }));
}

void RawSetUploader::drain() {
    ++drainRequests_;
    queue_.async(weakly(weak_from_this(), [](RawSetUploader& self) {
        if (self.draining_) return;
        self.startDrainOnQueue();
    }));
}

bool RawSetUploader::isDraining() {
    return queue_.sync([this] { return draining_; });
}

void RawSetUploader::startDrainOnQueue() {
    draining_ = true;
    std::weak_ptr<RawSetUploader> weak = weak_from_this();
    drainQueue_.async([weak] {
        if (auto self = weak.lock()) {
            // The flag must come down whatever happens, or no drain would ever start again.
            try {
                self->drainLoop();
            } catch (...) {
                OrvexLogger::error("RawSetUploader drain failed: " + localizedDescription(std::current_exception()));
            }
        }
        if (auto self = weak.lock()) {
            self->queue_.async(weakly(weak, [](RawSetUploader& s) { s.draining_ = false; }));
        }
    });
}

void RawSetUploader::drainLoop() {
    auto listing = Files::listDirectory(pendingDir_);
    if (!listing) {
        OrvexLogger::error("RawSetUploader list failed: " + listing.error().description());
        return;
    }
    std::vector<std::filesystem::path> descriptions;
    for (const auto& entry : listing.value()) {
        if (entry.extension() == ".json") descriptions.push_back(entry);
    }
    std::sort(descriptions.begin(), descriptions.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });

    for (const auto& description : descriptions) {
        try {
            uploadPendingFile(description);
        } catch (const MotionUploadPermanentError& e) {
            OrvexLogger::warning("RawSetUploader dropping file (permanent error " + std::to_string(e.status()) + ")");
            removePendingFiles(description);
        } catch (const UnusablePendingUpload& e) {
            OrvexLogger::warning("RawSetUploader rejecting " + description.filename().string() + ": " + e.what());
            rejectPendingFiles(description);
        } catch (...) {
            OrvexLogger::warning("RawSetUploader upload failed (will retry later): " +
                                 localizedDescription(std::current_exception()));
            return;
        }
    }
}

void RawSetUploader::removePendingFiles(const std::filesystem::path& description) {
    const auto pending = readDescription(description);
    (void)Files::removeFile(description);
    if (pending) (void)Files::removeFile(pendingDir_ / pending->payloadFile);
}

void RawSetUploader::rejectPendingFiles(const std::filesystem::path& description) {
    const std::filesystem::path rejected = rejectedDir();
    (void)Files::createDirectories(rejected);
    // The payload the description names, or else the one its stem names.
    std::string payloadName = description.stem().string() + ".csv.gz";
    if (auto pending = readDescription(description)) payloadName = pending->payloadFile;
    // The payload goes first: a description left behind by a crash is rejected again next time.
    std::error_code ignored;
    if (Files::fileExists(pendingDir_ / payloadName)) {
        std::filesystem::rename(pendingDir_ / payloadName, rejected / payloadName, ignored);
    }
    std::filesystem::rename(description, rejected / description.filename(), ignored);
}

std::optional<PendingUpload> RawSetUploader::readDescription(const std::filesystem::path& description) {
    auto bytes = Files::readFile(description);
    if (!bytes) return std::nullopt;
    try {
        return json::parse(std::string_view(reinterpret_cast<const char*>(bytes.value().data()), bytes.value().size()))
            .get<PendingUpload>();
    } catch (...) {
        return std::nullopt;
    }
}

void RawSetUploader::uploadPendingFile(const std::filesystem::path& description) {
    auto descriptionBytes = Files::readFile(description);
    if (!descriptionBytes) throw UnusablePendingUpload("unreadable: " + descriptionBytes.error().description());
    PendingUpload pending;
    try {
        const auto& b = descriptionBytes.value();
        pending = json::parse(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())).get<PendingUpload>();
    } catch (const std::exception& e) {
        throw UnusablePendingUpload(std::string("not a pending upload: ") + e.what());
    }

    const std::filesystem::path payloadPath = pendingDir_ / pending.payloadFile;
    auto payload = Files::readFile(payloadPath);
    if (!payload) throw UnusablePendingUpload("payload unreadable: " + payload.error().description());
    if (!isWholeGzipMember(payload.value())) throw UnusablePendingUpload("payload is not a whole gzip member");

    const MotionUploadSignature signature = requestUploadSignature(pending, payload.value());
    putPayload(payload.value(), signature);

    // The description goes first: a crash between the two leaves a payload alone, which is never
    // listed, rather than a description without its payload.
    (void)Files::removeFile(description);
    (void)Files::removeFile(payloadPath);
    OrvexLogger::info("Motion CSV uploaded: " + signature.objectPath);
}

MotionUploadSignature RawSetUploader::requestUploadSignature(const PendingUpload& pending, const Bytes& payload) {
    const auto key = backendClient_->apiKey();
    if (!key) throw SDKError::notInitialized();
    URLRequest request = backendClient_->makeRequest("getSDKMotionUploadURL", *key);

    Json body = Json::object();
    body["deviceId"] = pending.deviceId;
    body["workoutUUID"] = pending.workoutUUID;
    body["exercise"] = pending.exercise;
    body["device"] = pending.device;
    body["setIndex"] = pending.setIndex;
    body["reps"] = pending.reps;
    body["contentLength"] = static_cast<int64_t>(payload.size());
    body["contentMD5"] = md5Base64(payload);
    body["schemaVersion"] = pending.schemaVersion;
    body["userVerdict"] = pending.userVerdict;
    body["userActualReps"] = pending.userActualReps;
    body["restVerdict"] = pending.restVerdictToken;
    body["restExtraReps"] = pending.restExtraReps;
    body["setEndedEarly"] = pending.setEndedEarly.value_or(false);
    json::putOptional(body, "sdkVersion", pending.sdkVersion);
    try {
        request.httpBody = body.dump();
    } catch (const Json::exception& e) {
        throw std::invalid_argument(std::string("The request body could not be serialised: ") + e.what());
    }

    const auto result = backendClient_->session()->send(request);
    const int64_t status = result.response.statusCode;
    if (status >= 200 && status <= 299) {
        const auto resp = json::parse(result.body).get<SDKBackendClient::Resp>();
        return makeSignature(resp);
    }
    if (status == 400 || status == 401 || status == 403 || status == 413) throw MotionUploadPermanentError(status);
    if (status == 429) throw SDKError::quotaExceeded();
    throw URLError(URLError::Code::badServerResponse);
}

MotionUploadSignature RawSetUploader::makeSignature(const SDKBackendClient::Resp& resp) const {
    auto url = URL::string(resp.uploadURL);
    if (!url) throw URLError(URLError::Code::badServerResponse);
    // The payload leaves over TLS; plain http only while the backend itself is on loopback http.
    const auto base = URL::string(backendClient_->baseURL());
    const bool loopbackBackend = base && base->scheme() == "http" && base->isLoopback();
    if (url->scheme() != "https" && !(url->scheme() == "http" && loopbackBackend)) {
        throw URLError(URLError::Code::badServerResponse, "the signed upload target must use https");
    }
    for (const auto& [name, value] : resp.requiredHeaders) {
        if (!isHTTPToken(name) || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            throw URLError(URLError::Code::badServerResponse, "the signed upload target lists a malformed header");
        }
    }
    MotionUploadSignature signature{*url, resp.objectPath, Clock::now() + 60.0, resp.requiredHeaders};
    if (auto expires = parseISO8601(resp.expiresAt, true)) {
        signature.expiresAt = *expires;
    } else if (auto whole = parseISO8601(resp.expiresAt, false)) {
        signature.expiresAt = *whole;
    }
    return signature;
}

void RawSetUploader::putPayload(const Bytes& payload, const MotionUploadSignature& signature) {
    URLRequest request(signature.uploadURL.absoluteString());
    request.timeoutInterval = 60.0;
    request.httpMethod = "PUT";
    for (const auto& [name, value] : signature.requiredHeaders) request.setValue(value, name);
    request.httpBody.assign(reinterpret_cast<const char*>(payload.data()), payload.size());
    const auto result = URLSession::shared()->send(request);
    const int64_t status = result.response.statusCode;
    if (status < 200 || status > 299) throw RawSetUploaderError(status);
}

}  // namespace orvex
