#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "OrvexCore/Model/TimerStates.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexCore/HostAPI/PendingSetReview.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Health/HealthWorkoutSession.hpp"
#include "Platform/Link/WatchSession.hpp"
#include "Platform/Runtime/DelayedTask.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/RepeatingTimer.hpp"

namespace orvex {

// Who owns the watch's workout session: the kit (one per workout, mirrored to the phone) or
// the watch host app, whose current session the callback returns.
struct OrvexWatchSessionMode {
    struct SdkOwned {};
    struct HostProvided {
        std::function<std::shared_ptr<HealthWorkoutSession>()> current;
    };
    std::variant<SdkOwned, HostProvided> value{SdkOwned{}};

    static OrvexWatchSessionMode sdkOwned() { return {SdkOwned{}}; }
    static OrvexWatchSessionMode hostProvided(std::function<std::shared_ptr<HealthWorkoutSession>()> current) {
        return {HostProvided{std::move(current)}};
    }
    bool isHostProvided() const { return std::holds_alternative<HostProvided>(value); }
    // "sdk" or "host".
    std::string token() const { return isHostProvided() ? "host" : "sdk"; }
};

// Why a start in host mode was refused.
struct OrvexWatchSessionError {
    // Absent: there was no session at all.
    std::optional<HealthWorkoutSessionState> state;

