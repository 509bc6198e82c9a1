#pragma once

#include <mutex>
#include <type_traits>

namespace orvex {

// Plain locks, the same under both drivers; they satisfy Lockable, so std::lock_guard,
// std::unique_lock and std::scoped_lock work with them.
template <class Mutex>
class BasicLock {
public:
    BasicLock() = default;
    BasicLock(const BasicLock&) = delete;
    BasicLock& operator=(const BasicLock&) = delete;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

    // Runs `fn` while holding the lock and returns its result.
    template <class F>
    decltype(auto) withLock(F&& fn) {
        std::lock_guard<Mutex> guard(mutex_);
        return std::forward<F>(fn)();
    }

private:
    Mutex mutex_;
};

using Lock = BasicLock<std::mutex>;
// Taken again by the thread holding it without deadlock; unlock once per lock.
using RecursiveLock = BasicLock<std::recursive_mutex>;

}  // namespace orvex
