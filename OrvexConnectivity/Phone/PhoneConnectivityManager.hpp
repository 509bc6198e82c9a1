#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrvexConnectivity/Phone/WatchLaunchError.hpp"
#include "OrvexConnectivity/Watch/WatchMessage.hpp"
#include "OrvexCore/Model/MotionPayload.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexCore/HostAPI/OrvexHeadlessEvent.hpp"
#include "Platform/Health/HealthWorkoutSession.hpp"
#include "Platform/Link/WatchSession.hpp"
#include "Platform/Runtime/DelayedTask.hpp"

namespace orvex {

// One callback per watch event; a later registration replaces the earlier. Called on the main
// queue with the callback registered when the call runs.
template <class... Args>
class PhoneHandlerSlot {
public:
    using Handler = std::function<void(Args...)>;
    void set(Handler handler) {
        std::lock_guard<std::mutex> guard(mutex_);
        handler_ = std::make_shared<Handler>(std::move(handler));
    }
    std::shared_ptr<Handler> get() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return handler_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Handler> handler_;
};

// The phone's end of the watch link. It pushes configurations (versioned application context
// plus the "config" event), launches and starts the watch workout and waits for the watch's
// "watchReady", relays the engine's messages (the mirrored workout session while it runs, else
// an interactive message), and turns the watch's envelopes into its handler slots, whichever
// carrier they came by, each event id once. It replies to every message that asks for a reply.
class PhoneConnectivityManager : public WatchSessionDelegate,
                                 public HealthWorkoutSessionDelegate,
                                 public std::enable_shared_from_this<PhoneConnectivityManager> {
public:
    using Completion = std::function<void(const std::optional<PhoneLinkFailure>& failure)>;

    static std::shared_ptr<PhoneConnectivityManager> shared();
    // Serving `session` (its delegate; activates it) with `healthStore` for mirrored sessions.
    static std::shared_ptr<PhoneConnectivityManager> create(std::shared_ptr<WatchSession> session,
                                                           std::shared_ptr<HealthStore> healthStore);

    // How long startWorkoutOnWatch and launchWatchApp wait for "watchReady".
    static constexpr double readyTimeout = 10.0;

    // Commands. Completions run on the main queue.
    void startWorkoutOnWatch(const WorkoutConfig& config, Completion completion);
    void launchWatchApp(Completion completion);
    void sendRawMessage(const Json& original);
    void endWorkoutOnWatch(const std::optional<WorkoutResult>& result);
    void updateRestTimer(int64_t remaining, int64_t total);
    void sendVersionedConfigToWatch(const std::optional<VersionedConfig>& versioned);
    void sendVersionedConfigEvent(const VersionedConfig& versioned);
    // "confirmWorkoutType" when it is the exercise last sent, else "correctWorkoutType".
    void confirmWorkoutTypeToWatch(const std::string& workoutType);
    void setupHealthKitMirroring();
    void cleanupStaleSession();

    // The configuration the watch is answered with when it asks.
    std::optional<VersionedConfig> lastSentConfig() const;
    std::shared_ptr<HealthWorkoutSession> mirroredSession() const;

    // Handler slots.
    void setMotionDataHandler(std::function<void(const MotionPayload&)> h) { motionData.set(std::move(h)); }
    void setWorkoutStartHandler(std::function<void()> h) { workoutStart.set(std::move(h)); }
    void setWatchTypeReportHandler(std::function<void(const std::string&)> h) { watchTypeReport.set(std::move(h)); }
    void setWorkoutPauseHandler(std::function<void()> h) { workoutPause.set(std::move(h)); }
    void setWorkoutResumeHandler(std::function<void()> h) { workoutResume.set(std::move(h)); }
    void setRestTimerStartHandler(std::function<void(double, double)> h) { restTimerStart.set(std::move(h)); }
    void setRestTimerPauseHandler(std::function<void(double)> h) { restTimerPause.set(std::move(h)); }
    void setRestTimerResumeHandler(std::function<void(double)> h) { restTimerResume.set(std::move(h)); }
    void setRestTimerSkipHandler(std::function<void()> h) { restTimerSkip.set(std::move(h)); }
    void setAboutToReLiftHandler(std::function<void()> h) { aboutToReLift.set(std::move(h)); }
    void setManualIncrementHandler(std::function<void()> h) { manualIncrement.set(std::move(h)); }
    void setManualDecrementHandler(std::function<void()> h) { manualDecrement.set(std::move(h)); }
    void setWatchEndSetEarlyHandler(std::function<void()> h) { watchEndSetEarly.set(std::move(h)); }
    void setFinishAndSaveHandler(std::function<void()> h) { finishAndSave.set(std::move(h)); }
    void setFinishAndDiscardHandler(std::function<void()> h) { finishAndDiscard.set(std::move(h)); }
    void setWatchReadyHandler(std::function<void()> h) { watchReady.set(std::move(h)); }
    void setWorkoutStartingHandler(std::function<void()> h) { workoutStarting.set(std::move(h)); }
    void setWatchRepDetectedHandler(std::function<void(int64_t)> h) { watchRepDetected.set(std::move(h)); }
    void setWatchRepCountResetHandler(std::function<void(int64_t)> h) { watchRepCountReset.set(std::move(h)); }
    void setWatchReviewVerdictHandler(std::function<void(int64_t, const std::string&, std::optional<int64_t>)> h) {
        watchReviewVerdict.set(std::move(h));
    }
    // Set index, contents, rest verdict token, extra repetitions, exercise, repetitions.
    void setWatchSetCSVHandler(std::function<void(int64_t, const Bytes&, const std::string&, int64_t,
                                                  const std::optional<std::string>&, int64_t)> h) {
        watchSetCSV.set(std::move(h));
    }
    // Headless events; each also reaches its SDK entry point. An empty callback clears the slot.
    void setHeadlessEventHandler(std::function<void(const OrvexHeadlessEvent&)> h) { headlessEvent.set(std::move(h)); }
    void setMirroringRunningHandler(std::function<void()> h) { mirroringRunning.set(std::move(h)); }
    void setWorkoutResetHandler(std::function<void()> h) { workoutReset.set(std::move(h)); }

    // Link session delegate.
    void sessionActivationDidCompleteWithError(WatchSession&, WatchSessionActivationState,
                                               const std::optional<LinkError>&) override;
    void sessionReachabilityDidChange(WatchSession&) override;
    void sessionDidReceiveMessage(WatchSession&, const Json& message) override;
    void sessionDidReceiveMessageReplyHandler(WatchSession&, const Json& message, LinkReplyHandler reply) override;
    void sessionDidReceiveMessageData(WatchSession&, const Bytes& data) override;
    void sessionDidReceiveMessageDataReplyHandler(WatchSession&, const Bytes& data, LinkDataReplyHandler reply) override;
    void sessionDidReceiveUserInfo(WatchSession&, const Json& userInfo) override;
    void sessionDidReceiveFile(WatchSession&, const SessionFile& file) override;
    // Mirrored workout session delegate.
    void workoutSessionDidChangeToFromDate(HealthWorkoutSession&, HealthWorkoutSessionState to,
                                           HealthWorkoutSessionState from, Date date) override;
    void workoutSessionDidReceiveDataFromRemoteWorkoutSession(HealthWorkoutSession&,
                                                             const std::vector<Bytes>& data) override;

private:
    struct Private {};

public:
    PhoneConnectivityManager(Private, std::shared_ptr<WatchSession> session, std::shared_ptr<HealthStore> healthStore);

private:
    // One dictionary from any carrier: an envelope is applied unless its id was already seen.
    void receive(const Json& dictionary, const char* carrier);
    // receive() for a dictionary the link handed over as a value: dropped when nested too deep.
    void receiveDictionary(const Json& dictionary, const char* carrier);
    void dispatch(const std::string& event, const Json& payload);
    // False when `event` is no headless name.
    bool dispatchHeadless(const std::string& event, const Json& payload);
    // Marks `id` applied; false when it already was.
    bool firstTime(const std::string& id);
    // The watch's workout ended (either side finished it).
    void workoutOver();
    // The phone starts a new workout: nothing of the last one's sets or rests holds (under the lock).
    void newWorkoutFromPhone();
    void awaitReady(Completion completion);
    void readyArrived();
    void sendTyped(const WatchMessage& message);
    void refreshWatchStatus();

    template <class... Args, class... Values>
    void fire(const PhoneHandlerSlot<Args...>& slot, Values... values);
    // Whether the phone has told the watch that `set` (or a later one) is completed.
    bool setIsCompleted(int64_t set) const;
    // False for a pause or lift of the watch decided before the last one applied or sent.
    bool liftEventIsCurrent(const std::string& event, const Json& payload);

    std::shared_ptr<WatchSession> session_;
    std::shared_ptr<HealthStore> healthStore_;
    mutable std::mutex mutex_;
    std::shared_ptr<HealthWorkoutSession> mirrored_;
    std::optional<VersionedConfig> lastSent_;
    double lastContextStamp_ = 0.0;
    std::set<std::string> appliedIds_;
    std::deque<std::string> appliedOrder_;
    std::set<std::size_t> deliveredFiles_;
    int64_t headlessSetsCounted_ = 0;
    // Every launch still waiting for "watchReady": one answer completes them all.
    std::vector<Completion> pendingReady_;
    // The last set the phone told the watch it completed; counts of it or earlier come late.
    int64_t completedSet_ = 0;
    std::optional<double> lastRestStamp_;
    // A watch start was applied and its workout has not ended; a lifting that came before any
    // start (its payload), for the start that arrives after it.
    bool watchStartApplied_ = false;
    std::optional<Json> liftingBeforeStart_;
    // The time of the latest pause or lift decision of either end applied or sent.
    std::optional<double> lastLiftStamp_;
    // While the watch's pause is handed to its handler: the watch's decision time, which the
    // engine's "pauseLift" in answer to it keeps.
    std::optional<double> watchPauseStamp_;
    DelayedTask readyTimeout_;

    PhoneHandlerSlot<const MotionPayload&> motionData;
    PhoneHandlerSlot<> workoutStart;
    PhoneHandlerSlot<const std::string&> watchTypeReport;
    PhoneHandlerSlot<> workoutPause;
    PhoneHandlerSlot<> workoutResume;
    PhoneHandlerSlot<double, double> restTimerStart;
    PhoneHandlerSlot<double> restTimerPause;
    PhoneHandlerSlot<double> restTimerResume;
    PhoneHandlerSlot<> restTimerSkip;
    PhoneHandlerSlot<> aboutToReLift;
    PhoneHandlerSlot<> manualIncrement;
    PhoneHandlerSlot<> manualDecrement;
    PhoneHandlerSlot<> watchEndSetEarly;
    PhoneHandlerSlot<> finishAndSave;
    PhoneHandlerSlot<> finishAndDiscard;
    PhoneHandlerSlot<> watchReady;
    PhoneHandlerSlot<> workoutStarting;
    PhoneHandlerSlot<int64_t> watchRepDetected;
    PhoneHandlerSlot<int64_t> watchRepCountReset;
    PhoneHandlerSlot<int64_t, const std::string&, std::optional<int64_t>> watchReviewVerdict;
    PhoneHandlerSlot<int64_t, const Bytes&, const std::string&, int64_t, const std::optional<std::string>&, int64_t>
        watchSetCSV;
    PhoneHandlerSlot<const OrvexHeadlessEvent&> headlessEvent;
    PhoneHandlerSlot<> mirroringRunning;
    PhoneHandlerSlot<> workoutReset;
};

// Whether the companion watch app is installed, and the words for when it is not.
class WatchAppChecker {
public:
    static std::shared_ptr<WatchAppChecker> shared();
    explicit WatchAppChecker(std::shared_ptr<WatchSession> session);

    void checkWatchAppAvailability();
    bool isWatchAppInstalled() const;
    std::string getMissingWatchAppMessage() const;
    // The host app's display name ("CFBundleDisplayName", else "CFBundleName"); may be empty.
    std::string clientAppName() const;

private:
    std::shared_ptr<WatchSession> session_;
    mutable std::mutex mutex_;
    bool installed_ = false;
};

}  // namespace orvex
