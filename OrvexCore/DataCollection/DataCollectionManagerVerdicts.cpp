/*
 * Settles the verdict on each pending set: a deadline can be armed, paused or run out, and the
 * first answer, dismissal or expiry to arrive marks the record resolved. Records in pendingSets
 * are read and changed under the manager's lock, while verdict callbacks are posted to the main
 * queue once the method has let its own hold go. Each attempt to resolve ends in handOff, even
 * when the verdict was already settled. takeReadySet later removes a ready record and turns it
 * into a labelled upload.
 */
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/DataCollection/DataCollectionManager.hpp"
#include "Platform/Foundation/NumberFormat.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {
namespace {

// Clears all three timing fields together, so a resolved set keeps neither a deadline nor a paused
// remainder. The caller must hold the lock. `cancel` is false when the expiring task itself is the
// caller.
void clearDeadline(DataCollectionManager::PendingSet& set, bool cancel) {
    if (cancel && set.verdictTimeoutTask) set.verdictTimeoutTask->cancel();
    set.verdictTimeoutTask.reset();
    set.verdictDeadline.reset();
    set.pausedRemaining.reset();
}

}  // namespace

// A count is joined straight to the word, so 8 reps gives "actual8"; other verdicts log their own
// token.
std::string DataCollectionManager::logText(const UserVerdict& verdict) {
    if (const auto* actual = std::get_if<UserVerdict::Actual>(&verdict.value)) {
        return "actual" + std::to_string(actual->reps);
    }
    return verdict.token();
}

// Returns copies, so a change to the result doesn't reach the manager's own records. Hold the lock
// when passing in pendingSets.
std::map<int64_t, DataCollectionManager::PendingSet> DataCollectionManager::unresolvedPendingSets(
    const std::map<int64_t, PendingSet>& sets) {
    std::map<int64_t, PendingSet> open;
    for (const auto& [index, set] : sets) {
        if (!set.verdictResolved) open.emplace(index, set);
    }
    return open;
}

// Starts the wait for a verdict, or restarts it with a new length. If the set is gone or already
// resolved, the new task is cancelled and nothing is stored.
void DataCollectionManager::armVerdictTimeout(int64_t index, double seconds) {
    // NaN needs its own test because NaN < 0.0 is false. Both NaN and negative waits become 0,
    // which expires at once.
    const double wait = std::isnan(seconds) || seconds < 0.0 ? 0.0 : seconds;
    const Date deadline = Clock::now() + wait;
    std::weak_ptr<DataCollectionManager> weak = weak_from_this();
    // The closure needs the handle that Task::after returns, which doesn't exist until after the
    // closure is built. The shared slot lets it be filled in afterwards.
    auto task = std::make_shared<DelayedTask>();
    {
        // Held while the task is made and stored, so even an instant expiry finds it stored.
        std::lock_guard<RecursiveLock> guard(lock);
        *task = Task::after(wait, [weak, index, task] {
            // The weak pointer keeps a waiting deadline from prolonging the manager's life. The
            // handle goes on by reference, so it is first read inside deadlineExpired, under the
            // lock.
            if (auto self = weak.lock()) self->deadlineExpired(index, *task);
        });
        auto it = pendingSets.find(index);
        if (it == pendingSets.end() || it->second.verdictResolved) {
            task->cancel();
            return;
        }
        PendingSet& set = it->second;
        // One deadline per set: after arming 30 s and then 10 s, the 10 s task alone may resolve
        // it.
        if (set.verdictTimeoutTask) set.verdictTimeoutTask->cancel();
        set.verdictTimeoutTask = *task;
        set.verdictDeadline = deadline;
        // The new wait replaces whatever time an earlier pause had saved.
        set.pausedRemaining.reset();
    }
    OrvexLogger::info("DataCollection: set " + std::to_string(index) + " verdict timeout armed (deadline=" +
                      formatDouble(seconds) + "s)");
}

