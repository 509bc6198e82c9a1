/*
 * Keeps finished sets on disk until they are uploaded. enqueue() writes a gzip payload and then a
 * JSON description under one random stem, and starts a drain unless one is running. A drain first
 * mends the folder on queue_, then runs drainLoop() on drainQueue_, where a usable description
 * leads to a signature request and a PUT. Outcomes travel as exceptions: drainLoop() decides by
 * their type whether a set is deleted, moved to the rejected folder or left for later. draining_
 * is used only in work on queue_, while uploaded_ is reached from both queues and is guarded by
 * uploadedMutex_.
 */
#include "OrvexCore/DataCollection/RawSetUploader.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"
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

// File operations return their failure instead of throwing it. Wrapping the text in this type lets
// the one catch in enqueue() log them together with compression and JSON errors.
struct EnqueueFailure : std::exception {
    explicit EnqueueFailure(std::string d) : description(std::move(d)) {}
    const char* what() const noexcept override { return description.c_str(); }
    std::string description;
};

// A file of an uploaded or refused set that stays: the drain says so and stops there, so that
// nothing is sent twice while the folder refuses changes.
struct RemovalFailure : std::exception {
    // The description is built from the member, not from the parameter, which has been moved from
    // by then. This relies on error being declared before description.
    explicit RemovalFailure(FileError e) : error(std::move(e)), description(error.description()) {}
    const char* what() const noexcept override { return description.c_str(); }
    FileError error;
    std::string description;
};

// Says a file that stays (`what` failed on it); whether one did.
bool saidFailure(const FileStatus& failed, const char* what = "remove") {
    if (failed) OrvexLogger::error(std::string("RawSetUploader ") + what + " failed: " + failed->description());
    return failed.has_value();
}

// A refused or malformed key is no fault of the set: it waits, loudly, until the key is right.
bool isKeyFault(const std::exception_ptr& error) {
    // An exception_ptr does not reveal its type, so it is thrown again just to be sorted by the
    // handlers. The answer changes only the log level in drainLoop(); the drain stops in either
    // case.
    try {
        std::rethrow_exception(error);
    } catch (const MalformedAPIKeyError&) {
        return true;
    } catch (const SDKError& e) {
        return e.value() == SDKError::Case::invalidAPIKey;
    } catch (...) {
        return false;
    }
}

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A file already gone counts as removed.
FileStatus removeIfThere(const std::filesystem::path& file) {
    auto failed = Files::removeFile(file);
    if (failed && failed->code == ENOENT) return std::nullopt;
    return failed;
}

// The temporary file of an atomic write is ".<target>.XXXXXX.tmp"; the target's name, or "".
std::string targetOfTemporary(const std::string& name) {
    constexpr std::size_t suffix = std::char_traits<char>::length(".XXXXXX.tmp");
    // For ".a.json.Ab12Cd.tmp", 18 characters long, the leading dot and the 11 of the suffix go,
    // which leaves the 6 of "a.json". A name too short to hold a target gives "".
    if (name.size() <= 1 + suffix || name[0] != '.' || !endsWith(name, ".tmp")) return {};
    return name.substr(1, name.size() - 1 - suffix);
}

// Throws what parsing or decoding throws.
PendingUpload parseDescription(const Bytes& bytes) {
    return json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())).get<PendingUpload>();
}

std::optional<PendingUpload> decodeDescription(const Bytes& bytes) {
    // For callers that need only a yes or no. uploadPendingFile() calls parseDescription() itself,
    // because it logs the reason.
    try {
        return parseDescription(bytes);
    } catch (...) {
        return std::nullopt;
    }
}

