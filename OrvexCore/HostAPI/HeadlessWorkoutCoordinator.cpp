/*
 * Turns the watch's headless messages into one open bracket, a map of set results, and calls to
 * data collection and analytics. The message methods open the bracket when it is not yet open,
 * record what arrived and restart the idle timeout. The workout's end and that timeout meet in
 * close(), which takes the recorded state out under the lock and reports it after the lock is
 * released. Reopening, repeated sets and late timeouts are all decided under that same lock, so
 * racing messages cannot both win.
 */
#include "OrvexCore/HostAPI/HeadlessWorkoutCoordinator.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "OrvexCore/Model/CountMath.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/DataCollection/DataCollectionManager.hpp"
#include "OrvexCore/DataCollection/OrvexAnalytics.hpp"
#include "OrvexCore/DataCollection/SetReviewVerdict.hpp"
#include "Platform/Foundation/NumberFormat.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/SharedInstances.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

std::shared_ptr<HeadlessWorkoutCoordinator> HeadlessWorkoutCoordinator::shared() {
    static SharedInstance<HeadlessWorkoutCoordinator> instance("HeadlessWorkoutCoordinator", [] { return create(); });
    return instance.get();
}

// The object must be owned by a shared_ptr: noteActivity() takes weak_from_this(), which would be
// empty otherwise, and the idle timeout would then do nothing. The constructor is private, so
// make_shared cannot reach it.
std::shared_ptr<HeadlessWorkoutCoordinator> HeadlessWorkoutCoordinator::create(Collaborators collaborators) {
    return std::shared_ptr<HeadlessWorkoutCoordinator>(new HeadlessWorkoutCoordinator(std::move(collaborators)));
}

