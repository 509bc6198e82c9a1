#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Bytes.hpp"
#include "Platform/Link/LinkSide.hpp"
#include "Platform/Runtime/Date.hpp"
#include "Platform/Runtime/SerialQueue.hpp"

namespace orvex {

enum class HealthWorkoutActivityType : int { functionalStrengthTraining = 20, traditionalStrengthTraining = 50 };
enum class HealthWorkoutLocationType : int { unknown = 1, indoor = 2, outdoor = 3 };

struct HealthWorkoutConfiguration {
    HealthWorkoutActivityType activityType = HealthWorkoutActivityType::functionalStrengthTraining;
    HealthWorkoutLocationType locationType = HealthWorkoutLocationType::indoor;
    bool operator==(const HealthWorkoutConfiguration&) const = default;
};

enum class HealthWorkoutSessionState : int { notStarted = 1, running = 2, ended = 3, paused = 4, prepared = 5, stopped = 6 };

inline int rawValue(HealthWorkoutSessionState state) { return static_cast<int>(state); }

struct HealthError {
    int code = 0;
    std::string description;
    const std::string& localizedDescription() const { return description; }
    bool operator==(const HealthError&) const = default;
};

class HealthWorkoutSession;

// Callbacks of a workout session, on the queue of the store that made it (the health
// service's own thread, not the main queue). Each does nothing unless overridden.
class HealthWorkoutSessionDelegate {
public:
    virtual ~HealthWorkoutSessionDelegate() = default;
    virtual void workoutSessionDidChangeToFromDate(HealthWorkoutSession&, HealthWorkoutSessionState,
                                                   HealthWorkoutSessionState, Date) {}
    virtual void workoutSessionDidFailWithError(HealthWorkoutSession&, const HealthError&) {}
    virtual void workoutSessionDidReceiveDataFromRemoteWorkoutSession(HealthWorkoutSession&, const std::vector<Bytes>&) {}
};

// The health service of one side. On the phone it accepts the sessions the watch mirrors.
class HealthStore : public std::enable_shared_from_this<HealthStore> {
public:
    using MirroringStartHandler = std::function<void(std::shared_ptr<HealthWorkoutSession>)>;

    explicit HealthStore(LinkSide side = LinkSide::watch);

    LinkSide side() const { return side_; }
    const std::shared_ptr<SerialQueue>& queue() const { return queue_; }

    // Phone: called on the store's queue with each session the watch starts mirroring. The
    // latest store that set a handler receives them.
    void setWorkoutSessionMirroringStartHandler(MirroringStartHandler handler);

private:
    friend class HealthWorkoutSession;
    LinkSide side_;
    std::shared_ptr<SerialQueue> queue_;
    mutable std::mutex mutex_;
    MirroringStartHandler mirroringStartHandler_;
};

// A workout session: the watch's own, or the phone's mirror of it. The data channel between
// the two crosses the phone-watch pair (carrier healthData) and takes its faults.
class HealthWorkoutSession : public std::enable_shared_from_this<HealthWorkoutSession> {
public:
    using Completion = std::function<void(bool success, const std::optional<HealthError>& error)>;

    struct Creation {
        std::shared_ptr<HealthWorkoutSession> session;
        std::optional<HealthError> error;
    };
    static Creation create(std::shared_ptr<HealthStore> store, HealthWorkoutConfiguration configuration);

    void setDelegate(std::weak_ptr<HealthWorkoutSessionDelegate> delegate);
    HealthWorkoutSessionState state() const;
    const HealthWorkoutConfiguration& workoutConfiguration() const { return configuration_; }
    bool isMirror() const { return mirror_; }
    std::optional<Date> startDate() const;

    void startActivity(Date date);
    void pause();
    void resume();
    void end();

    // Watch: offers the session to the phone's store; the completion runs on this store's queue.
    void startMirroringToCompanionDevice(Completion completion);
    // Hands `data` to the remote session's delegate; fails without a mirrored counterpart.
    void sendDataToRemoteWorkoutSession(Bytes data, Completion completion);

    // Simulation face.
    static void failNextCreation(HealthError error);
    void simulateFailure(HealthError error);
    // The sessions made by create(), oldest first (mirrors excluded).
    static std::vector<std::shared_ptr<HealthWorkoutSession>> createdSessions();

private:
    struct Private {};

public:
    HealthWorkoutSession(Private, std::shared_ptr<HealthStore> store, HealthWorkoutConfiguration configuration,
                         bool mirror);

private:
    void changeState(HealthWorkoutSessionState to, bool forward);
    std::shared_ptr<HealthWorkoutSessionDelegate> delegate() const;

    std::shared_ptr<HealthStore> store_;
    HealthWorkoutConfiguration configuration_;
    bool mirror_;
    mutable std::mutex mutex_;
    HealthWorkoutSessionState state_ = HealthWorkoutSessionState::notStarted;
    std::optional<Date> startDate_;
    std::weak_ptr<HealthWorkoutSessionDelegate> delegate_;
    std::weak_ptr<HealthWorkoutSession> remote_;
};

}  // namespace orvex
