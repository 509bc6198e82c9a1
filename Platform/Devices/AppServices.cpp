/*
 * Keeps app-level state in memory, apart from the vendor identifier, which lives in the user
 * defaults, and passes activation changes to registered observers. A simulated notification copies
 * the observer list under the mutex and posts one main-queue task that calls the copies in order,
 * with the mutex released. Handlers may therefore call back into this object, and an observer
 * added after the copy misses that notification.
 */
#include "Platform/Devices/AppServices.hpp"

#include <atomic>
#include <utility>

#include "Platform/Devices/AppBundle.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

std::shared_ptr<AppServices> AppServices::shared() {
    static SharedInstance<AppServices> instance("AppServices", [] { return std::make_shared<AppServices>(); });
    return instance.get();
}

AppServices::AppServices(std::shared_ptr<UserDefaults> defaults)
    : defaults_(defaults ? std::move(defaults) : UserDefaults::standard()) {}

std::optional<std::string> AppServices::identifierForVendor() {
    std::lock_guard<std::mutex> guard(mutex_);
    // A pin comes before the stored identifier and is not written to the defaults; pinned to
    // nullopt, it withholds the identifier.
    if (pinned_) return pinnedValue_;
    // Only the length is checked: canonical UUID text has 32 hex digits and 4 hyphens, so 36
    // characters. A value of another length is replaced below. The lock is held throughout, so two
    // concurrent first requests on this object cannot make two identifiers.
    if (auto kept = defaults_->string(vendorIdentifierKey); kept && kept->size() == 36) return kept;
    std::string made = makeUUIDString();
    defaults_->setString(vendorIdentifierKey, made);
    return made;
}

std::optional<std::string> AppServices::mainBundleIdentifier() { return Bundle::main()->bundleIdentifier(); }

void AppServices::simulateIdentifierForVendor(std::optional<std::string> identifier) {
    std::lock_guard<std::mutex> guard(mutex_);
    pinned_ = true;
    pinnedValue_ = std::move(identifier);
}

void AppServices::addDidBecomeActiveObserver(std::function<void()> handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    didBecomeActiveObservers_.push_back(std::move(handler));
}

void AppServices::simulateDidBecomeActive() {
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        observers = didBecomeActiveObservers_;
    }
    MainQueue::post([observers = std::move(observers)] {
        for (const auto& observer : observers) observer();
    });
}

Subscription AppServices::addObserver(Notification name, std::function<void()> handler) {
    // A removed observer stays in its list, switched off: the lists only grow by one entry per
    // observer ever added, and a task already posted skips it.
    auto live = std::make_shared<std::atomic<bool>>(true);
    auto observer = [live, handler = std::move(handler)] {
        // The flag is read when the task runs, so cancelling between post and run still silences
        // the handler.
        if (live->load()) handler();
    };
    if (name == Notification::didBecomeActive) {
        // Called without holding mutex_, because it takes that non-recursive mutex itself.
        addDidBecomeActiveObserver(std::move(observer));
    } else {
        std::lock_guard<std::mutex> guard(mutex_);
        willResignActiveObservers_.push_back(std::move(observer));
    }
    // The token holds just the flag, not this object. The handler and whatever it captured stay in
    // the list after cancellation, so captures should be weak where lifetime matters.
    return Subscription([live] { live->store(false); });
}

void AppServices::simulateWillResignActive() {
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        observers = willResignActiveObservers_;
    }
    MainQueue::post([observers = std::move(observers)] {
        for (const auto& observer : observers) observer();
    });
}

void AppServices::setIdleTimerDisabled(bool disabled) {
    std::lock_guard<std::mutex> guard(mutex_);
    idleTimerDisabled_ = disabled;
}

bool AppServices::isIdleTimerDisabled() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return idleTimerDisabled_;
}

void AppServices::open(const std::string& url) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Only recorded, with repeats kept.
    openedURLs_.push_back(url);
}

std::vector<std::string> AppServices::openedURLs() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return openedURLs_;
}

}  // namespace orvex