bool isRestVerdictToken(const std::string& token) {
    if (token == "quiet" || token == "mixed" || token == "none") return true;
    // The min keeps substr from throwing on tokens shorter than five characters. "extra3" leaves
    // "3" and passes; "extra" leaves nothing and fails.
    const std::string_view digits = std::string_view(token).substr(std::min<std::size_t>(token.size(), 5));
    return token.rfind("extra", 0) == 0 && !digits.empty() &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Why the labels of a decoded description cannot be uploaded, or nothing.
std::optional<std::string> labelProblem(const PendingUpload& p) {
    // These must match the strings UserVerdict::token() returns. A verdict added there but not
    // here would send its sets to the rejected folder.
    static const std::set<std::string> verdicts = {"actual", "ok", "wrong", "skip"};
    if (p.workoutUUID.empty()) return "the workout id is empty";
    if (p.setIndex < 1) return "the set index " + std::to_string(p.setIndex) + " is below 1";
    if (!verdicts.count(p.userVerdict)) return "unknown user verdict " + json::dump(Json(p.userVerdict));
    if (!isRestVerdictToken(p.restVerdictToken)) return "unknown rest verdict " + json::dump(Json(p.restVerdictToken));
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Labels and descriptions

std::string UserVerdict::token() const {
    // There is one overload for each alternative and no catch-all, so a new alternative does not
    // compile until it has a token.
    struct Visitor {
        std::string operator()(const Actual&) const { return "actual"; }
        std::string operator()(const Ok&) const { return "ok"; }
        std::string operator()(const Wrong&) const { return "wrong"; }
        std::string operator()(const Skip&) const { return "skip"; }
    };
    return std::visit(Visitor{}, value);
}

int64_t UserVerdict::userActualReps() const {
    // Only Actual carries a count. The 0 of the other verdicts is a filler, and the token tells it
    // apart from an Actual of 0.
    if (const auto* a = std::get_if<Actual>(&value)) return a->reps;
    return 0;
}

PendingUpload PendingUpload::make(const RawSetLabels& labels, const std::string& deviceId, std::string payloadFile,
                                  Date createdAt) {
    // Flattens the labels into plain fields for the JSON file. The verdict splits into two: Actual
    // with 8 reps becomes "actual" and 8, Ok becomes "ok" and 0.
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
    // The keys must match those from_json reads, since the file written here is the only record of
    // the labels when the set is uploaded, perhaps by a later run of the app.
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
    // These two are read as optional, unlike the fields above, so a description without them can
    // still be uploaded.
    value.setEndedEarly = json::optionalBool(j, "setEndedEarly");
    value.sdkVersion = json::optionalInt(j, "sdkVersion");
    // The payload is looked up in the queue directory and nowhere else.
    const std::string& name = value.payloadFile;
    // Joining a path with an absolute one drops the left side, and "../x" would climb out of the
    // folder; both contain a slash and are refused here. Because this happens while decoding,
    // every user of a decoded description can join payloadFile to pendingDir_ directly.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            "The value for key \"payloadFile\" is not a file name: \"" + name + "\"");
    }
}

// The text is built once, for example "PUT failed status=503".
RawSetUploaderError::RawSetUploaderError(int64_t code)
    : code_(code), description_("PUT failed status=" + std::to_string(code)) {}

// ---------------------------------------------------------------------------------------------
// The uploader

std::shared_ptr<RawSetUploader> RawSetUploader::shared() {
    static SharedInstance<RawSetUploader> instance(
        "RawSetUploader", [] { return std::make_shared<RawSetUploader>(SDKBackendClient::shared()); });
    return instance.get();
}

// A failure to make the folder is ignored here because enqueue() tries again before each write and
// reports it then.
RawSetUploader::RawSetUploader(std::shared_ptr<SDKBackendClient> backendClient)
    : backendClient_(std::move(backendClient)),
      pendingDir_(Files::documentsDirectory() / "OrvexSDK" / "pendingMotionUploads") {
    (void)Files::createDirectories(pendingDir_);
}

void RawSetUploader::enqueue(const std::string& csv, const RawSetLabels& labels, const std::string& deviceId) {
    // The arguments are captured by copy, as the work may run after the caller's strings are gone.
    // Compression and file writes happen on queue_, not in the caller.
    queue_.async(weakly(weak_from_this(), [csv, labels, deviceId](RawSetUploader& self) {
        try {
            const Bytes payload = MotionUploadGzip::gzip(std::string_view(csv));
            // The folder may have gone, or never been made: its own failure names the real cause.
            if (auto failure = Files::createDirectories(self.pendingDir_)) throw EnqueueFailure(failure->description());
            // Payload and description share this stem, so the payload can be found from the
            // description's file name even when its content does not decode.
            const std::string stem = makeUUIDString();
            const std::string payloadName = stem + ".csv.gz";
            if (auto failure = Files::writeAtomically(self.pendingDir_ / payloadName, payload)) {
                throw EnqueueFailure(failure->description());
            }
            const PendingUpload pending = PendingUpload::make(labels, deviceId, payloadName, Clock::now());
            const std::string text = json::dump(Json(pending));
            // The description is written last because it is what makes a set visible to
            // drainLoop(). Written first, it could be found without its payload after an
            // interruption, and the set would be rejected.
            if (auto failure = Files::writeAtomically(self.pendingDir_ / (stem + ".json"), text)) {
                throw EnqueueFailure(failure->description());
            }
        } catch (...) {
            // A set that fails here is logged and not tried again; the caller is not told.
            OrvexLogger::error("RawSetUploader enqueue failed: " + localizedDescription(std::current_exception()));
            return;
        }
        // While a drain runs, no second one is started or noted. That drain lists the folder once,
        // so a set written after the listing waits for a later drain.
        if (!self.draining_) self.startDrainOnQueue();
    }));
}

void RawSetUploader::drain() {
    ++drainRequests_;
    queue_.async(weakly(weak_from_this(), [](RawSetUploader& self) {
        // The check and the setting of the flag in startDrainOnQueue() happen within the same work
        // on queue_, so two requests in a row start one drain.
        if (self.draining_) return;
        self.startDrainOnQueue();
    }));
}

bool RawSetUploader::isDraining() {
    // Read on queue_ because the flag has no lock of its own. It stays true until the work that
    // clears it, queued after the loop has ended, has run.
    return queue_.sync([this] { return draining_; });
}

// Must be called from work on queue_ with draining_ false. Mending here, before the loop is handed
// to drainQueue_, keeps it apart from enqueue(), whose half-written files it could otherwise take
// for leftovers, and from the loop itself.
void RawSetUploader::startDrainOnQueue() {
    draining_ = true;
    mendQueue();
    std::weak_ptr<RawSetUploader> weak = weak_from_this();
    drainQueue_.async([weak] {
        // The queued work holds only a weak pointer, so waiting work does not keep the uploader
        // alive; the lock does so while the loop runs.
        if (auto self = weak.lock()) {
            // The flag must come down whatever happens, or no drain would ever start again.
            try {
                self->drainLoop();
            } catch (...) {
                OrvexLogger::error("RawSetUploader drain failed: " + localizedDescription(std::current_exception()));
            }
        }
        // Locked anew because the first strong pointer ended with its block. If the uploader is
        // gone, there is no flag left to clear.
        if (auto self = weak.lock()) {
            self->queue_.async(weakly(weak, [](RawSetUploader& s) { s.draining_ = false; }));
        }
    });
}

void RawSetUploader::drainLoop() {
    // Sets uploaded earlier whose files stayed: only their removal is tried again, and while a
    // file stays nothing more goes up.
    std::map<std::string, std::string> uploaded;
    {
        // Works on a copy because removeUploaded() locks the same mutex and erases from the map;
        // looping over the map itself under the lock would deadlock.
        std::lock_guard<std::mutex> guard(uploadedMutex_);
        uploaded = uploaded_;
    }
    for (const auto& [description, payload] : uploaded) {
        if (saidFailure(removeUploaded(description, payload))) return;
    }
    auto listing = Files::listDirectory(pendingDir_);
    if (!listing) {
        OrvexLogger::error("RawSetUploader list failed: " + listing.error().description());
        return;
    }
    std::vector<std::filesystem::path> descriptions;
    for (const auto& entry : listing.value()) {
        // Temporary files end in .tmp and payloads in .gz, so this picks up descriptions only.
        if (entry.extension() == ".json") descriptions.push_back(entry);
    }
    // Gives a fixed order whatever the listing returns. The names are random UUIDs, so it is not
    // the order in which the sets were recorded.
    std::sort(descriptions.begin(), descriptions.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });

    for (const auto& description : descriptions) {
        try {
            uploadPendingFile(description);
        } catch (const MotionUploadPermanentError& e) {
            OrvexLogger::warning("RawSetUploader dropping file (permanent error " + std::to_string(e.status()) + ")");
            // A permanent refusal concerns this set alone: its files are deleted and the loop goes
            // on with the next one.
            if (saidFailure(removePendingFiles(description))) return;
        } catch (const UnusablePendingUpload& e) {
            OrvexLogger::warning("RawSetUploader rejecting " + description.filename().string() + ": " + e.what());
            // An unusable set is moved rather than deleted, so its files stay available, and the
            // loop goes on.
            if (saidFailure(rejectPendingFiles(description), "move to rejected/")) return;
        } catch (const RemovalFailure& e) {
            saidFailure(e.error);
            return;
        } catch (...) {
            const auto error = std::current_exception();
            const std::string line = "RawSetUploader upload failed (will retry later): " + localizedDescription(error);
            // What is left, such as a network error, a quota or a refused key, would probably hit
            // the next set too. The files stay as they are and the drain ends, so a later one
            // starts again with this set.
            if (isKeyFault(error)) {
                OrvexLogger::error(line);
            } else {
                OrvexLogger::warning(line);
            }
            return;
        }
    }
}

