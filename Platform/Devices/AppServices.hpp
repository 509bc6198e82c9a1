#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Runtime/Subscription.hpp"

namespace orvex {

// What the kit asks of the app and device: the identifier for vendor, the main bundle's
// identifier, and the app's did-become-active notification.
class AppServices {
public:
    static std::shared_ptr<AppServices> shared();

    // `defaults` keeps the vendor identifier (null: the standard defaults).
    explicit AppServices(std::shared_ptr<UserDefaults> defaults = nullptr);

    // A UUID (upper-case canonical text) made on first request and kept in the defaults, so
    // it stays the same across launches; none while the simulation withholds it.
    std::optional<std::string> identifierForVendor();
    // The main bundle's "CFBundleIdentifier", if it declares one.
    static std::optional<std::string> mainBundleIdentifier();

    // Simulation face: pins the identifier for vendor to `identifier`, or to none.
    void simulateIdentifierForVendor(std::optional<std::string> identifier);

    // Registers `handler` for the did-become-active notification, for this object's life (there
    // is no removal). Handlers run on the main queue, in registration order.
    void addDidBecomeActiveObserver(std::function<void()> handler);
    // Simulation face: the app became active; its observers run in one main-queue task.
    void simulateDidBecomeActive();

    // The app's activation notifications as the notification centre names them.
    enum class Notification { didBecomeActive, willResignActive };
    // Observes `name` until the token goes (or is cancelled); handlers run on the main queue in
    // registration order, after the did-become-active observers registered above for that one.
    [[nodiscard]] Subscription addObserver(Notification name, std::function<void()> handler);
    // Simulation face: the app is about to leave the foreground; its observers run in one
    // main-queue task.
    void simulateWillResignActive();

    // The system idle timer: while disabled the device neither dims nor locks.
    void setIdleTimerDisabled(bool disabled);
    bool isIdleTimerDisabled() const;

    // Hands `url` to the system to open (no options, no completion).
    void open(const std::string& url);
    // Simulation face: every address handed to open(), oldest first.
    std::vector<std::string> openedURLs() const;

    static constexpr const char* vendorIdentifierKey = "com.orvex.platform.identifierForVendor";

private:
    std::shared_ptr<UserDefaults> defaults_;
    mutable std::mutex mutex_;
    bool pinned_ = false;
    std::optional<std::string> pinnedValue_;
    std::vector<std::function<void()>> didBecomeActiveObservers_;
    std::vector<std::function<void()>> willResignActiveObservers_;
    bool idleTimerDisabled_ = false;
    std::vector<std::string> openedURLs_;
};

}  // namespace orvex
