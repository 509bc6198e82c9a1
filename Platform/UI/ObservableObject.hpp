#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Runtime/Subscription.hpp"

namespace orvex::ui {

// The one change publisher of an observable object: the object sends before each change of
// its published state, and a screen observing it redraws.
class ObjectWillChangePublisher {
public:
    ObjectWillChangePublisher() : core_(std::make_shared<Core>()) {}
    ObjectWillChangePublisher(const ObjectWillChangePublisher&) = delete;
    ObjectWillChangePublisher& operator=(const ObjectWillChangePublisher&) = delete;

    void send() const;
    [[nodiscard]] Subscription subscribe(std::function<void()> callback) const;

private:
    struct Entry {
        std::function<void()> callback;
        bool active = true;
    };
    struct Core {
        std::mutex mutex;
        std::vector<std::shared_ptr<Entry>> entries;
    };
    std::shared_ptr<Core> core_;
};

// An object whose changes a screen observes.
class ObservableObject {
public:
    virtual ~ObservableObject() = default;
    const ObjectWillChangePublisher& objectWillChange() const { return objectWillChange_; }

private:
    ObjectWillChangePublisher objectWillChange_;
};

}  // namespace orvex::ui