void RawSetUploader::mendQueue() {
    auto listing = Files::listDirectory(pendingDir_);
    if (!listing) return;  // the drain's own listing says so
    std::set<std::string> names;
    // Names are gathered once and kept up to date by hand below, so both passes work on the same
    // picture of the folder.
    for (const auto& entry : listing.value()) names.insert(entry.filename().string());

    // Left by a write that never finished. Only a description can be whole there and still
    // missing; its payload was written before it.
    for (const std::string& name : std::set<std::string>(names)) {
        const std::string target = targetOfTemporary(name);
        if (target.empty()) continue;
        const auto temporary = pendingDir_ / name;
        // A temporary for a payload, or for a description that already exists, has nothing to save
        // and is just removed below.
        if (endsWith(target, ".json") && !names.count(target)) {
            auto bytes = Files::readFile(temporary);
            const auto pending = bytes ? decodeDescription(bytes.value()) : std::nullopt;
            // A half-written description does not decode, and one whose payload is missing could
            // not be uploaded, so neither is completed.
            if (pending && names.count(pending->payloadFile)) {
                if (auto failed = Files::writeAtomically(pendingDir_ / target, bytes.value())) {
                    OrvexLogger::error("RawSetUploader could not complete " + target + ": " + failed->description());
                    // Skips the removal below: the temporary is still the only copy of the
                    // description, and the next mending can try again.
                    continue;
                }
                // Without this the second pass would not see the new description and would move
                // its payload to the rejected folder.
                names.insert(target);
                OrvexLogger::warning("RawSetUploader completed " + target + " from an interrupted write");
            }
        }
        if (!saidFailure(removeIfThere(temporary))) OrvexLogger::info("RawSetUploader removed the temporary file " + name);
    }

    // Payloads that no description names: the payload (stem) of every description, and the one
    // it names when it decodes.
    std::set<std::string> named;
    for (const auto& name : names) {
        const std::filesystem::path path(name);
        if (path.extension() != ".json") continue;
        // "A.json" claims "A.csv.gz" even when it cannot be decoded. The payload then stays until
        // rejectPendingFiles(), which falls back on the same rule, moves both together.
        named.insert(path.stem().string() + ".csv.gz");
        if (auto pending = readDescription(pendingDir_ / name)) named.insert(pending->payloadFile);
    }
    for (const auto& name : names) {
        if (name[0] == '.' || !endsWith(name, ".csv.gz") || named.count(name)) continue;
        // One this process uploaded waits for the drain to retry its removal.
        if (isUploaded(name)) continue;
        OrvexLogger::warning("RawSetUploader moved " + name + " to rejected/: no description names it");
        saidFailure(moveToRejected(name), "move to rejected/");
    }
}

