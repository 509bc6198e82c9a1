#pragma once

#include <atomic>
#include <memory>

namespace orvex {

// Handle to work scheduled for later (a delayed block, a sleeping task, one timer tick).
// Copies share one state: cancelling any copy cancels the work. Cancelled work never runs;
// cancelling after the work ran, or twice, does nothing. A default-constructed handle refers
// to no work: cancel() is a no-op on it and isCancelled() stays false.
class DelayedTask {
public:
    DelayedTask() = default;

    // A fresh handle to attach to newly scheduled work.
    static DelayedTask make() {
        DelayedTask task;
        task.cancelled_ = std::make_shared<std::atomic<bool>>(false);
        return task;
    }

    void cancel() const {
        if (cancelled_) cancelled_->store(true, std::memory_order_release);
    }
    bool isCancelled() const {
        return cancelled_ && cancelled_->load(std::memory_order_acquire);
    }

    friend bool operator==(const DelayedTask& a, const DelayedTask& b) {
        return a.cancelled_ == b.cancelled_;
    }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace orvex
