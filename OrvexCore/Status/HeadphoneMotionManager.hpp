#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Devices/AudioSession.hpp"
#include "Platform/Devices/HeadphoneMotion.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Subscription.hpp"

namespace orvex {

// The process-wide view of the earbuds: connected (head motion available) and in the ears (and
// the audio route plays to them over Bluetooth A2DP or LE). It never starts motion updates.
// Every refresh runs on the main queue and assigns both values, changed or not, so the values
// and what the publishers emit always come from the main thread.
class HeadphoneMotionManager : public std::enable_shared_from_this<HeadphoneMotionManager> {
public:
    static std::shared_ptr<HeadphoneMotionManager> shared();
    // Registers for route changes and schedules the first refresh. nullptr collaborators get a
    // new headphone motion source and the shared audio session.
    static std::shared_ptr<HeadphoneMotionManager> create(std::shared_ptr<HeadphoneMotionSource> motionManager = nullptr,
                                                          std::shared_ptr<AudioSession> audioSession = nullptr);

    Published<bool> isHeadphoneConnected{false};
    Published<bool> isHeadphoneInEar{false};

    // Schedules one refresh on the main queue and returns; never refreshes synchronously.
    void checkHeadphoneStatus();
    // Refreshes now; on the main queue only. For whoever must know the earbuds' state at once
    // (a workout made right after the earbuds connected, before the scheduled refresh ran).
    void refreshNow();
    // The name of the first Bluetooth (A2DP, LE or HFP) output of the current route.
    std::optional<std::string> getHeadphoneDeviceName() const;
    // Route-change observer; may be called on any thread, only posts to the main queue.
    void audioRouteChanged(const AudioRouteChangeNotification& notification);

    const std::shared_ptr<HeadphoneMotionSource>& motionManager() const { return motionManager_; }
    const std::shared_ptr<AudioSession>& audioSession() const { return audioSession_; }

private:
    struct Private {};

public:
    HeadphoneMotionManager(Private, std::shared_ptr<HeadphoneMotionSource> motionManager,
                           std::shared_ptr<AudioSession> audioSession);

private:
    void refresh();
    bool inEarTest() const;

    std::shared_ptr<HeadphoneMotionSource> motionManager_;
    std::shared_ptr<AudioSession> audioSession_;
    Subscription routeObserver_;
};

}  // namespace orvex
