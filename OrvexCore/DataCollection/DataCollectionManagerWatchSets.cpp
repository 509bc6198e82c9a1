/*
 * Takes in a set's CSV from the watch and finds its place: a pending set, a held file for a set
 * that hasn't ended on the phone yet, or an orphan upload with labels of its own.
 * deliverWatchSetCSV decodes the bytes without the lock, picks the place under it, and uploads or
 * hands off after letting it go. When a file for a set comes again while the first is still
 * attached or held, the first CSV stays and the newer rest verdict replaces the older.
 */
#include <algorithm>
#include <mutex>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/DataCollection/DataCollectionManager.hpp"

namespace orvex {
namespace {

// The bytes as text when they are well-formed UTF-8: no stray or missing continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<std::string> decodeUTF8(const Bytes& bytes) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const uint8_t b = bytes[i];
        std::size_t length = 0;
        // lo and hi bound just the second byte, which some lead bytes restrict further. Later
        // bytes take the full range 80 to BF.
        uint8_t lo = 0x80;
        uint8_t hi = 0xBF;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            // E0 80 80 would be an overlong form, so the second byte starts at A0.
            if (b == 0xE0) lo = 0xA0;
            // ED A0 80 would be U+D800, the first surrogate, so the second byte ends at 9F.
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            // F0 80 80 80 would be overlong, so the second byte starts at 90.
            if (b == 0xF0) lo = 0x90;
            // F4 90 80 80 would be U+110000, one past the last code point.
            if (b == 0xF4) hi = 0x8F;
        } else {
            // Reached by stray continuation bytes (80 to BF), by C0 and C1, which could only begin
            // overlong forms, and by F5 and above.
            return std::nullopt;
        }
        // Keeps the reads below inside the buffer. Text ending in E2 82 has 2 bytes left where 3
        // are needed, so it is refused.
        if (n - i < length) return std::nullopt;
        if (bytes[i + 1] < lo || bytes[i + 1] > hi) return std::nullopt;
        for (std::size_t k = 2; k < length; ++k) {
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return std::nullopt;
        }
        i += length;
    }
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// The count comes from restExtraReps and not from the token's digits: "extra3" with a count of 0
// gives extra(1). A token that isn't recognised is taken as quiet.
RestVerdict DataCollectionManager::restVerdictFromToken(const std::string& token, int64_t restExtraReps) {
    if (token.rfind("extra", 0) == 0) return RestVerdict::extra(std::max<int64_t>(restExtraReps, 1));
    if (token == "mixed") return RestVerdict::mixed();
    if (token == "none") return RestVerdict::none();
    return RestVerdict::quiet();
}

void DataCollectionManager::deliverWatchSetCSV(int64_t index, const Bytes& csvData, const std::string& restVerdictToken,
                                               int64_t restExtraReps, const std::optional<std::string>& watchExercise,
                                               int64_t reps) {
    {
        std::lock_guard<RecursiveLock> guard(lock);
        // Drops the file without a log line while collection is off or no device id is set. The
        // lock is then released, so decoding a long file doesn't hold up other threads.
        if (!serverEnabled || !deviceId) return;
    }
    const auto text = decodeUTF8(csvData);
    if (!text) {
        OrvexLogger::error("DataCollection: watch CSV for set " + std::to_string(index) +
                           " is not valid UTF-8 — discarding");
        return;
    }
    const RestVerdict verdict = restVerdictFromToken(restVerdictToken, restExtraReps);
    const std::string bytes = std::to_string(text->size());

    std::optional<ReadySet> orphan;
    bool held = false;
    {
        std::lock_guard<RecursiveLock> guard(lock);
        auto it = pendingSets.find(index);
        if (it != pendingSets.end()) {
            PendingSet& set = it->second;
            const bool hadCSV = set.csv.has_value();
            // A CSV that is already attached is never overwritten by a repeat.
            if (!hadCSV) set.csv = *text;
            set.restVerdict = verdict;
            // A repeat has just refreshed the rest verdict, so it isn't logged as attached or
            // handed off again.
            if (hadCSV) return;
        } else if (workoutUUID && deviceLabel == "apple_watch" && index > setIndex) {
            // The set is still under way on the phone: its end is on the link behind this file.
            auto [slot, fresh] =
                earlyWatchFiles_.try_emplace(index, EarlyWatchFile{*text, verdict, restExtraReps, watchExercise, reps});
            // A repeat for a held set updates the rest verdict and extra reps; the first file's
            // CSV, exercise and reps stay.
            if (!fresh) {
                slot->second.restVerdict = verdict;
                slot->second.restExtraReps = restExtraReps;
                return;
            }
            held = true;
        } else {
            // Nothing is pending and the index isn't ahead of the current set in a watch workout,
            // so no later set end is awaited. The result is empty if the device id was cleared
            // since the first check.
            orphan = orphanUpload(index, EarlyWatchFile{*text, verdict, restExtraReps, watchExercise, reps});
            if (!orphan) return;
        }
    }
    // Runs after the lock's scope has closed, so the upload call isn't made under this method's
    // hold.
    if (orphan) {
        upload(*orphan);
        return;
    }
    if (held) {
        OrvexLogger::info("DataCollection: watch CSV for set " + std::to_string(index) + " arrived before set " +
                          std::to_string(index) + " ended — holding it (" + bytes + " bytes, restVerdict=" +
                          verdict.token() + ")");
        return;
    }
    logWatchCSVAttached(index, text->size(), verdict);
    handOff(index);
}

void DataCollectionManager::logWatchCSVAttached(int64_t index, size_t bytes, const RestVerdict& verdict) {
    OrvexLogger::info("DataCollection: watch CSV for set " + std::to_string(index) + " attached (" +
                      std::to_string(bytes) + " bytes, restVerdict=" + verdict.token() + ")");
}

// Builds a complete upload from the file alone. Call it with the lock held, since it reads the
// device id and both versions from the manager.
std::optional<DataCollectionManager::ReadySet> DataCollectionManager::orphanUpload(int64_t index,
                                                                                 const EarlyWatchFile& file) {
    OrvexLogger::warning("DataCollection: watch CSV for set " + std::to_string(index) +
                         " arrived with no pending entry — uploading as ORPHAN (" + std::to_string(file.csv.size()) +
                         " bytes, exercise=" + file.exercise.value_or("unknown") +
                         ", reps=" + std::to_string(file.reps) + ")");
    if (!deviceId) {
        OrvexLogger::warning("DataCollection: orphan watch CSV for set " + std::to_string(index) +
                             " cannot be uploaded — no device id");
        return std::nullopt;
    }
    RawSetLabels labels;
    // A new UUID for each orphan keeps two files with the same set index from sharing a workout
    // id.
    labels.workoutUUID = "orphan-" + makeLowercasedUUID();
    labels.exercise = file.exercise.value_or("unknown");
    labels.device = "apple_watch";
    labels.setIndex = index;
    // A negative count is labelled as 0.
    labels.reps = std::max<int64_t>(file.reps, 0);
    labels.schemaVersion = schemaVersion;
    // With no pending record there is no user verdict to copy, so the label says skip.
    labels.userVerdict = UserVerdict::skip();
    labels.restVerdictToken = file.restVerdict.token();
    labels.restExtraReps = file.restExtraReps;
    labels.setEndedEarly = false;
    labels.sdkVersion = sdkVersion;
    return ReadySet{file.csv, std::move(labels), *deviceId};
}

}  // namespace orvex
