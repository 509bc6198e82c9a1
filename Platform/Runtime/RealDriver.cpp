#include "Platform/Runtime/RealDriver.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace orvex {

namespace {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// Delays beyond this are "never": such work stays queued until cancelled or dropped.
constexpr double kNeverSeconds = 1.0e9;
// Waits are cut into slices no longer than this, so far-off deadlines cannot overflow.
constexpr auto kMaxWait = std::chrono::seconds(3600);

TimePoint dueAfter(double delay) {
    if (!(delay < kNeverSeconds)) return TimePoint::max();
    return SteadyClock::now() +
           std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(delay));
}

// Time-ordered work of one thread: the main loop or one serial queue.
class WorkList {
public:
    ~WorkList() { close(); }

    // Once the list is closed, work is dropped as it arrives (destroyed outside the lock).
    void add(double delay, ScheduledWork work) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (closed_) return;
            items_.emplace(Key{dueAfter(delay), nextSeq_++}, std::move(work));
        }
        changed_.notify_all();
    }

    // Drops all work and every later arrival. Work is destroyed outside the lock, in rounds,
    // since destroying a capture (the last reference to an owner) may post again.
    void close() {
        for (;;) {
            std::map<Key, ScheduledWork> dropped;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                closed_ = true;
                if (items_.empty()) break;
                dropped.swap(items_);
            }
        }
        changed_.notify_all();
    }

    // Returns nothing at once when `stop(isEmpty)` holds; otherwise takes the first live item
    // that is due, or waits (until one is due, `deadline` passes, work arrives or `stop` holds)
    // and returns nothing.
    template <class Stop>
    std::optional<ScheduledWork> takeOrWait(std::optional<TimePoint> deadline, Stop stop) {
        std::vector<ScheduledWork> dropped;  // destroyed after the lock: captures may post
        std::unique_lock<std::mutex> lock(mutex_);
        while (!items_.empty() && items_.begin()->second.handle.isCancelled()) {
            dropped.push_back(std::move(items_.begin()->second));
            items_.erase(items_.begin());
        }
        if (stop(items_.empty())) return std::nullopt;
        TimePoint nowPoint = SteadyClock::now();
        if (!items_.empty() && items_.begin()->first.due <= nowPoint) {
            ScheduledWork work = std::move(items_.begin()->second);
            items_.erase(items_.begin());
            return work;
        }
        TimePoint wake = nowPoint + kMaxWait;
        if (!items_.empty() && items_.begin()->first.due < wake) wake = items_.begin()->first.due;
        if (deadline && *deadline < wake) wake = *deadline;
        std::uint64_t seq = nextSeq_;
        changed_.wait_until(lock, wake, [&] { return nextSeq_ != seq || stop(items_.empty()); });
        return std::nullopt;
    }

    // Wakes a waiting thread so it re-checks its stop condition.
    template <class Change>
    void update(Change change) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            change();
        }
        changed_.notify_all();
    }

private:
    struct Key {
        TimePoint due;
        std::uint64_t seq;
        bool operator<(const Key& other) const {
            return std::tie(due, seq) < std::tie(other.due, other.seq);
        }
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Key, ScheduledWork> items_;
    std::uint64_t nextSeq_ = 0;
    bool closed_ = false;
};

// A serial queue's worker. The thread owns the state and ends once the queue object is gone
// and no work is left, so work posted before the queue was destroyed still runs.
class RealQueue : public QueueBackend {
public:
    explicit RealQueue(std::string label) : QueueBackend(std::move(label)), state_(std::make_shared<State>()) {
        std::thread([state = state_, id = id(), name = this->label()] { work(*state, id, name); }).detach();
    }

    ~RealQueue() override {
        state_->list.update([&] { state_->released = true; });
    }

    void schedule(double delay, ScheduledWork work) override { state_->list.add(delay, std::move(work)); }

    void sync(const std::function<void()>& fn) override {
        if (isCurrent()) {
            fn();
            return;
        }
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        state_->list.add(0.0, ScheduledWork{[&] {
                                                try {
                                                    fn();
                                                    done.set_value();
                                                } catch (...) {
                                                    done.set_exception(std::current_exception());
                                                }
                                            },
                                            DelayedTask{}});
        finished.get();
    }

private:
    struct State {
        WorkList list;
        bool released = false;  // guarded by the list's mutex (set through update())
    };

    static void work(State& state, std::uint64_t id, const std::string& label) {
        CurrentQueueScope scope(id);
        for (;;) {
            bool finished = false;
            auto item = state.list.takeOrWait(std::nullopt, [&](bool isEmpty) {
                finished = state.released && isEmpty;
                return finished;
            });
            if (finished) return;
            if (item) {
                try {
                    if (item->fn) item->fn();
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "SerialQueue %s: work threw: %s\n", label.c_str(), error.what());
                } catch (...) {
                    std::fprintf(stderr, "SerialQueue %s: work threw\n", label.c_str());
                }
            }
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace

struct RealDriver::MainLoop {
    WorkList list;
    bool stopRequested = false;  // guarded by the list's mutex
    std::atomic<bool> running{false};
};

namespace {

enum class LoopEnd { condition, stopped, timeout };

LoopEnd pump(RealDriver::MainLoop& loop, const std::function<bool()>& condition, double timeoutSeconds) {
    if (loop.running.exchange(true)) {
        throw std::logic_error("RealDriver: the main loop is already running on another thread");
    }
    struct Running {
        RealDriver::MainLoop& loop;
        ~Running() { loop.running.store(false); }
    } running{loop};

    std::optional<TimePoint> deadline;
    if (std::isnan(timeoutSeconds) || timeoutSeconds < kNeverSeconds) {
        deadline = dueAfter(RuntimeDriver::sanitizedDelay(timeoutSeconds));
    }
    for (;;) {
        if (condition && condition()) return LoopEnd::condition;
        bool stopped = false;
        auto item = loop.list.takeOrWait(deadline, [&](bool) {
            stopped = loop.stopRequested;
            return stopped;
        });
        if (stopped) {
            loop.list.update([&] { loop.stopRequested = false; });
            return LoopEnd::stopped;
        }
        if (item) {
            if (item->fn) item->fn();
            continue;
        }
        if (deadline && SteadyClock::now() >= *deadline) return LoopEnd::timeout;
    }
}

}  // namespace

RealDriver::RealDriver() : main_(std::make_shared<MainLoop>()) {}

// Queued work may hold the last reference to an object whose destructor posts again: the list
// is closed first, so such posts are dropped instead of landing in a list being destroyed.
RealDriver::~RealDriver() { main_->list.close(); }

Date RealDriver::now() const {
    auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return Date(std::chrono::duration<double>(sinceEpoch).count());
}

void RealDriver::scheduleOnMain(double delay, ScheduledWork work) {
    main_->list.add(sanitizedDelay(delay), std::move(work));
}

std::shared_ptr<QueueBackend> RealDriver::makeSerialQueue(const std::string& label) {
    return std::make_shared<RealQueue>(label);
}

bool RealDriver::runMainLoopUntil(const std::function<bool()>& condition, double timeoutSeconds) {
    LoopEnd end = pump(*main_, condition, timeoutSeconds);
    return end == LoopEnd::condition || (condition && condition());
}

bool RealDriver::runMainLoop(double timeoutSeconds) {
    return pump(*main_, nullptr, timeoutSeconds) == LoopEnd::stopped;
}

void RealDriver::stopMainLoop() {
    main_->list.update([&] { main_->stopRequested = true; });
}

}  // namespace orvex
