/*
 * Delivers named notifications by matching observers under the core's lock, then queuing one
 * main-queue item per match. Those items and the subscription tokens hold weak references, so
 * between calls the core's list alone keeps an observer alive. Callbacks run later, outside that
 * lock.
 */
#include "Platform/Runtime/NotificationCenter.hpp"

#include <algorithm>
#include <utility>

#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenter() {
    static SharedInstance<NotificationCenter> instance("NotificationCenter",
                                                       [] { return std::make_shared<NotificationCenter>(); });
    return instance.get();
}

void NotificationCenter::post(const std::string& name) {
    std::vector<std::weak_ptr<Observer>> targets;
    {
        std::lock_guard<std::mutex> guard(core_->mutex);
        for (const auto& o : core_->observers) {
            if (o->name == name) targets.push_back(o);
        }
    }
    for (auto& weak : targets) {
        MainQueue::post([weak] {
            // The strong reference lasts through the call, so a callback that drops its own
            // subscription is not destroyed mid-run.
            if (auto o = weak.lock()) o->fn();
        });
    }
}

Subscription NotificationCenter::addObserver(const std::string& name, std::function<void()> observer) {
    auto entry = std::make_shared<Observer>(Observer{name, std::move(observer)});
    {
        std::lock_guard<std::mutex> guard(core_->mutex);
        core_->observers.push_back(entry);
    }
    std::weak_ptr<Core> weakCore = core_;
    std::weak_ptr<Observer> weakEntry = entry;
    return Subscription([weakCore, weakEntry] {
        auto core = weakCore.lock();
        auto target = weakEntry.lock();
        if (!core || !target) return;
        // Taken after `target`, so it unlocks first and the observer's captures are destroyed
        // outside the lock.
        std::lock_guard<std::mutex> guard(core->mutex);
        std::erase(core->observers, target);
    });
}

}  // namespace orvex