HeadlessWorkoutCoordinator::HeadlessWorkoutCoordinator(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

std::shared_ptr<DataCollectionManager> HeadlessWorkoutCoordinator::dataCollection() const {
    return collaborators_.dataCollection ? collaborators_.dataCollection : DataCollectionManager::shared();
}

std::shared_ptr<OrvexAnalytics> HeadlessWorkoutCoordinator::analytics() const {
    return collaborators_.analytics ? collaborators_.analytics : OrvexAnalytics::shared();
}

// ---- Messages ---------------------------------------------------------------------------------

void HeadlessWorkoutCoordinator::headlessWorkoutStarted() { openBracketIfNeeded("workoutStarted"); }

// The target and the index are not used: a set enters sets_ only when it ends. The bracket is
// opened first, so that startWorkout, with its fixed exercise, comes before this set's own
// exercise name.
void HeadlessWorkoutCoordinator::headlessSetStarted(const std::string& exercise, int64_t, int64_t) {
    openBracketIfNeeded("setStarted");
    dataCollection()->updateExercise(exercise);
    noteActivity();
}

bool HeadlessWorkoutCoordinator::headlessSetEnded(const std::string& exercise, int64_t reps, int64_t targetReps,
                                                  Date startedAt, double duration, int64_t setIndex) {
    return recordSetEndedIfNeeded(exercise, reps, targetReps, startedAt, duration, setIndex);
}

void HeadlessWorkoutCoordinator::headlessSetCancelled(int64_t setIndex) { recordSetCancelled(setIndex); }

void HeadlessWorkoutCoordinator::headlessWorkoutEnded() { closeBracket("workoutEnded"); }

// ---- The bracket ------------------------------------------------------------------------------

void HeadlessWorkoutCoordinator::openBracketIfNeeded(const std::string& reason) {
    {
        std::lock_guard<Lock> guard(lock_);
        // Test and change share one lock, so of two racing first messages only one goes on to
        // startWorkout. A message that finds the bracket open does not restart the idle timeout
        // here; callers that count as activity call noteActivity() themselves.
        if (bracketOpen_) return;
        bracketOpen_ = true;
        startedAt_ = Clock::now();
        sets_.clear();
    }
    OrvexLogger::info("Headless: workout bracket opened (" + reason + ")");
    // The bracket opens under "squat" whatever the exercise is; the set messages then pass their
    // own name through updateExercise.
    dataCollection()->startWorkout("squat", "apple_watch");
    noteActivity();
}

void HeadlessWorkoutCoordinator::cancelIdleTaskLocked() {
    if (idleTask_) idleTask_->cancel();
    idleTask_.reset();
    // Raised even when no task was pending. A task started at generation 5 carries 5; the next
    // activity makes it 6, so a callback already running with 5 is turned away in close().
    ++idleGeneration_;
}

// Does not look at bracketOpen_: a cancelled set can start a timeout with no bracket open, and
// close() then returns without effect.
void HeadlessWorkoutCoordinator::noteActivity() {
    std::lock_guard<Lock> guard(lock_);
    cancelIdleTaskLocked();
    uint64_t generation = idleGeneration_;
    // A strong pointer in the task would keep the coordinator alive until the timeout.
    std::weak_ptr<HeadlessWorkoutCoordinator> weak = weak_from_this();
    idleTask_ = Task::after(idleTimeoutSeconds, [weak, generation] {
        if (auto self = weak.lock()) self->idleTimeoutFired(generation);
    });
}

void HeadlessWorkoutCoordinator::idleTimeoutFired(uint64_t generation) {
    close("idle " + std::to_string(static_cast<int64_t>(idleTimeoutSeconds)) + "s", generation);
}

void HeadlessWorkoutCoordinator::closeBracket(const std::string& reason) { close(reason, std::nullopt); }

// Without a generation the close is unconditional; with one it holds only while that idle task is
// the latest. Of several racing closes, one finds the bracket open, so endWorkout and the
// completion are sent at most once per bracket.
void HeadlessWorkoutCoordinator::close(const std::string& reason, std::optional<uint64_t> idleGeneration) {
    std::map<int64_t, OrvexSetResult> recorded;
    Date start;
    {
        std::lock_guard<Lock> guard(lock_);
        if (idleGeneration && *idleGeneration != idleGeneration_) return;
        if (!bracketOpen_) return;
        bracketOpen_ = false;
        cancelIdleTaskLocked();
        // Moving the sets out leaves the map empty for the next bracket and lets the report be
        // built without the lock.
        recorded = std::exchange(sets_, {});
        start = startedAt_.value_or(Clock::now());
        startedAt_.reset();
    }
    OrvexLogger::info("Headless: workout bracket closed (" + reason + ") — " + std::to_string(recorded.size()) +
                      " set(s)");
    dataCollection()->endWorkout();
    // Data collection has been told of the end in either case; only analytics is spared a workout
    // without sets.
    if (recorded.empty()) return;
    analytics()->trackWorkoutCompletion(makeResult(recorded, start, Clock::now()));
}

// ---- Sets -------------------------------------------------------------------------------------

bool HeadlessWorkoutCoordinator::recordSetEndedIfNeeded(const std::string& exerciseRaw, int64_t reps,
                                                        int64_t targetReps, Date startedAt, double duration,
                                                        int64_t setIndex) {
    // Checked before anything changes: an unknown exercise neither opens a bracket nor restarts
    // the idle timeout.
    auto exercise = fromRawValue<WorkoutType>(exerciseRaw);
    if (!exercise) {
        OrvexLogger::warning("Headless: setEnded with unknown exercise '" + exerciseRaw + "' — ignoring");
        return false;
    }
    openBracketIfNeeded("setEnded");
    bool recorded = false;
    {
        std::lock_guard<Lock> guard(lock_);
        // emplace leaves an existing entry alone. If set 2 arrives with 10 reps and again with 12,
        // the 10 stay and the second call returns false before data collection hears of it.
        recorded = sets_.emplace(setIndex, OrvexSetResult(*exercise, reps, targetReps, startedAt, duration)).second;
    }
    if (!recorded) {
        OrvexLogger::debug("Headless: set " + std::to_string(setIndex) + " already recorded — duplicate ignored");
        return false;
    }
    OrvexLogger::info("Headless: set " + std::to_string(setIndex) + " ended — " + exerciseRaw + " " +
                      std::to_string(reps) + "/" + std::to_string(targetReps) + " in " + durationText(duration) +
                      "s");
    // Held in a local so that all three calls reach the same manager; dataCollection() may look up
    // the shared instance anew each time.
    auto manager = dataCollection();
    manager->updateExercise(exerciseRaw);
    manager->setEnded(reps, false, std::nullopt, setIndex);
    manager->recordSetReview(setIndex, SetReviewVerdict::dismissed());
    noteActivity();
    return true;
}

// Leaves sets_ as it is, so a result already recorded under this index stays. It opens no bracket.
void HeadlessWorkoutCoordinator::recordSetCancelled(int64_t setIndex) {
    OrvexLogger::info("Headless: set " + std::to_string(setIndex) + " cancelled — nothing recorded");
    noteActivity();
}

// ---- Reading ----------------------------------------------------------------------------------

bool HeadlessWorkoutCoordinator::isBracketOpen() const {
    std::lock_guard<Lock> guard(lock_);
    return bracketOpen_;
}

std::map<int64_t, OrvexSetResult> HeadlessWorkoutCoordinator::recordedSets() const {
    std::lock_guard<Lock> guard(lock_);
    return sets_;
}

WorkoutResult HeadlessWorkoutCoordinator::makeResult(const std::map<int64_t, OrvexSetResult>& sets, Date start,
                                                     Date end) {
    WorkoutResult result;
    // Exercises in the order of their first (lowest) set index, each with its number of sets.
    std::vector<std::pair<WorkoutType, int64_t>> tally;
    int64_t totalReps = 0;
    int64_t totalTarget = 0;
    int64_t largestTarget = 0;
    int64_t position = 0;
    for (const auto& [index, set] : sets) {
        (void)index;
        // A linear search keeps the tally in order of first appearance, which the tie rule below
        // depends on.
        auto found = std::find_if(tally.begin(), tally.end(), [&](const auto& t) { return t.first == set.exercise(); });
        if (found == tally.end()) {
            tally.emplace_back(set.exercise(), 1);
        } else {
            ++found->second;
        }
        totalReps = countmath::add(totalReps, set.reps());
        totalTarget = countmath::add(totalTarget, set.targetReps());
        // The first set seeds the maximum, because targets are not checked: -3 and -1 give -1,
        // where starting from 0 would give 0. position is still 0 here and is raised on the next
        // line, so indices 2 and 5 become set numbers 1 and 2.
        largestTarget = position == 0 ? set.targetReps() : std::max(largestTarget, set.targetReps());
        result.sets.push_back(WorkoutSet{++position, set.reps()});
    }
    // Squat with a count of 0 survives only when there are no sets, since every tally entry counts
    // at least 1.
    std::pair<WorkoutType, int64_t> most{WorkoutType::squat, 0};
    for (const auto& t : tally) {
        if (t.second > most.second) most = t;  // strictly more: the earlier exercise keeps a tie
    }
    result.workoutType = most.first;
    result.deviceType = DeviceType::watch;
    result.startTime = start;
    result.endTime = end;
    result.totalDuration = end - start;
    result.status = WorkoutStatus::completed();
    // A total target of 0 or less gives 0.0 instead of a division. The ratio is not capped: 24
    // reps of 20 give 1.2.
    result.completionPercentage =
        totalTarget > 0 ? static_cast<double>(totalReps) / static_cast<double>(totalTarget) : 0.0;
    result.targetSets = static_cast<int64_t>(sets.size());
    result.targetRepsPerSet = largestTarget;
    result.totalRepsCompleted = totalReps;
    result.totalTargetReps = totalTarget;
    return result;
}

std::string HeadlessWorkoutCoordinator::durationText(double seconds) {
    // [-2^63, 2^63): the doubles whose truncation is a 64-bit whole number.
    constexpr double limit = 9223372036854775808.0;
    // Casting a double outside this range to int64_t is undefined, so the test comes first. The
    // upper bound is excluded because 2^63 itself does not fit. 42.9 gives "42".
    if (std::isfinite(seconds) && seconds >= -limit && seconds < limit) {
        return std::to_string(static_cast<int64_t>(seconds));
    }
    return formatDouble(seconds);
}

}  // namespace orvex