    static OrvexWatchSessionError hostSessionNotRunning(std::optional<HealthWorkoutSessionState> state) {
        return {state};
    }
    std::string code() const { return "hostSessionNotRunning"; }
    std::string description() const;
    bool operator==(const OrvexWatchSessionError& other) const {
        if (!state || !other.state) return !state && !other.state;
        return rawValue(*state) == rawValue(*other.state);
    }
};

// The watch side of a workout: its published state, the versioned configuration it keeps
// across launches, the confirmation that gates the detector, the session mode and the kit's
// own workout session. State belongs to the main queue; entry points reached from the link's
// queue move there before changing it.
class WatchWorkoutSessionManager : public HealthWorkoutSessionDelegate,
                                   public std::enable_shared_from_this<WatchWorkoutSessionManager> {
public:
    static std::shared_ptr<WatchWorkoutSessionManager> shared();
    // With the watch's defaults and link session injected; loads the persisted configuration.
    static std::shared_ptr<WatchWorkoutSessionManager> create(std::shared_ptr<UserDefaults> defaults,
                                                             std::shared_ptr<WatchSession> session);

    Published<WorkoutState> workoutState{WorkoutState::ready()};
    Published<std::optional<WorkoutConfig>> config{std::nullopt};
    Published<bool> hasReceivedConfig{false};
    Published<int64_t> currentSetRepsCompleted{0};
    Published<int64_t> currentSetNumber{1};
    Published<std::vector<int64_t>> completedReps{std::vector<int64_t>{}};
    Published<int64_t> completedSets{0};
    Published<bool> isRestPaused{false};
    Published<std::optional<RestTimerState>> restTimerState{std::nullopt};
    Published<std::optional<OrvexWatchSessionError>> lastStartError{std::nullopt};
    Published<std::optional<PendingSetReview>> pendingSetReview{std::nullopt};

    // The user's answer to a set's review.
    struct WatchReviewVerdict {
        std::optional<int64_t> reps;  // actual(reps:); absent: dismissed
        static WatchReviewVerdict actual(int64_t reps) { return {reps}; }
        static WatchReviewVerdict dismissed() { return {std::nullopt}; }
        std::string token() const { return reps ? "actual" : "dismissed"; }
    };

    int64_t configVersion() const { return configVersion_; }
    bool configConfirmedForSession() const { return configConfirmedForSession_; }
    bool pendingDetectorStart() const { return pendingDetectorStart_; }
    void setPendingDetectorStart(bool pending) { pendingDetectorStart_ = pending; }
    int64_t configRequestAttempts() const { return configRequestAttempts_; }
    static constexpr int64_t maxConfigRequestAttempts = 4;
    // How far a configuration's version may run ahead of the watch's clock (a day, in ms).
    static constexpr int64_t kMaxConfigVersionLeadMs = 24LL * 60 * 60 * 1000;
    bool isConfigReadyForDetection() const { return config.get().has_value() && configConfirmedForSession_; }
    void markDetectorPending() { pendingDetectorStart_ = true; }

    std::shared_ptr<HealthWorkoutSession> currentWorkoutSession() const;
    const std::shared_ptr<HealthStore>& healthStore() const { return healthStore_; }
    const OrvexWatchSessionMode& sessionMode() const { return sessionMode_; }
    bool headlessOwnedSession() const { return headlessOwnedSession_.load(); }
    bool didShowFinalCompletedEarly() const { return didShowFinalCompletedEarly_; }

    void loadInitialState();
    void resetToReady();
    void applyRepCountFromDetector(int64_t count);

    // Application contexts and phone messages, from the link's queue.
    void handleApplicationContextFromWatchConnectivity(const Json& context);
    void handleApplicationContext(const Json& context);
    void handleMessageFromWatchConnectivity(const Json& message);
    void handleMessageFromPhone(const Json& message);
    void handleEventMessage(const Json& event);

    // Configuration.
    void applyVersionedConfig(int64_t version, const WorkoutConfig& config);
    void updateConfig(const WorkoutConfig& config);
    void confirmConfigForSession();
    // Arms (or re-arms) the configuration wait; on expiry a held configuration is confirmed,
    // else the phone is asked for one, at most four times per wait.
    void scheduleConfigWait(double seconds);
    // What a start does to the confirmation: cleared, no detector pending, no request made.
    void clearConfigConfirmation();

    // Session modes and the workout session.
    void configureSessionMode(OrvexWatchSessionMode mode);
    void hostWorkoutSession(HealthWorkoutSession& session, HealthWorkoutSessionState toState,
                            HealthWorkoutSessionState fromState);
    void startWorkoutSession();
    void handleSessionPaused();
    void handleSessionEnded();

    // Headless detection in a session the kit owns; start throws OrvexRepDetectionError.
    void startHeadlessOwnedSession();
    void endHeadlessOwnedSession(bool save);
    // The regular start's gate against headless detection: false (refused) while a headless
    // session of the kit runs; otherwise an open headless bracket is closed first, so the two
    // never overlap.
    bool prepareRegularWorkoutStart();
    // A change of the kit's own session while it serves headless detection: running only
    // sends the watch's info, ended closes the bracket. False when no headless session runs.
    // `session`, when given, also counts as headless when it is the one started for headless
    // detection: its end may arrive after the flag went down.
    bool handleHeadlessOwnedSessionChange(HealthWorkoutSessionState toState,
                                          const HealthWorkoutSession* session = nullptr);

    // The workout flow, driven by the watch app.
    void startWorkout();
    void pauseWorkout();
    void resumeWorkout();
    void finishWorkout(bool save);
    bool isCountdownRunning() const { return countdownTimer_ && countdownTimer_->isValid(); }

    // Rests: the watch's own operations and those the phone's events call.
    void pauseRestTimer();
    void resumeRestTimer();
    void skipRest();
    void skipRestWithCountdown();
    void checkForRestCompletion(Date at);
    void startNextSet();
    void startRestFromPhone(int64_t seconds);
    void startRestTimerFromPhone(double startTimestamp, double duration);
    void pauseRestTimerFromPhone(double pauseTimestamp, double remainingTime);
    void resumeRestTimerFromPhone(double resumeTimestamp, double remainingTime);
    // The phone gave its rest a new length or lengthened it: from `startTimestamp` the rest
    // runs `duration` seconds of `total`, also when it was paused.
    void adjustRestTimerFromPhone(double startTimestamp, double duration, double total);
    bool isRestTimerUpdaterRunning() const { return restTimerUpdater_ && restTimerUpdater_->isValid(); }

    // Set end, reviews and manual corrections.
    void endSetEarly();
    void recordSetReview(int64_t setIndex, const WatchReviewVerdict& verdict);
    void incrementRep();
    void decrementRep();
    void armPendingReviewTimeout(const PendingSetReview& review);
    void applyWorkoutTypeFromPhone(WorkoutType type, const std::string& source);
    void applyRepCountFromPhone(int64_t count);

    // The kit's workout session.
    void workoutSessionDidChangeToFromDate(HealthWorkoutSession& session, HealthWorkoutSessionState toState,
                                           HealthWorkoutSessionState fromState, Date date) override;
    void workoutSessionDidFailWithError(HealthWorkoutSession& session, const HealthError& error) override;

    // Senders to the phone.
    void sendEventToPhone(const std::string& event, std::optional<int64_t> rep, const Json& payload);
    void sendEventToPhone(const std::string& event, const Json& payload);
    void sendWatchInfoToPhone();
    void logToPhone(const std::string& tag, const std::string& msg);

    // Data from the phone through the mirrored session.
    void workoutSessionDidReceiveDataFromRemoteWorkoutSession(HealthWorkoutSession& session,
                                                             const std::vector<Bytes>& data) override;

    static constexpr const char* lastVersionedConfigKey = "OrvexLastVersionedConfig";
    static constexpr const char* activeWorkoutKey = "OrvexActiveWorkout";

private:
    struct Private {};

public:
    WatchWorkoutSessionManager(Private, std::shared_ptr<UserDefaults> defaults, std::shared_ptr<WatchSession> session);

private:
    void loadPersistedConfig();
    void cleanupStaleSession();
    void persistVersionedConfig(int64_t version, const WorkoutConfig& config);
    void configWaitExpired();
    void safetyNetAfterSessionEnded();
    void endWorkoutSession();
    void startCountdownWithHaptics(bool isInitialStart);
    void startCountdownWithHapticsForResume();
    void runCountdown(bool resume, bool isInitialStart);
    void stopCountdown();
    void startLiftingAfterRest();
    void startRestTimerUpdater();
    void restTick(RepeatingTimer& timer);
    // Records the phone's rest change at `stamp`; false (and a debug line naming `what`) when an
    // applied change is newer.
    bool restChangeIsCurrent(double stamp, const char* what);
    void stopRestTimer();
    void runPhoneEvent(const std::string& name, const Json& event);
    // The phone's pause or resume of the lifting phase; false when it was decided before the
    // watch's own latest pause, resume or lift and so is overtaken.
    bool liftCommandIsCurrent(const std::string& name, const Json& event);
    void pauseWorkout(double decidedAt);
    // The lifting phase changed by a decision at `decidedAt`.
    void noteLiftDecision(double decidedAt);
    // False for a phone message id already applied.
    bool firstPhoneMessage(const Json& message);

    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<WatchSession> session_;
    std::shared_ptr<HealthStore> healthStore_;
    mutable std::mutex sessionMutex_;
    std::shared_ptr<HealthWorkoutSession> workoutSession_;
    OrvexWatchSessionMode sessionMode_;
    int64_t configVersion_ = 0;
    bool configConfirmedForSession_ = false;
    bool pendingDetectorStart_ = false;
    DelayedTask configWaitTimeout_;
    bool configWaitArmed_ = false;
    int64_t configRequestAttempts_ = 0;
    bool didShowFinalCompletedEarly_ = false;
    // Read by the headless controller from any thread.
    std::atomic<bool> headlessOwnedSession_{false};
    // The session started for headless detection (main queue only).
    std::weak_ptr<HealthWorkoutSession> headlessSession_;
    std::shared_ptr<RepeatingTimer> countdownTimer_;
    std::shared_ptr<RepeatingTimer> restTimerUpdater_;
    DelayedTask pendingReviewTimeoutTask_;
    // The paused set lifts again with its own detector and recorder.
    bool resumingPausedSet_ = false;
    // The phone's time of the last rest start, pause or resume applied.
    std::optional<double> lastRestStamp_;
    // The time of the latest pause, resume or lift decision applied (main queue only).
    std::optional<double> lastLiftStamp_;
    std::mutex phoneIdsMutex_;
    std::set<std::string> appliedPhoneIds_;
    std::deque<std::string> appliedPhoneOrder_;
};

}  // namespace orvex
