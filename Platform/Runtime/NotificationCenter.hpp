#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Runtime/Subscription.hpp"

namespace orvex {

// The default notification centre: named notifications without object or user info. A post
// from any thread reaches each observer registered at that moment on the main queue; an
// observer removed before its turn is skipped.
class NotificationCenter {
public:
    static std::shared_ptr<NotificationCenter> defaultCenter();

    void post(const std::string& name);
    [[nodiscard]] Subscription addObserver(const std::string& name, std::function<void()> observer);

private:
    struct Observer {
        std::string name;
        std::function<void()> fn;
    };
    struct Core {
        std::mutex mutex;
        std::vector<std::shared_ptr<Observer>> observers;
    };
    // Shared with the subscription tokens, which may outlive the centre.
    std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

}  // namespace orvex