// Cancelling may come too late for a task that has already begun. Comparing handles stops such a
// task when the set has since been paused, armed again or discarded. An answer that slips in after
// this check still stands, since verdictTimedOut looks at verdictResolved again.
void DataCollectionManager::deadlineExpired(int64_t index, const DelayedTask& task) {
    {
        std::lock_guard<RecursiveLock> guard(lock);
        auto it = pendingSets.find(index);
        // Only the record this deadline was armed for.
        if (it == pendingSets.end() || !it->second.verdictTimeoutTask || !(*it->second.verdictTimeoutTask == task)) return;
    }
    verdictTimedOut(index);
}

// Records silence as a skip, unless a verdict is already there. On this path the any-verdict
// callback runs before the user-verdict one.
void DataCollectionManager::verdictTimedOut(int64_t index) {
    bool resolved = false;
    {
        std::lock_guard<RecursiveLock> guard(lock);
        auto it = pendingSets.find(index);
        if (it != pendingSets.end() && !it->second.verdictResolved) {
            it->second.userVerdict = UserVerdict::skip();
            it->second.verdictResolved = true;
            clearDeadline(it->second, false);  // the running task is this one
            OrvexLogger::info("DataCollection: set " + std::to_string(index) + " user verdict timed out → skip");
            resolved = true;
        }
    }
    if (resolved) postVerdictCallbacks(index, false);
    handOff(index);
}

// Stops the clock and keeps what is left: a 30 s deadline paused after 12 s leaves pausedRemaining
// at 18. A second pause changes nothing, because the first one cleared the deadline.
void DataCollectionManager::pauseVerdictTimeout(int64_t index) {
    std::lock_guard<RecursiveLock> guard(lock);
    auto it = pendingSets.find(index);
    if (it == pendingSets.end()) return;
    PendingSet& set = it->second;
    if (set.verdictResolved || !set.verdictDeadline || !set.verdictTimeoutTask) return;
    // A deadline that has passed but not yet been handled leaves 0, not a negative wait.
    const double remaining = std::max(0.0, set.verdictDeadline->timeIntervalSince(Clock::now()));
    set.verdictTimeoutTask->cancel();
    // With no stored handle, an expiry already waiting for the lock fails the check in
    // deadlineExpired.
    set.verdictTimeoutTask.reset();
    set.pausedRemaining = remaining;
    set.verdictDeadline.reset();
    OrvexLogger::info("DataCollection: set " + std::to_string(index) + " verdict timeout paused (remaining=" +
                      formatDouble(remaining) + "s)");
}

// The first verdict wins. A later call leaves the stored verdict alone and posts no callbacks, but
// still calls handOff.
void DataCollectionManager::resolveVerdict(int64_t index, const UserVerdict& verdict) {
    bool resolved = false;
    {
        std::lock_guard<RecursiveLock> guard(lock);
        auto it = pendingSets.find(index);
        if (it != pendingSets.end() && !it->second.verdictResolved) {
            it->second.userVerdict = verdict;
            it->second.verdictResolved = true;
            clearDeadline(it->second, true);
            resolved = true;
        }
    }
    if (resolved) postVerdictCallbacks(index, true);
    handOff(index);
}

// Copies both callbacks under the lock and runs them later on the main queue, so replacing one
// meanwhile doesn't affect a post already made. Empty callbacks are passed over.
void DataCollectionManager::postVerdictCallbacks(int64_t index, bool userFirst) {
    VerdictCallback user;
    VerdictCallback any;
    {
        std::lock_guard<RecursiveLock> guard(lock);
        user = onUserVerdictResolved;
        any = onAnyVerdictResolved;
    }
    MainQueue::post([user, any, index, userFirst] {
        const VerdictCallback& first = userFirst ? user : any;
        const VerdictCallback& second = userFirst ? any : user;
        if (first) first(index);
        if (second) second(index);
    });
}

