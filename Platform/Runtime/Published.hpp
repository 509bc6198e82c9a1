#pragma once

#include <algorithm>
#include <atomic>
#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Runtime/Subscription.hpp"

namespace orvex {

// An observable value. subscribe() delivers the current value at once, then every assignment
// (equal values included), on the thread that assigns. Reads and assignments may come from any
// thread; callbacks run outside the lock, so they may read, assign or unsubscribe (their own
// token included). A callback already running on another thread may finish after its token
// is destroyed; tokens may outlive the Published.
template <class T>
class Published {
public:
    using Callback = std::function<void(const T&)>;

    Published()
        requires std::default_initializable<T>
        : Published(T{}) {}
    explicit Published(T initial) : core_(std::make_shared<Core>(std::move(initial))) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    T get() const {
        std::lock_guard<std::mutex> guard(core_->mutex);
        return core_->value;
    }
    T value() const { return get(); }

    void set(T newValue) {
        std::vector<std::shared_ptr<Subscriber>> subscribers;
        T delivered = newValue;
        {
            std::lock_guard<std::mutex> guard(core_->mutex);
            core_->value = std::move(newValue);
            subscribers = core_->subscribers;
        }
        for (const auto& subscriber : subscribers) {
            if (subscriber->active.load(std::memory_order_acquire)) subscriber->callback(delivered);
        }
    }
    Published& operator=(T newValue) {
        set(std::move(newValue));
        return *this;
    }

    [[nodiscard]] Subscription subscribe(Callback callback) const { return addSubscriber(std::move(callback), true); }

    // Every later assignment, without the current value first.
    [[nodiscard]] Subscription subscribeToChanges(Callback callback) const {
        return addSubscriber(std::move(callback), false);
    }

private:
    Subscription addSubscriber(Callback callback, bool deliverCurrent) const {
        auto subscriber = std::make_shared<Subscriber>(std::move(callback));
        std::optional<T> current;
        {
            std::lock_guard<std::mutex> guard(core_->mutex);
            core_->subscribers.push_back(subscriber);
            if (deliverCurrent) current.emplace(core_->value);
        }
        std::weak_ptr<Core> weakCore = core_;
        std::weak_ptr<Subscriber> weakSubscriber = subscriber;
        Subscription token([weakCore, weakSubscriber] {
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
        if (current && subscriber->active.load(std::memory_order_acquire)) subscriber->callback(*current);
        return token;
    }

    struct Subscriber {
        explicit Subscriber(Callback cb) : callback(std::move(cb)) {}
        Callback callback;
        std::atomic<bool> active{true};
    };
    struct Core {
        explicit Core(T initial) : value(std::move(initial)) {}
        std::mutex mutex;
        T value;
        std::vector<std::shared_ptr<Subscriber>> subscribers;
    };

    std::shared_ptr<Core> core_;
};

}  // namespace orvex
