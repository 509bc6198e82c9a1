#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "Platform/Runtime/DelayedTask.hpp"
#include "Platform/Runtime/RuntimeDriver.hpp"

namespace orvex {

// A labelled serial queue ("com.orvex.RawSetRecorder"): its work runs one item at a time in
// posting order. It runs on the driver installed when the queue is made: its own worker thread
// on RealDriver, the one deterministic scheduler on VirtualScheduler. Work already posted still
// runs after the queue object is destroyed.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return backend_->label(); }

    void async(std::function<void()> fn);
    // Runs `fn` after the work due on this queue and returns its result (or rethrows what it
    // threw). Called from inside this queue, runs `fn` inline instead of deadlocking.
    void sync(const std::function<void()>& fn) { backend_->sync(fn); }
    template <class F>
        requires(!std::is_void_v<std::invoke_result_t<F&>>)
    std::invoke_result_t<F&> sync(F&& fn) {
        std::optional<std::invoke_result_t<F&>> result;
        backend_->sync([&] { result.emplace(fn()); });
        return std::move(*result);
    }
    // Runs `fn` on this queue after `seconds` (negative or NaN: as soon as possible).
    DelayedTask asyncAfter(double seconds, std::function<void()> fn);

    // True while the calling thread is running this queue's work.
    bool isCurrent() const { return backend_->isCurrent(); }

private:
    std::shared_ptr<QueueBackend> backend_;
};

}  // namespace orvex
