#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/DataCollection/RawSetRecorder.hpp"
#include "OrvexCore/DataCollection/RawSetUploader.hpp"
#include "OrvexCore/DataCollection/RestVerdict.hpp"
#include "OrvexCore/DataCollection/SetReviewVerdict.hpp"
#include "Platform/Foundation/Bytes.hpp"
#include "Platform/Runtime/Date.hpp"
#include "Platform/Runtime/DelayedTask.hpp"
#include "Platform/Runtime/Lock.hpp"
#include "Platform/Runtime/SerialQueue.hpp"

namespace orvex {

class AppServices;

// The phone's collector of raw set recordings. While collection is enabled (serverEnabled and a
// deviceId) it keeps one recorder per collection workout and turns every ended set into a
// PendingSet that waits for its CSV, its rest verdict and the user's verdict; a set with all
// three is handed to the upload queue.
//
// Every field is guarded by `lock` (recursive). Rest analyses run on "com.orvex.RestAnalyzer",
// verdict deadlines are cancellable tasks, and the verdict callbacks run on the main queue.
//
// A record belongs to the collection workout it was made in: deadlines resolve only the record
// they were armed for, the newest-set choices look only at the open workout's records, and a
// set that ends under an index still held by an earlier workout's record settles that record
// (uploaded when complete, else dropped with a line) instead of erasing it.
//
// The engine's tests derive doubles from it, so the engine-facing operations are virtual.
class DataCollectionManager : public std::enable_shared_from_this<DataCollectionManager> {
public:
    using VerdictCallback = std::function<void(int64_t setIndex)>;

    // One ended set on its way to the upload queue.
    struct PendingSet {
        int64_t setIndex = 0;
        int64_t reps = 0;  // the live count, negatives as 0
        std::string workoutUUID;
        std::string exercise;
        std::string deviceLabel;
        std::string deviceId;
        bool endedEarly = false;
        UserVerdict userVerdict = UserVerdict::skip();  // meaningful once resolved
        bool verdictResolved = false;
        std::optional<RestVerdict> restVerdict;
        std::optional<std::string> csv;
        std::optional<Date> verdictDeadline;
        std::optional<DelayedTask> verdictTimeoutTask;
        std::optional<double> pausedRemaining;  // seconds left on a paused deadline

        // Resolved, with its CSV and rest verdict.
        bool isReady() const { return verdictResolved && csv && restVerdict; }
    };

    // What takeReadySet() hands to the upload queue.
    struct ReadySet {
        std::string csv;
        RawSetLabels labels;
        std::string deviceId;
    };

    struct Collaborators {
        std::shared_ptr<RawSetUploader> uploader;   // null: RawSetUploader::shared()
        std::shared_ptr<AppServices> appServices;  // null: AppServices::shared()
    };

    static constexpr const char* analysisQueueLabel = "com.orvex.RestAnalyzer";
    static constexpr double restWindowSeconds = 12.0;
    static constexpr int64_t sdkVersion = 77;

    static std::shared_ptr<DataCollectionManager> shared();

    // Registers onForeground() for the app's did-become-active notification, for good.
    explicit DataCollectionManager(Collaborators collaborators = {});
    virtual ~DataCollectionManager();
    DataCollectionManager(const DataCollectionManager&) = delete;
    DataCollectionManager& operator=(const DataCollectionManager&) = delete;

    bool serverEnabled = false;
    bool feedbackSheetServerEnabled = false;
    std::optional<std::string> deviceId;
    const int64_t schemaVersion = 1;
    std::optional<std::string> workoutUUID;
    std::optional<std::string> exercise;
    std::optional<std::string> deviceLabel;
    int64_t setIndex = 0;  // highest set index of the open collection workout
    std::shared_ptr<RawSetRecorder> recorder;
    std::map<int64_t, PendingSet> pendingSets;
    SerialQueue analysisQueue{analysisQueueLabel};
    mutable RecursiveLock lock;
    VerdictCallback onUserVerdictResolved;
    VerdictCallback onAnyVerdictResolved;

    // serverEnabled and a deviceId, under the lock.
    bool isCollectionEnabled() const;

    // ---- Sets ---------------------------------------------------------------------------

    // Drains the upload queue.
    void onForeground();
    virtual void startWorkout(const std::string& exercise, const std::string& deviceLabel);
    virtual void endWorkout();
    // The open workout's recorder while collection is enabled, else none.
    virtual std::shared_ptr<RawSetRecorder> activeRecorder() const;
    void updateExercise(const std::string& exercise);
    // verdictTimeout: seconds, none for no deadline. setIndex: none numbers the set itself.
    virtual void setEnded(int64_t reps, bool endedEarly, std::optional<double> verdictTimeout,
                          std::optional<int64_t> setIndex);
    // Analyses the newest earbud set still waiting for its rest window at once, from what the
    // recorder holds, on the caller's thread.
    virtual void runEarlyRestAnalysis();