bool RawSetUploader::isUploaded(const std::string& payloadName) {
    // The map is keyed by description name, so finding a payload takes a search through the
    // values. The lock is needed because mendQueue() calls this on queue_, while the drain changes
    // the map on drainQueue_.
    std::lock_guard<std::mutex> guard(uploadedMutex_);
    return std::any_of(uploaded_.begin(), uploaded_.end(), [&](const auto& entry) { return entry.second == payloadName; });
}

FileStatus RawSetUploader::removePendingFiles(const std::filesystem::path& description) {
    // Read before anything is removed, since the payload's name may stand only in the description.
    const auto pending = readDescription(description);
    if (auto failed = removeIfThere(description)) return failed;
    // When the description did not decode, its payload stays and is left to the next mendQueue(),
    // which finds it without a description.
    if (pending) return removeIfThere(pendingDir_ / pending->payloadFile);
    return std::nullopt;
}

FileStatus RawSetUploader::removeUploaded(const std::string& descriptionName, const std::string& payloadName) {
    // The description goes first: a crash between the two leaves a payload alone, which is never
    // listed, rather than a description without its payload.
    if (auto failed = removeIfThere(pendingDir_ / descriptionName)) return failed;
    // A retry after this step failed passes the first removal, because a file already gone counts
    // as removed.
    if (auto failed = removeIfThere(pendingDir_ / payloadName)) return failed;
    std::lock_guard<std::mutex> guard(uploadedMutex_);
    // Forgotten only when both files are gone. Until then the entry makes later drains retry the
    // removal instead of sending the set again.
    uploaded_.erase(descriptionName);
    return std::nullopt;
}

