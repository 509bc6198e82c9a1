/*
 * Copies the watch session's state into four published flags and logs what it read. Creation picks
 * a session or none, builds the manager and posts the first check, so the flags stay false until
 * that check or an explicit call runs. Later changes of the session show up only after another
 * check.
 */
#include "OrvexCore/Status/WatchStatusManager.hpp"

#include <string>
#include <utility>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/SharedInstances.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

namespace {

std::string text(bool value) { return value ? "true" : "false"; }

}  // namespace

std::shared_ptr<WatchStatusManager> WatchStatusManager::shared() {
    static SharedInstance<WatchStatusManager> instance("WatchStatusManager", [] { return create(); });
    return instance.get();
}

std::shared_ptr<WatchStatusManager> WatchStatusManager::create() {
    return create(WatchSession::isSupported() ? WatchSession::defaultSession() : nullptr);
}

std::shared_ptr<WatchStatusManager> WatchStatusManager::create(std::shared_ptr<WatchSession> session) {
    auto manager = std::make_shared<WatchStatusManager>(Private{}, std::move(session));
    // Posted after construction because weak_from_this() yields nothing until a shared_ptr owns
    // the object. The task holds only a weak reference and so does not prolong the manager's life.
    MainQueue::post(weakly(manager->weak_from_this(), [](WatchStatusManager& self) { self.checkWatchAppAvailability(); }));
    return manager;
}

WatchStatusManager::WatchStatusManager(Private, std::shared_ptr<WatchSession> session) : session_(std::move(session)) {}

void WatchStatusManager::checkWatchAppAvailability() {
    // Without a session each flag is set to false, which also overwrites values assigned from
    // outside.
    if (!session_) {
        OrvexLogger::connectivity("WatchConnectivity not supported on this device");
        isWatchPaired = false;
        isWatchAppInstalled = false;
        isWatchReachable = false;
        isWatchAvailable = false;
        return;
    }
    OrvexLogger::connectivity("🔍 WCSession state: " + std::to_string(static_cast<int>(session_->activationState())) +
                              ", delegate: " + session_->delegateDescription());
    isWatchPaired = session_->isPaired();
    isWatchAppInstalled = session_->isWatchAppInstalled();
    isWatchReachable = session_->isReachable();
    // Reachability does not count: paired and installed but unreachable still gives available. The
    // session is asked again rather than the published flags, which other threads may assign.
    isWatchAvailable = session_->isPaired() && session_->isWatchAppInstalled();
    OrvexLogger::connectivity("Watch paired: " + text(isWatchPaired.get()) + ", app installed: " +
                              text(isWatchAppInstalled.get()) + ", reachable: " + text(isWatchReachable.get()) +
                              ", available: " + text(isWatchAvailable.get()));
}

}  // namespace orvex
