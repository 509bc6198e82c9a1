#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Devices/DeviceError.hpp"
#include "Platform/Runtime/Date.hpp"
#include "Platform/Runtime/SerialQueue.hpp"

namespace orvex {

// The system's motion & fitness authorisation. Values outside the four cases can come back
// from the system; readers treat them as they document.
enum class MotionAuthorizationStatus : int {
    notDetermined = 0,
    restricted = 1,
    denied = 2,
    authorized = 3,
};

// "notDetermined", "restricted", "denied", "authorized", or "unknown(<raw>)".
std::string caseName(MotionAuthorizationStatus status);

// One entry of the motion-activity history.
struct MotionActivity {
    Date startDate;
    bool stationary = false;
    bool walking = false;
    bool running = false;
};

using MotionActivityQueryHandler =
    std::function<void(const std::optional<std::vector<MotionActivity>>& activities,
                       const std::optional<DeviceError>& error)>;

// The motion-activity service. Its history query is what raises the system's permission prompt
// when the user has not been asked yet.
class MotionActivityManager {
public:
    MotionActivityManager() = default;

    static MotionAuthorizationStatus authorizationStatus();

    // Delivers the activities from `start` to `end` to `handler` on `queue` (nullptr: the main
    // queue). While the authorisation is not determined, the prompt shows first and the
    // handler runs once the user has answered it.
    void queryActivityStarting(Date start, Date end, std::shared_ptr<SerialQueue> queue,
                               MotionActivityQueryHandler handler);
};

// The simulation face: the authorisation the user has given and how the user answers the
// prompt. Process-wide; a test environment resets it to "not determined, answers allow".
class SimulatedMotionActivity {
public:
    enum class PromptAnswer {
        allow,     // authorized
        deny,      // denied
        restrict,  // restricted (as a device policy would)
        dismiss,   // the handler runs while the status is still not determined
        wait,      // the prompt stays up until answerPendingPrompt()
    };

    static std::shared_ptr<SimulatedMotionActivity> shared();

    MotionAuthorizationStatus authorizationStatus() const;
    void setAuthorizationStatus(MotionAuthorizationStatus status);
    void setPromptAnswer(PromptAnswer answer);

    // Answers a prompt left up by PromptAnswer::wait: the status becomes `status` and every
    // waiting handler is delivered.
    void answerPendingPrompt(MotionAuthorizationStatus status);

    std::size_t promptCount() const;
    std::size_t queryCount() const;
    std::size_t pendingPromptCount() const;

    // Used by MotionActivityManager.
    void query(std::shared_ptr<SerialQueue> queue, MotionActivityQueryHandler handler);

private:
    struct Waiting {
        std::shared_ptr<SerialQueue> queue;
        MotionActivityQueryHandler handler;
    };
    static void deliver(const Waiting& waiting);

    mutable std::mutex mutex_;
    MotionAuthorizationStatus status_ = MotionAuthorizationStatus::notDetermined;
    PromptAnswer answer_ = PromptAnswer::allow;
    std::size_t prompts_ = 0;
    std::size_t queries_ = 0;
    std::vector<Waiting> waiting_;
};

// Runs `fn` on `queue`, or on the main queue when `queue` is null.
void deliverOn(const std::shared_ptr<SerialQueue>& queue, std::function<void()> fn);

}  // namespace orvex
