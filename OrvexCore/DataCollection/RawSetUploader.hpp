#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "OrvexCore/DataCollection/BackendRecords.hpp"
#include "OrvexCore/DataCollection/SDKBackendClient.hpp"
#include "Platform/Foundation/Bytes.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Runtime/Date.hpp"
#include "Platform/Runtime/SerialQueue.hpp"

namespace orvex {

// The user's verdict on a set's live count.
struct UserVerdict {
    struct Actual {
        int64_t reps = 0;
        bool operator==(const Actual&) const = default;
    };
    struct Ok { bool operator==(const Ok&) const = default; };
    struct Wrong { bool operator==(const Wrong&) const = default; };
    struct Skip { bool operator==(const Skip&) const = default; };

    std::variant<Actual, Ok, Wrong, Skip> value{Skip{}};

    static UserVerdict actual(int64_t reps) { return UserVerdict{Actual{reps}}; }
    static UserVerdict ok() { return UserVerdict{Ok{}}; }
    static UserVerdict wrong() { return UserVerdict{Wrong{}}; }
    static UserVerdict skip() { return UserVerdict{Skip{}}; }

    // "actual", "ok", "wrong" or "skip".
    std::string token() const;
    // The reps of `actual`, else 0.
    int64_t userActualReps() const;

    bool operator==(const UserVerdict&) const = default;
};

// The labels of one recorded set, as its caller fills them in.
struct RawSetLabels {
    std::string workoutUUID;
    std::string exercise;
    std::string device;  // "apple_watch", "airpods_pro" or "airpods_max"
    int64_t setIndex = 0;
    int64_t reps = 0;
    int64_t schemaVersion = 0;
    UserVerdict userVerdict;
    std::string restVerdictToken;
    int64_t restExtraReps = 0;
    bool setEndedEarly = false;
    int64_t sdkVersion = 0;

    bool operator==(const RawSetLabels&) const = default;
};

// The description stored beside a queued payload. "setEndedEarly" and "sdkVersion" are always
// written but may be missing from older files; every other key is required.
struct PendingUpload {
    std::string workoutUUID;
    std::string exercise;
    std::string device;
    int64_t setIndex = 0;
    int64_t reps = 0;
    int64_t schemaVersion = 0;
    std::string deviceId;
    std::string payloadFile;  // "<UUID>.csv.gz", a bare name inside the queue directory
    Date createdAt;
    std::string userVerdict;  // the verdict's token
    int64_t userActualReps = 0;
    std::string restVerdictToken;
    int64_t restExtraReps = 0;
    std::optional<bool> setEndedEarly;
    std::optional<int64_t> sdkVersion;

    // The description of an enqueue made now.
    static PendingUpload make(const RawSetLabels& labels, const std::string& deviceId, std::string payloadFile,
                              Date createdAt);

    bool operator==(const PendingUpload&) const = default;
};
void to_json(Json& j, const PendingUpload& value);
// Throws DecodingError for a missing required key, a wrong type or a payloadFile that is not a
// bare file name ("", ".", "..", or holding "/").
void from_json(const Json& j, PendingUpload& value);

// A PUT to a signed target answered outside 200...299 (or not over HTTP: -1).
class RawSetUploaderError : public std::exception {
public:
    static constexpr const char* domain = "RawSetUploader";
    explicit RawSetUploaderError(int64_t code);
    int64_t code() const { return code_; }
    // "PUT failed status=<code>".
    const char* what() const noexcept override { return description_.c_str(); }

private:
    int64_t code_;
    std::string description_;
};

// A queued item that can never be uploaded as it stands: its description does not read or
// decode, its labels are unusable (an unknown verdict token, an empty workout id, a set index
// below 1), or its payload is missing or not one whole gzip member. The drain moves it aside
// into "rejected/" rather than stopping at it for good.
class UnusablePendingUpload : public std::exception {
public:
    explicit UnusablePendingUpload(std::string description) : description_(std::move(description)) {}
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

// The persistent queue of recorded sets: each set is a gzip payload "<UUID>.csv.gz" and its
// description "<UUID>.json" in pendingDir(), both written atomically, the payload first. A drain
// uploads the descriptions one after another in file-name order through signed targets, and
// stops at the first passing failure; what the backend refuses for good is deleted, and what can
// never be uploaded is moved into "rejected/". A refused API key (401 or 403) is the client's
// fault, not the set's: it stops the drain with an error line and every file stays.
//
// Every operation may be called from any thread. enqueue() and drain() return at once: their work
// runs on the serial queue "com.orvex.RawSetUploader", which also owns the draining flag. The drain
// itself, whose requests block, runs as one task at a time on a worker queue of its own. Create it
// with std::make_shared: the drain holds the uploader weakly.
class RawSetUploader : public std::enable_shared_from_this<RawSetUploader> {
public:
    static constexpr const char* queueLabel = "com.orvex.RawSetUploader";
    static constexpr const char* drainQueueLabel = "com.orvex.RawSetUploader.drain";
    static constexpr const char* rejectedFolderName = "rejected";

