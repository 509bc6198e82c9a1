#include "Platform/Link/WatchSession.hpp"

#include <atomic>
#include <utility>

#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

namespace {

// Whether the device supports a watch session; a test environment puts back "supported".
struct Support {
    std::atomic<bool> supported{true};
};

std::shared_ptr<Support> support() {
    static SharedInstance<Support> instance("WatchSessionSupport", [] { return std::make_shared<Support>(); });
    return instance.get();
}

}  // namespace

bool WatchSession::isSupported() { return support()->supported.load(); }

void WatchSession::setSupported(bool supported) { support()->supported.store(supported); }

std::shared_ptr<WatchSession> WatchSession::defaultSession() {
    static SharedInstance<WatchSession> instance("WatchSession", [] { return std::make_shared<WatchSession>(); });
    return instance.get();
}

WatchSessionActivationState WatchSession::activationState() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return activationState_;
}

std::string WatchSession::delegateDescription() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return delegateDescription_.value_or("nil");
}

bool WatchSession::isPaired() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return paired_;
}

bool WatchSession::isWatchAppInstalled() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return appInstalled_;
}

bool WatchSession::isReachable() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return reachable_;
}

void WatchSession::setPaired(bool paired) {
    std::lock_guard<std::mutex> guard(mutex_);
    paired_ = paired;
}

void WatchSession::setWatchAppInstalled(bool installed) {
    std::lock_guard<std::mutex> guard(mutex_);
    appInstalled_ = installed;
}

void WatchSession::setReachable(bool reachable) {
    std::lock_guard<std::mutex> guard(mutex_);
    reachable_ = reachable;
}

void WatchSession::setActivationState(WatchSessionActivationState state) {
    std::lock_guard<std::mutex> guard(mutex_);
    activationState_ = state;
}

void WatchSession::setDelegateDescription(std::optional<std::string> description) {
    std::lock_guard<std::mutex> guard(mutex_);
    delegateDescription_ = std::move(description);
}

void WatchSession::simulateReadyWatch() {
    std::lock_guard<std::mutex> guard(mutex_);
    paired_ = true;
    appInstalled_ = true;
    reachable_ = true;
    activationState_ = WatchSessionActivationState::activated;
}

}  // namespace orvex