    // ---- Verdicts -----------------------------------------------------------------------

    // seconds: NaN or below 0 count as 0 (the deadline expires at once).
    virtual void armVerdictTimeout(int64_t setIndex, double seconds);
    virtual void pauseVerdictTimeout(int64_t setIndex);
    virtual void dismissPendingVerdicts(const std::string& reason);
    void recordSetReview(int64_t setIndex, const SetReviewVerdict& verdict);
    void discardSet(int64_t setIndex);
    // Resolves an open verdict (a review, a dismissal, a disabled sheet): onUserVerdictResolved
    // first, then onAnyVerdictResolved. Then tries the hand-off.
    void resolveVerdict(int64_t setIndex, const UserVerdict& verdict);
    // An expired deadline: "skip", onAnyVerdictResolved first. Then tries the hand-off.
    void verdictTimedOut(int64_t setIndex);
    // Removes a ready set and gives what its upload needs; none when it is missing or not ready.
    std::optional<ReadySet> takeReadySet(int64_t setIndex);
    // The entries whose verdict is open. Takes no lock: callers hold `lock`.
    static std::map<int64_t, PendingSet> unresolvedPendingSets(const std::map<int64_t, PendingSet>& sets);

    // ---- Watch sets ---------------------------------------------------------------------

    // A watch set's CSV with the watch's rest verdict: completes its pending set, or goes up
    // alone as an orphan when none is pending. A file for a set of the open watch workout that
    // the phone has not ended yet (the watch sends a set it ends itself at once, and the link
    // keeps no order between a file and a message) waits for that set's end; one whose set
    // never ends goes up as an orphan when the workout ends.
    void deliverWatchSetCSV(int64_t setIndex, const Bytes& csvData, const std::string& restVerdictToken,
                            int64_t restExtraReps, const std::optional<std::string>& exercise, int64_t reps);

    // The rest verdict a watch token stands for: "extra…" gives extra(max(restExtraReps, 1)).
    static RestVerdict restVerdictFromToken(const std::string& token, int64_t restExtraReps);
    // "actual12", "ok", "wrong" or "skip".
    static std::string logText(const UserVerdict& verdict);

private:
    struct RestSnapshot {
        std::vector<RawSetRecorder::Sample> samples;
        std::optional<double> activeEndedAt;
    };
    // A watch set's file that came before the phone ended the set.
    struct EarlyWatchFile {
        std::string csv;
        RestVerdict restVerdict;
        int64_t restExtraReps = 0;
        std::optional<std::string> exercise;
        int64_t reps = 0;
    };
    struct EarlyAnalysis {
        int64_t setIndex = 0;
        RestSnapshot snapshot;
        std::string exercise;
        std::optional<std::string> model;
        int64_t liveRepCount = 0;
    };

    void finishEndedEarlySet(int64_t setIndex);
    void runRestAnalysis(int64_t setIndex, const std::string& exercise, const std::optional<std::string>& model,
                         int64_t liveRepCount);
    std::optional<RestSnapshot> restAnalysisSnapshot(int64_t setIndex);
    std::optional<EarlyAnalysis> takeBufferingSetForEarlyAnalysis();
    std::vector<int64_t> readySetIndices() const;
    // Under `lock`: the record belongs to the open collection workout and no record of that
    // workout has a higher index.
    bool isNewestOfOpenWorkout(int64_t setIndex) const;
    // takeReadySet() and, when it gives a set, the upload.
    void handOff(int64_t setIndex);
    void upload(const ReadySet& ready);
    // The deadline `task` expired: acts only while it is still the record's deadline.
    void deadlineExpired(int64_t setIndex, const DelayedTask& task);
    void postVerdictCallbacks(int64_t setIndex, bool userFirst);
    // Under `lock`: the record at `index` is from an earlier workout and a set of the open one
    // takes its index. Gives the record's upload when it is complete.
    std::optional<ReadySet> settleDisplacedRecord(PendingSet& displaced, int64_t index);
    // Under `lock`: a watch file's lone upload, with its warning lines; none without a device id.
    std::optional<ReadySet> orphanUpload(int64_t setIndex, const EarlyWatchFile& file);
    static void logWatchCSVAttached(int64_t setIndex, size_t bytes, const RestVerdict& verdict);
    std::shared_ptr<RawSetUploader> uploader() const;
    // A fresh random UUID in lower case.
    static std::string makeLowercasedUUID();
    static ReadySet readySet(const PendingSet& set, int64_t schemaVersion);

    Collaborators collaborators_;
    // Watch files of the open workout awaiting their set's end, by set index; under `lock`.
    std::map<int64_t, EarlyWatchFile> earlyWatchFiles_;
    // Lets the did-become-active registration reach the manager only while it exists.
    struct Anchor {
        DataCollectionManager* self;
    };
    std::shared_ptr<Anchor> anchor_;
};

}  // namespace orvex
