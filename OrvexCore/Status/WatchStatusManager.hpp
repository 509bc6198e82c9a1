#pragma once

#include <memory>

#include "Platform/Link/WatchSession.hpp"
#include "Platform/Runtime/Published.hpp"

namespace orvex {

// Whether a watch is paired, has the kit's app, is reachable, and is available for a workout
// (paired and app installed). It only reads the watch session: it never activates it and
// listens to nothing, so the values change only on a check or an assignment. The published
// values are safe to read and assign from any thread; a check publishes on the thread that
// calls it (the first one on the main queue).
class WatchStatusManager : public std::enable_shared_from_this<WatchStatusManager> {
public:
    static std::shared_ptr<WatchStatusManager> shared();
    // With the default session when the device supports one, else none; schedules the first
    // check on the main queue.
    static std::shared_ptr<WatchStatusManager> create();
    // With `session` (nullptr: no session).
    static std::shared_ptr<WatchStatusManager> create(std::shared_ptr<WatchSession> session);

    Published<bool> isWatchPaired{false};
    Published<bool> isWatchAppInstalled{false};
    Published<bool> isWatchReachable{false};
    Published<bool> isWatchAvailable{false};

    // Reads the session now, on the caller's thread, and assigns all four values.
    void checkWatchAppAvailability();

    const std::shared_ptr<WatchSession>& session() const { return session_; }

private:
    struct Private {};

public:
    WatchStatusManager(Private, std::shared_ptr<WatchSession> session);

private:
    std::shared_ptr<WatchSession> session_;
};

}  // namespace orvex
