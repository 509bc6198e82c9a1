/*
 * Holds the process's audio state in memory: category and options, activation flag, route, and
 * queues of failures to inject. Setters first use up a queued failure and otherwise store the new
 * state. A route change swaps the route under the session's mutex, copies the observer list under
 * the list's own mutex, then calls the observers with neither held. The list sits in a shared
 * block so that subscriptions can refer to it weakly.
 */
#include "Platform/Devices/AudioSession.hpp"

#include <utility>

#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

AudioRoute AudioRoute::builtInSpeaker() {
    AudioRoute route;
    route.outputs = {AudioPortDescription{AudioPortType::builtInSpeaker, "Speaker"}};
    return route;
}

std::shared_ptr<AudioSession> AudioSession::sharedInstance() {
    static SharedInstance<AudioSession> instance("AudioSession", [] { return std::make_shared<AudioSession>(); });
    return instance.get();
}

DeviceError AudioSession::sampleError(std::string text) {
    return DeviceError{"NSOSStatusErrorDomain", 561017449, std::move(text)};
}

AudioSessionCategory AudioSession::category() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return category_;
}

AudioSessionCategoryOptions AudioSession::categoryOptions() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return options_;
}

std::optional<DeviceError> AudioSession::setCategory(AudioSessionCategory category) {
    return setCategory(category, AudioSessionCategoryOptions{});
}

std::optional<DeviceError> AudioSession::setCategory(AudioSessionCategory category, AudioSessionCategoryOptions options) {
    std::lock_guard<std::mutex> guard(mutex_);
    // A queued failure is consumed before any state is touched, so category, options and history
    // stay as they were. With two failures queued, two calls fail in the order queued and the
    // third succeeds.
    if (!categoryFailures_.empty()) {
        DeviceError error = std::move(categoryFailures_.front());
        categoryFailures_.pop_front();
        return error;
    }
    category_ = category;
    options_ = options;
    history_.emplace_back(category, options);
    return std::nullopt;
}

std::optional<DeviceError> AudioSession::setActive(bool active, uint64_t /*options*/) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Activation has its own queue, separate from the category one. Deactivating uses up an entry
    // too, so setActive(false) can return the injected error and leave the session active.
    if (!activationFailures_.empty()) {
        DeviceError error = std::move(activationFailures_.front());
        activationFailures_.pop_front();
        return error;
    }
    active_ = active;
    return std::nullopt;
}

bool AudioSession::isActive() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return active_;
}

AudioRoute AudioSession::currentRoute() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return route_;
}

Subscription AudioSession::addRouteChangeObserver(RouteChangeObserver observer) {
    // Each registration gets its own entry, so removal goes by pointer identity, and adding the
    // same callback twice yields two independent subscriptions.
    auto entry = std::make_shared<Observer>(Observer{std::move(observer)});
    {
        std::lock_guard<std::mutex> guard(observers_->mutex);
        observers_->list.push_back(entry);
    }
    // The token may outlive the session (a reset shared instance): it holds the list weakly.
    std::weak_ptr<ObserverList> weakList = observers_;
    std::weak_ptr<Observer> weakEntry = entry;
    return Subscription([weakList, weakEntry] {
        auto list = weakList.lock();
        auto entry = weakEntry.lock();
        if (!list || !entry) return;
        std::lock_guard<std::mutex> guard(list->mutex);
        // The local `entry` is destroyed after the guard, so the callback's captures are not
        // released by this function while the list is locked.
        std::erase(list->list, entry);
    });
}

void AudioSession::simulateRouteChange(AudioRoute route, AudioRouteChangeReason reason) {
    AudioRouteChangeNotification notification;
    notification.reason = reason;
    std::vector<std::shared_ptr<Observer>> observers;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        notification.previousRoute = std::exchange(route_, std::move(route));
    }
    {
        std::lock_guard<std::mutex> guard(observers_->mutex);
        // Working on a copy lets a callback add or remove observers without deadlock or a broken
        // iteration. An observer removed after this point is still called for the current change.
        observers = observers_->list;
    }
    for (const auto& observer : observers) {
        if (observer->callback) observer->callback(notification);
    }
}

void AudioSession::failNextSetCategory(DeviceError error) {
    std::lock_guard<std::mutex> guard(mutex_);
    categoryFailures_.push_back(std::move(error));
}

void AudioSession::failNextActivation(DeviceError error) {
    std::lock_guard<std::mutex> guard(mutex_);
    activationFailures_.push_back(std::move(error));
}

std::vector<std::pair<AudioSessionCategory, AudioSessionCategoryOptions>> AudioSession::categoryHistory() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return history_;
}

}  // namespace orvex
