#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "OrvexCore/DataCollection/PendingSet.hpp"
#include "OrvexCore/DataCollection/RawSetRecorder.hpp"
#include "Platform/Runtime/Lock.hpp"

namespace orvex {

// The process-wide data-collection manager. Collection is enabled when serverEnabled is set and
// a deviceId is present; a review of a set is due when, in addition, feedbackSheetServerEnabled
// is set. Every field is guarded by `lock` (recursive): readers take it, read, release it.
//
// What is here is what the workout engine and the motion processor call. The rest analysis,
// the CSV and the upload come with data collection itself: until then setEnded() and
// runEarlyRestAnalysis() do nothing, and endWorkout() only closes the collection workout.
// Tests enable collection by setting the fields (or derive a double: the operations are virtual).
class DataCollectionManager : public std::enable_shared_from_this<DataCollectionManager> {
public:
    using VerdictCallback = std::function<void(int64_t setIndex)>;

    static std::shared_ptr<DataCollectionManager> shared();
    DataCollectionManager() = default;
    virtual ~DataCollectionManager() = default;

    bool serverEnabled = false;
    std::optional<std::string> deviceId;
    bool feedbackSheetServerEnabled = false;
    std::map<int64_t, PendingSet> pendingSets;
    std::shared_ptr<RawSetRecorder> recorder;
    mutable RecursiveLock lock;
    VerdictCallback onUserVerdictResolved;
    VerdictCallback onAnyVerdictResolved;

    // The open collection workout.
    std::optional<std::string> workoutId;
    std::optional<std::string> exercise;
    std::optional<std::string> deviceLabel;
    int64_t currentSetIndex = 0;

    bool isCollectionEnabled() const;
    // The sets whose user verdict is still open. Takes no lock: callers hold `lock`.
    static std::map<int64_t, PendingSet> unresolvedPendingSets(const std::map<int64_t, PendingSet>& sets);
    // The recorder when collection is enabled, else none; under the lock.
    virtual std::shared_ptr<RawSetRecorder> activeRecorder() const;

    virtual void startWorkout(const std::string& exercise, const std::string& deviceLabel);
    virtual void setEnded(int64_t reps, bool endedEarly, double verdictTimeout, std::optional<int64_t> setIndex);
    virtual void runEarlyRestAnalysis();
    virtual void pauseVerdictTimeout(int64_t setIndex);
    virtual void armVerdictTimeout(int64_t setIndex, double seconds);
    virtual void dismissPendingVerdicts(const std::string& reason);
    virtual void endWorkout();

    // How a verdict came to be resolved: the user (or a dismissal, or a disabled sheet), or
    // the deadline.
    enum class VerdictSource { user, deadline };
    // Resolves an open verdict of a pending set and reports it on the main queue.
    void resolveVerdict(int64_t setIndex, const std::string& verdict, VerdictSource source);
};

}  // namespace orvex
