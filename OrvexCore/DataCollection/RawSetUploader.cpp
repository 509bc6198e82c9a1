#include "OrvexCore/DataCollection/RawSetUploader.hpp"

#include <utility>

#include "OrvexCore/Core/OrvexLogger.hpp"
#include "OrvexCore/DataCollection/MotionUploadGzip.hpp"
#include "Platform/Foundation/ErrorDescription.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/SharedInstances.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

namespace {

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
        if (auto self = weak.lock()) self->drainLoop();
        if (auto self = weak.lock()) {
            self->queue_.async(weakly(weak, [](RawSetUploader& s) { s.draining_ = false; }));
        }
    });
}

void RawSetUploader::drainLoop() {}

void RawSetUploader::removePendingFiles(const std::filesystem::path&) {}

void RawSetUploader::rejectPendingFiles(const std::filesystem::path&) {}

void RawSetUploader::uploadPendingFile(const std::filesystem::path&) {}

MotionUploadSignature RawSetUploader::requestUploadSignature(const PendingUpload&, const Bytes&) {
    throw SDKError::notInitialized();
}

void RawSetUploader::putPayload(const Bytes&, const MotionUploadSignature&) {}

}  // namespace orvex
