#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Runtime/Subscription.hpp"

namespace orvex {

// The "about to change" signal of an observable object: send() calls every subscriber, on the
// sending thread, before the object stores a new value. Unlike Published<T> it carries no value
// and delivers nothing on subscription. Safe from any thread; callbacks run outside the lock and
// may subscribe or unsubscribe; tokens may outlive the notifier.
class ChangeNotifier {
public:
    using Callback = std::function<void()>;

    ChangeNotifier() = default;
    ChangeNotifier(const ChangeNotifier&) = delete;
    ChangeNotifier& operator=(const ChangeNotifier&) = delete;

    void send() const {
        std::vector<std::shared_ptr<Subscriber>> subscribers;
        {
            std::lock_guard<std::mutex> guard(core_->mutex);
            subscribers = core_->subscribers;
        }
        for (const auto& subscriber : subscribers) {
            if (subscriber->active.load(std::memory_order_acquire)) subscriber->callback();
        }
    }

    [[nodiscard]] Subscription subscribe(Callback callback) const {
        auto subscriber = std::make_shared<Subscriber>(std::move(callback));
        {
            std::lock_guard<std::mutex> guard(core_->mutex);
            core_->subscribers.push_back(subscriber);
        }
        std::weak_ptr<Core> weakCore = core_;
        std::weak_ptr<Subscriber> weakSubscriber = subscriber;
        return Subscription([weakCore, weakSubscriber] {
            auto entry = weakSubscriber.lock();
            if (!entry) return;
            entry->active.store(false, std::memory_order_release);
            if (auto core = weakCore.lock()) {
                std::shared_ptr<Subscriber> removed;  // released after the lock
                std::lock_guard<std::mutex> guard(core->mutex);
                auto& list = core->subscribers;
                auto it = std::find(list.begin(), list.end(), entry);
                if (it != list.end()) {
                    removed = std::move(*it);
                    list.erase(it);
                }
            }
        });
    }

private:
    struct Subscriber {
        explicit Subscriber(Callback cb) : callback(std::move(cb)) {}
        Callback callback;
        std::atomic<bool> active{true};
    };
    struct Core {
        std::mutex mutex;
        std::vector<std::shared_ptr<Subscriber>> subscribers;
    };

    std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

}  // namespace orvex