void DataCollectionManager::recordSetReview(int64_t index, const SetReviewVerdict& review) {
    // Stays a skip when the review is none of the three kinds tested below.
    UserVerdict verdict = UserVerdict::skip();
    if (const auto* actual = std::get_if<SetReviewVerdict::Actual>(&review.value)) {
        verdict = UserVerdict::actual(actual->reps);
    } else if (std::holds_alternative<SetReviewVerdict::Accurate>(review.value)) {
        verdict = UserVerdict::ok();
    } else if (std::holds_alternative<SetReviewVerdict::Inaccurate>(review.value)) {
        verdict = UserVerdict::wrong();
    }
    OrvexLogger::info("DataCollection: recordSetReview set " + std::to_string(index) + " = " + logText(verdict));
    resolveVerdict(index, verdict);
}

// Resolves every open set as a skip. The indexes are gathered first, so no iterator into
// pendingSets is in use while resolveVerdict changes records. A set answered between the gathering
// and its turn keeps that answer.
void DataCollectionManager::dismissPendingVerdicts(const std::string& reason) {
    std::vector<int64_t> open;
    {
        std::lock_guard<RecursiveLock> guard(lock);
        for (const auto& entry : unresolvedPendingSets(pendingSets)) open.push_back(entry.first);
    }
    std::sort(open.begin(), open.end());
    for (int64_t index : open) {
        OrvexLogger::info("DataCollection: dismissing pending verdict for set " + std::to_string(index) + " (" +
                          reason + ")");
        resolveVerdict(index, UserVerdict::skip());
    }
}

// Drops the record without a verdict, callbacks or hand-off. An unknown index does nothing.
void DataCollectionManager::discardSet(int64_t index) {
    bool removed = false;
    {
        std::lock_guard<RecursiveLock> guard(lock);
        auto it = pendingSets.find(index);
        if (it != pendingSets.end()) {
            // Its deadline goes with it, so it cannot resolve a later set of that index.
            if (it->second.verdictTimeoutTask) it->second.verdictTimeoutTask->cancel();
            pendingSets.erase(it);
            removed = true;
        }
    }
    if (removed) OrvexLogger::info("DataCollection: discarded pending set " + std::to_string(index));
}

// Copies a record into upload form. The caller must hold the lock, since sdkVersion is read from
// the manager.
DataCollectionManager::ReadySet DataCollectionManager::readySet(const PendingSet& set, int64_t schemaVersion) {
    RawSetLabels labels;
    labels.workoutUUID = set.workoutUUID;
    labels.exercise = set.exercise;
    labels.device = set.deviceLabel;
    labels.setIndex = set.setIndex;
    labels.reps = set.reps;
    labels.schemaVersion = schemaVersion;
    labels.userVerdict = set.userVerdict;
    // A set without a rest verdict is labelled "none" with 0 extra reps, and a missing CSV becomes
    // empty text.
    labels.restVerdictToken = set.restVerdict ? set.restVerdict->token() : RestVerdict::none().token();
    labels.restExtraReps = set.restVerdict ? set.restVerdict->extraReps() : 0;
    labels.setEndedEarly = set.endedEarly;
    labels.sdkVersion = sdkVersion;
    return ReadySet{set.csv.value_or(""), std::move(labels), set.deviceId};
}

// Checking, copying and erasing happen under one hold of the lock, so two callers can't both get
// the same set.
std::optional<DataCollectionManager::ReadySet> DataCollectionManager::takeReadySet(int64_t index) {
    std::lock_guard<RecursiveLock> guard(lock);
    auto it = pendingSets.find(index);
    if (it == pendingSets.end() || !it->second.isReady()) return std::nullopt;
    // Must come before the erase, which destroys the record it copies from.
    ReadySet ready = readySet(it->second, schemaVersion);
    pendingSets.erase(it);
    return ready;
}

}  // namespace orvex