FileStatus RawSetUploader::moveToRejected(const std::string& name) {
    const std::filesystem::path rejected = rejectedDir();
    // Made on demand, so the folder exists only once something has been rejected.
    if (auto failed = Files::createDirectories(rejected)) return failed;
    std::error_code ec;
    // The error_code overload reports a failure through ec instead of throwing, which lets it be
    // returned as a FileStatus like the others.
    std::filesystem::rename(pendingDir_ / name, rejected / name, ec);
    if (ec) return FileError{(pendingDir_ / name).string(), ec.value(), ec.message()};
    return std::nullopt;
}

FileStatus RawSetUploader::rejectPendingFiles(const std::filesystem::path& description) {
    // The payload the description names, or else the one its stem names.
    std::string payloadName = description.stem().string() + ".csv.gz";
    if (auto pending = readDescription(description)) payloadName = pending->payloadFile;
    // The payload goes first: a description left behind by a crash is rejected again next time.
    if (Files::fileExists(pendingDir_ / payloadName)) {
        // A missing payload is passed over and not counted as a failure, as it can be the very
        // reason for the rejection.
        if (auto failed = moveToRejected(payloadName)) return failed;
    }
    // The description goes last because drainLoop() finds the set through it.
    return moveToRejected(description.filename().string());
}

std::optional<PendingUpload> RawSetUploader::readDescription(const std::filesystem::path& description) {
    auto bytes = Files::readFile(description);
    if (!bytes) return std::nullopt;
    return decodeDescription(bytes.value());
}

// Checks all it can locally before the first request. UnusablePendingUpload means the set itself
// is at fault and gets rejected; errors from the two network steps pass through to drainLoop().
void RawSetUploader::uploadPendingFile(const std::filesystem::path& description) {
    const std::string descriptionName = description.filename().string();
    auto descriptionBytes = Files::readFile(description);
    if (!descriptionBytes) throw UnusablePendingUpload("unreadable: " + descriptionBytes.error().description());
    PendingUpload pending;
    try {
        pending = parseDescription(descriptionBytes.value());
    } catch (const std::exception& e) {
        throw UnusablePendingUpload(std::string("not a pending upload: ") + e.what());
    }
    if (auto problem = labelProblem(pending)) throw UnusablePendingUpload("unusable labels: " + *problem);

    const std::filesystem::path payloadPath = pendingDir_ / pending.payloadFile;
    auto payload = Files::readFile(payloadPath);
    if (!payload) throw UnusablePendingUpload("payload unreadable: " + payload.error().description());
    // Checked before the backend is asked, so a cut-off or damaged file costs no request.
    if (!isWholeGzipMember(payload.value())) throw UnusablePendingUpload("payload is not a whole gzip member");

    // The signature is asked for anew on each attempt and not stored, so a retried set does not
    // depend on an old one.
    const MotionUploadSignature signature = requestUploadSignature(pending, payload.value());
    putPayload(payload.value(), signature);
    {
        std::lock_guard<std::mutex> guard(uploadedMutex_);
        // Noted after the PUT succeeded and before removal is tried. If a file then stays, the
        // next drain finds the entry and only removes.
        uploaded_[descriptionName] = pending.payloadFile;
    }
    OrvexLogger::info("Motion CSV uploaded: " + signature.objectPath);
    // Thrown rather than returned so that drainLoop() ends here instead of going on to the next
    // set.
    if (auto failed = removeUploaded(descriptionName, pending.payloadFile)) throw RemovalFailure(std::move(*failed));
}