    // Made on first use with SDKBackendClient::shared().
    static std::shared_ptr<RawSetUploader> shared();

    // Creates the queue directory (app data root + "OrvexSDK/pendingMotionUploads"), ignoring any
    // error. Reads nothing and starts no drain.
    explicit RawSetUploader(std::shared_ptr<SDKBackendClient> backendClient);
    virtual ~RawSetUploader() = default;
    RawSetUploader(const RawSetUploader&) = delete;
    RawSetUploader& operator=(const RawSetUploader&) = delete;

    const std::shared_ptr<SDKBackendClient>& backendClient() const { return backendClient_; }
    const std::filesystem::path& pendingDir() const { return pendingDir_; }
    std::filesystem::path rejectedDir() const { return pendingDir_ / rejectedFolderName; }

    // Gzips the CSV, stores payload and description, and starts a drain unless one runs.
    void enqueue(const std::string& csv, const RawSetLabels& labels, const std::string& deviceId);
    // Starts a drain unless one runs (then the request is dropped).
    virtual void drain();

    // Whether a drain is running, as the uploader's queue sees it (waits for its queued work).
    bool isDraining();
    // How often drain() has been called, accepted or dropped.
    std::size_t drainRequests() const { return drainRequests_.load(); }

    // Puts the queue in order before a drain; runs on the uploader's queue, where no enqueue is
    // half-way. A description whose write was cut short but whose temporary file is whole (it
    // decodes and names a payload that is there) is completed; every other temporary file left
    // by an interrupted write is removed; a payload that no description names is moved into
    // "rejected/" (unless this process uploaded it and only its removal failed).
    void mendQueue();
    // The drain's body: uploads what is listed now, in file-name order. Blocks; it runs on the
    // drain queue. A file that cannot be removed or moved aside stops it with an error line.
    void drainLoop();
    // Removes the description, then its payload when the description still decoded. A file
    // already gone is no failure.
    FileStatus removePendingFiles(const std::filesystem::path& description);
    // Moves whatever files the description and its payload have into "rejected/".
    FileStatus rejectPendingFiles(const std::filesystem::path& description);

    // One queued set: reads it, asks for a signed target, PUTs the payload and removes both files.
    // A set this process has uploaded is not sent again: the next drain first retries the
    // removal of its files, and stops while one stays.
    // Throws MotionUploadPermanentError, UnusablePendingUpload, or a passing failure.
    void uploadPendingFile(const std::filesystem::path& description);
    MotionUploadSignature requestUploadSignature(const PendingUpload& pending, const Bytes& payload);
    void putPayload(const Bytes& payload, const MotionUploadSignature& signature);

private:
    void startDrainOnQueue();
    // The description, when it still reads and decodes.
    std::optional<PendingUpload> readDescription(const std::filesystem::path& description);
    FileStatus moveToRejected(const std::string& name);
    // Whether this process uploaded the set of that payload and has not removed all its files.
    bool isUploaded(const std::string& payloadName);
    // Removes the files of a set uploaded by this process; the failure when one stays.
    FileStatus removeUploaded(const std::string& descriptionName, const std::string& payloadName);
    MotionUploadSignature makeSignature(const SDKBackendClient::Resp& resp) const;

    std::shared_ptr<SDKBackendClient> backendClient_;
    std::filesystem::path pendingDir_;
    SerialQueue queue_{queueLabel};
    SerialQueue drainQueue_{drainQueueLabel};
    bool draining_ = false;  // only on queue_
    std::atomic<std::size_t> drainRequests_{0};
    // Sets uploaded by this process whose files are not all removed yet: description name to
    // payload name.
    std::mutex uploadedMutex_;
    std::map<std::string, std::string> uploaded_;
};

}  // namespace orvex
