#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "OrvexCore/HostAPI/OrvexSetResult.hpp"
#include "Platform/Runtime/Date.hpp"
#include "Platform/Runtime/DelayedTask.hpp"
#include "Platform/Runtime/Lock.hpp"

namespace orvex {

class DataCollectionManager;
class OrvexAnalytics;

// The phone's record of a headless watch workout. A bracket opens at the workout's start or at
// its first set, keeps one result per set index (the first one stands), and closes at the
// workout's end or after 1800 s without activity; a close with recorded sets reports one
// WorkoutResult. The sets also go to data collection, each resolved at once as dismissed.
//
// Callable from any thread. The lock guards the bracket, the sets and the idle task, and is
// never held while logging or calling out. The values come from the watch link and are taken
// as they are: sums saturate, and a duration that is no whole 64-bit number of seconds is logged
// as written.
class HeadlessWorkoutCoordinator final : public std::enable_shared_from_this<HeadlessWorkoutCoordinator> {
public:
    // Null members mean the shared instances, looked up at each call.
    struct Collaborators {
        std::shared_ptr<DataCollectionManager> dataCollection;
        std::shared_ptr<OrvexAnalytics> analytics;
    };

    static constexpr double idleTimeoutSeconds = 1800.0;

    static std::shared_ptr<HeadlessWorkoutCoordinator> shared();
    static std::shared_ptr<HeadlessWorkoutCoordinator> create(Collaborators collaborators = {});

    // What each headless message from the watch does.
    void headlessWorkoutStarted();
    void headlessSetStarted(const std::string& exercise, int64_t targetReps, int64_t setIndex);
    // True when the set was recorded.
    bool headlessSetEnded(const std::string& exercise, int64_t reps, int64_t targetReps, Date startedAt,
                          double duration, int64_t setIndex);
    void headlessSetCancelled(int64_t setIndex);
    void headlessWorkoutEnded();

    // `reason` is only logged.
    void openBracketIfNeeded(const std::string& reason);
    // Restarts the idle timeout.
    void noteActivity();
    // False for an unknown exercise and for an index already recorded in this bracket.
    bool recordSetEndedIfNeeded(const std::string& exerciseRaw, int64_t reps, int64_t targetReps, Date startedAt,
                                double duration, int64_t setIndex);
    void recordSetCancelled(int64_t setIndex);
    void closeBracket(const std::string& reason);

    bool isBracketOpen() const;
    std::map<int64_t, OrvexSetResult> recordedSets() const;

    // The workout the recorded sets make, ended at `end`: the exercise with the most sets (on a
    // tie, the one of the lowest set index), positions as set numbers, saturating sums.
    static WorkoutResult makeResult(const std::map<int64_t, OrvexSetResult>& sets, Date start, Date end);
    // Whole seconds, truncated toward zero, when the duration is such a number; else its
    // formatDouble text ("nan", "inf", "1e+300").
    static std::string durationText(double seconds);

private:
    explicit HeadlessWorkoutCoordinator(Collaborators collaborators);

    // The idle task whose generation this is found the bracket idle: closes it unless a newer
    // activity or a close came first.
    void idleTimeoutFired(uint64_t generation);
    // Under the lock: cancels the pending idle task, if any.
    void cancelIdleTaskLocked();
    void close(const std::string& reason, std::optional<uint64_t> idleGeneration);

    std::shared_ptr<DataCollectionManager> dataCollection() const;
    std::shared_ptr<OrvexAnalytics> analytics() const;

    Collaborators collaborators_;

    mutable Lock lock_;
    bool bracketOpen_ = false;
    std::optional<Date> startedAt_;
    std::map<int64_t, OrvexSetResult> sets_;
    std::optional<DelayedTask> idleTask_;
    // Counts idle tasks started and cancelled, so a timeout that was already under way when it
    // was cancelled still knows it is stale.
    uint64_t idleGeneration_ = 0;
};

}  // namespace orvex
