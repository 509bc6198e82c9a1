#include "Platform/Devices/AppServices.hpp"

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
    if (pinned_) return pinnedValue_;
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

}  // namespace orvex
