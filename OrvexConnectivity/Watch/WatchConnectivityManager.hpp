#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OrvexConnectivity/Watch/WatchMessage.hpp"
#include "OrvexCore/DataCollection/RawSetRecorder.hpp"
#include "OrvexCore/WristDetection/WatchRepDetector.hpp"
#include "Platform/Devices/WatchMotion.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Link/WatchSession.hpp"
#include "Platform/Runtime/DelayedTask.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/SerialQueue.hpp"

namespace orvex {

// The watch's one owner of its link session: it activates it, is its only delegate, keeps
// the reachability, filters application contexts by their stamp, routes what the phone sends
// to the workout session manager, and offers the carriers through which every watch component
// reaches the phone. Sends never block: envelopes go out from a background queue of its own.
class WatchConnectivityManager : public WatchSessionDelegate,
                                 public std::enable_shared_from_this<WatchConnectivityManager> {
public:
    static std::shared_ptr<WatchConnectivityManager> shared();
    // Serving `session`: becomes its delegate, activates it and reads its received context.
    static std::shared_ptr<WatchConnectivityManager> create(std::shared_ptr<WatchSession> session);

    Published<std::optional<WatchWorkoutState>> currentWorkoutState{std::nullopt};
    Published<int64_t> restTimeRemaining{0};
    Published<int64_t> restTimeTotal{0};
    Published<bool> isConnected{false};
    Published<bool> hasPendingWorkout{false};

    const std::shared_ptr<WatchSession>& session() const { return session_; }
    const std::shared_ptr<WatchMotionManager>& motionManager() const { return motionManager_; }
    const std::shared_ptr<SerialQueue>& motionQueue() const { return motionQueue_; }
    double lastHandledTimestamp() const;
    int64_t setIndex() const;

    // Builds the envelope and sends it from the background queue; returns at once. Any thread.
    void sendSimpleEvent(const std::string& eventType, const Json& inputPayload);
    // The event ladder: the workout session's data channel while it runs, else the link's
    // interactive message, falling back to queued user info. Gives the envelope its message id.
    // Envelopes leave in the order given: one waits for the workout session's answer to the
    // one before it (a fallback included) before it goes.
    void sendEnvelope(Json envelope);
    // sendEnvelope() from the background queue; returns at once.
    void sendEnvelopeLater(Json envelope);
    // A typed message: the workout session's data channel, else message data while reachable.
    void sendMessage(const WatchMessage& message);

    // Set capture. A capture belongs to one set: its index is the session manager's set number
    // when it starts, never below the last ended set's index + 1, and its file and counts carry it.
    void startMotionCapture();
    // The paused set lifts again: same detector and recorder, updates restarted (a new capture
    // when there is no set to go on with).
    void resumeMotionCapture();
    void stopMotionCapture();
    // Ends the current set once: a set whose window runs is not ended again.
    void endSetAndTransferCSV(bool setEndedEarly);
    void resetForNewWorkout();
    void swapDetectorWorkoutType(const std::string& workoutType);
    // One sample to a detector and a recorder (either may be absent); detector first.
    void feedMotionSample(const WatchDeviceMotion& motion, const std::shared_ptr<WatchRepDetector>& detector,
                          const std::shared_ptr<RawSetRecorder>& recorder);
    // The index of the set being captured (0 before the first).
    int64_t captureSetIndex() const;
    // Sets whose 12 s window still runs.
    std::size_t pendingWindows() const;

    // Link session delegate.
    void sessionActivationDidCompleteWithError(WatchSession& session, WatchSessionActivationState state,
                                               const std::optional<LinkError>& error) override;
    void sessionReachabilityDidChange(WatchSession& session) override;
    void sessionDidReceiveMessage(WatchSession& session, const Json& message) override;
    void sessionDidReceiveMessageData(WatchSession& session, const Bytes& messageData) override;
    void sessionDidReceiveApplicationContext(WatchSession& session, const Json& applicationContext) override;
    // Phone events the phone queued because its message may not have arrived.
    void sessionDidReceiveUserInfo(WatchSession& session, const Json& userInfo) override;

    void checkApplicationContext();
    void handleApplicationContext(const Json& context);
    void handleIncomingMessage(const WatchMessage& message);

    static constexpr const char* workoutRequestedNotification = "com.orvex.workoutRequested";

private:
    struct Private {};

public:
    WatchConnectivityManager(Private, std::shared_ptr<WatchSession> session);

private:
    void processContextMessage(const Json& context);
    void runEventLadder(const Json& envelope);
    // The envelope in flight has been handed to its carrier: the next one goes.
    void envelopeLeft();
    void sendEventViaWatchConnectivity(const Json& envelope);
    void sendViaWatchConnectivity(const WatchMessage& message);

    std::shared_ptr<WatchSession> session_;
    std::shared_ptr<WatchMotionManager> motionManager_;
    std::shared_ptr<SerialQueue> motionQueue_;
    std::shared_ptr<SerialQueue> sendQueue_;
    mutable std::mutex mutex_;
    struct SetWindow {
        DelayedTask task;
        std::shared_ptr<RawSetRecorder> recorder;
        std::shared_ptr<WatchRepDetector> detector;
        int64_t live = 0;
        int64_t index = 0;
    };
    void startDeviceMotion();
    void attachRepCallback(const std::shared_ptr<WatchRepDetector>& detector, int64_t index);
    void repDetected(const std::shared_ptr<WatchRepDetector>& detector, int64_t index, int64_t count);
    void flushAndTransferAfterRestWindow(const std::shared_ptr<RawSetRecorder>& recorder,
                                         const std::shared_ptr<WatchRepDetector>& detector, int64_t liveRepCount,
                                         bool setEndedEarly, int64_t index);
    void clearRecorderIfCurrent(const std::shared_ptr<RawSetRecorder>& recorder);
    std::optional<int64_t> expectedReps() const;

    std::shared_ptr<RawSetRecorder> recorder_;
    std::shared_ptr<WatchRepDetector> detector_;
    // The current capture's set, and whether it has been ended.
    int64_t captureIndex_ = 0;
    bool captureEnded_ = false;
    int64_t lastEndedIndex_ = 0;
    std::vector<SetWindow> windows_;
    int64_t setIndex_ = 0;  // the highest index a file was written for
    // Detector calls never overlap: the motion queue's feeding, flushes, counts and replays.
    mutable std::mutex detectorMutex_;
    double lastHandledTimestamp_ = 0.0;
    // Envelopes waiting for the one in flight.
    std::deque<Json> outbox_;
    bool envelopeInFlight_ = false;
};

}  // namespace orvex