MotionUploadSignature RawSetUploader::requestUploadSignature(const PendingUpload& pending, const Bytes& payload) {
    const auto key = backendClient_->apiKey();
    // Without a key the set just waits: this lands in the general handler of drainLoop(), which
    // keeps the files.
    if (!key) throw SDKError::notInitialized();
    URLRequest request = backendClient_->makeRequest("getSDKMotionUploadURL", *key);

    Json body = Json::object();
    body["deviceId"] = pending.deviceId;
    body["workoutUUID"] = pending.workoutUUID;
    body["exercise"] = pending.exercise;
    body["device"] = pending.device;
    body["setIndex"] = pending.setIndex;
    body["reps"] = pending.reps;
    // Length and MD5 are those of the gzip bytes, not of the CSV, because putPayload() sends
    // exactly these bytes.
    body["contentLength"] = static_cast<int64_t>(payload.size());
    body["contentMD5"] = md5Base64(payload);
    body["schemaVersion"] = pending.schemaVersion;
    body["userVerdict"] = pending.userVerdict;
    body["userActualReps"] = pending.userActualReps;
    // The request names this field restVerdict, while the file on disk calls it restVerdictToken;
    // the two formats are separate.
    body["restVerdict"] = pending.restVerdictToken;
    body["restExtraReps"] = pending.restExtraReps;
    // The request always carries a value: a description without the field is sent as false.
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
    // A refused key refuses every set alike: they wait for the right one.
    if (status == 401 || status == 403) throw SDKError::invalidAPIKey();
    // These two statuses make drainLoop() delete the set, so a status belongs here only if sending
    // the same set again could not help.
    if (status == 400 || status == 413) throw MotionUploadPermanentError(status);
    // A used-up quota ends the drain but keeps the set, as do all statuses not named here, such as
    // 500.
    if (status == 429) throw SDKError::quotaExceeded();
    throw URLError(URLError::Code::badServerResponse);
}

MotionUploadSignature RawSetUploader::makeSignature(const SDKBackendClient::Resp& resp) const {
    auto url = URL::string(resp.uploadURL);
    if (!url) throw URLError(URLError::Code::badServerResponse);
    // The payload leaves over TLS; plain http only while the backend itself is on loopback http.
    const auto base = URL::string(backendClient_->baseURL());
    // An https backend, or an http one that is not on loopback, leaves this false, and then only
    // https targets pass.
    const bool loopbackBackend = base && base->scheme() == "http" && base->isLoopback();
    if (url->scheme() != "https" && !(url->scheme() == "http" && loopbackBackend)) {
        throw URLError(URLError::Code::badServerResponse, "the signed upload target must use https");
    }
    // These pairs become request headers in putPayload(), so one malformed entry refuses the whole
    // target before anything is sent.
    for (const auto& [name, value] : resp.requiredHeaders) {
        if (!isHTTPToken(name) || !isSafeHeaderValue(value)) {
            throw URLError(URLError::Code::badServerResponse, "the signed upload target lists a malformed header");
        }
    }
    // The expiry starts as the current time plus 60.0 and keeps that value when neither way of
    // parsing the reply's date succeeds.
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
    // Built from pointer and length, since gzip data can contain zero bytes that would end a C
    // string early.
    request.httpBody.assign(reinterpret_cast<const char*>(payload.data()), payload.size());
    const auto result = URLSession::shared()->send(request);
    const int64_t status = result.response.statusCode;
    // Any status outside 200 to 299 counts as a failure, including redirects. Unlike a 400 from
    // the signature request, a 400 here does not delete the set; it waits for a later drain.
    if (status < 200 || status > 299) throw RawSetUploaderError(status);
}

}  // namespace orvex
