#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvex {

enum class WatchSessionActivationState : int { notActivated = 0, inactive = 1, activated = 2 };

// The phone's end of the phone-watch session: what it knows about the paired watch. Reads are
// safe from any thread. This is the probe; messaging joins it later.
class WatchSession {
public:
    // Whether this device supports a watch session at all.
    static bool isSupported();
    // The process's one session (the same object on every call until a test environment resets).
    static std::shared_ptr<WatchSession> defaultSession();

    WatchSession() = default;

    WatchSessionActivationState activationState() const;
    // The textual form of the session's delegate: "nil" while there is none.
    std::string delegateDescription() const;
    bool isPaired() const;
    bool isWatchAppInstalled() const;
    bool isReachable() const;

    // Simulation face.
    static void setSupported(bool supported);
    void setPaired(bool paired);
    void setWatchAppInstalled(bool installed);
    void setReachable(bool reachable);
    void setActivationState(WatchSessionActivationState state);
    void setDelegateDescription(std::optional<std::string> description);
    // Paired, app installed and reachable, as after a successful activation.
    void simulateReadyWatch();

private:
    mutable std::mutex mutex_;
    WatchSessionActivationState activationState_ = WatchSessionActivationState::notActivated;
    std::optional<std::string> delegateDescription_;
    bool paired_ = false;
    bool appInstalled_ = false;
    bool reachable_ = false;
};

}  // namespace orvex
