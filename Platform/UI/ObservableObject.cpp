/*
 * Notifies subscribed callbacks through an entry list that the publisher owns and its
 * subscriptions reach weakly.
 */
#include "Platform/UI/ObservableObject.hpp"

#include <algorithm>

namespace orvex::ui {

void ObjectWillChangePublisher::send() const {
    std::vector<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard<std::mutex> guard(core_->mutex);
        // Callbacks run on this copy without the lock, so one may subscribe without deadlocking;
        // its new entry waits for the next send.
        entries = core_->entries;
    }
    for (const auto& e : entries) {
        // Checked just before each call, since an earlier callback may have ended this
        // subscription while the copy still holds it.
        if (e->active) e->callback();
    }
}

Subscription ObjectWillChangePublisher::subscribe(std::function<void()> callback) const {
    auto entry = std::make_shared<Entry>(Entry{std::move(callback)});
    {
        std::lock_guard<std::mutex> guard(core_->mutex);
        core_->entries.push_back(entry);
    }
    std::weak_ptr<Core> weakCore = core_;
    return Subscription([weakCore, entry] {
        entry->active = false;
        if (auto core = weakCore.lock()) {
            std::lock_guard<std::mutex> guard(core->mutex);
            auto& list = core->entries;
            list.erase(std::remove(list.begin(), list.end(), entry), list.end());
        }
    });
}

}  // namespace orvex::ui
