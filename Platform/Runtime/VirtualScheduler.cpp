/*
 * Keeps posted work in one map sorted by due time, and runs it by repeatedly taking the first due
 * item, setting the clock to its due time and calling it. Main-queue and serial-queue work share
 * that map and are told apart by a queue id. One mutex guards the map and the clock, and it is
 * released before an item runs, so running work can post more.
 */
#include "Platform/Runtime/VirtualScheduler.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace orvex {

struct VirtualScheduler::Core {
    struct Key {
        double due;
        // Breaks ties: two items due at the same time get different keys, so both stay in the map,
        // in posting order.
        std::uint64_t seq;
        bool operator<(const Key& other) const {
            return std::tie(due, seq) < std::tie(other.due, other.seq);
        }
    };
    struct Entry {
        ScheduledWork work;
        std::uint64_t queueId;  // 0: the main queue
    };

    mutable std::mutex mutex;
    double now;
    std::uint64_t nextSeq = 0;
    std::size_t maxItemsPerRun = defaultMaxItemsPerRun;
    std::map<Key, Entry> items;

    explicit Core(Date start) : now(start.secondsSince1970) {}

    void add(double delay, ScheduledWork work, std::uint64_t queueId) {
        std::lock_guard<std::mutex> guard(mutex);
        // The due time is fixed when the work is posted: at clock 100, a delay of 5 makes it due
        // at 105.
        items.emplace(Key{now + RuntimeDriver::sanitizedDelay(delay), nextSeq++}, Entry{std::move(work), queueId});
    }

    // Removes and returns the first live item due no later than `limit` (of one queue when
    // `onlyQueue` is set), and moves the clock up to its due time. Drops cancelled items met.
    std::optional<Entry> take(double limit, std::optional<std::uint64_t> onlyQueue) {
        std::vector<Entry> dropped;  // destroyed after the lock: captures may post on destruction
        std::lock_guard<std::mutex> guard(mutex);
        // The map is sorted by due time, so the scan can stop at the first item past the limit.
        for (auto it = items.begin(); it != items.end() && it->first.due <= limit;) {
            if (it->second.work.handle.isCancelled()) {
                dropped.push_back(std::move(it->second));
                it = items.erase(it);
                continue;
            }
            // Other queues' items are stepped over, not removed, and wait for a later run.
            if (onlyQueue && it->second.queueId != *onlyQueue) {
                ++it;
                continue;
            }
            // Overdue work must not pull the clock back: after a jump from 100 to 130, an item due
            // at 110 runs at 130.
            if (it->first.due > now) now = it->first.due;
            Entry entry = std::move(it->second);
            items.erase(it);
            return entry;
        }
        return std::nullopt;
    }

    static bool run(Entry& entry) {
        // Checked again because the handle can be cancelled after take() looked at it; calling an
        // empty function would throw.
        if (entry.work.handle.isCancelled() || !entry.work.fn) return false;
        QueueBackend::CurrentQueueScope scope(entry.queueId);
        entry.work.fn();
        return true;
    }

    std::size_t runThrough(double limit, std::optional<std::uint64_t> onlyQueue = std::nullopt) {
        std::size_t ran = 0;
        std::size_t taken = 0;
        std::size_t limitCount;
        {
            std::lock_guard<std::mutex> guard(mutex);
            limitCount = maxItemsPerRun;
        }
        purgeCancelled();
        // The map is searched afresh each time, so work posted by the last item runs in this same
        // pass if it is due by the limit.
        while (auto entry = take(limit, onlyQueue)) {
            // With a limit of 3, the fourth item taken throws before it is run.
            if (++taken > limitCount) {
                throw std::runtime_error("VirtualScheduler: more than " + std::to_string(limitCount) +
                                         " items in one run; some work keeps re-posting itself");
            }
            if (run(*entry)) ++ran;
        }
        return ran;
    }

    // Cancelled work holds captures (a timer, an owner) until dropped; drop it early.
    void purgeCancelled() {
        std::vector<Entry> dropped;  // destroyed after the lock
        std::lock_guard<std::mutex> guard(mutex);
        for (auto it = items.begin(); it != items.end();) {
            if (it->second.work.handle.isCancelled()) {
                dropped.push_back(std::move(it->second));
                it = items.erase(it);
            } else {
                ++it;
            }
        }
    }

    double currentTime() const {
        std::lock_guard<std::mutex> guard(mutex);
        return now;
    }
};

namespace {

class VirtualQueue : public QueueBackend {
public:
    VirtualQueue(std::string label, std::weak_ptr<VirtualScheduler::Core> core)
        : QueueBackend(std::move(label)), core_(std::move(core)) {}

    void schedule(double delay, ScheduledWork work) override {
        // Once the scheduler is gone the weak pointer is empty and the work is dropped.
        if (auto core = core_.lock()) core->add(delay, std::move(work), id());
    }

    void sync(const std::function<void()>& fn) override {
        // A caller already on this queue is in the middle of an item, so the waiting items are not
        // run first.
        if (!isCurrent()) {
            if (auto core = core_.lock()) core->runThrough(core->currentTime(), id());
        }
        CurrentQueueScope scope(id());
        fn();
    }

private:
    std::weak_ptr<VirtualScheduler::Core> core_;
};

}  // namespace

VirtualScheduler::VirtualScheduler(Date start) : core_(std::make_shared<Core>(start)) {}

VirtualScheduler::~VirtualScheduler() = default;

Date VirtualScheduler::now() const { return Date(core_->currentTime()); }

void VirtualScheduler::scheduleOnMain(double delay, ScheduledWork work) {
    core_->add(sanitizedDelay(delay), std::move(work), 0);
}

std::shared_ptr<QueueBackend> VirtualScheduler::makeSerialQueue(const std::string& label) {
    return std::make_shared<VirtualQueue>(label, core_);
}

std::size_t VirtualScheduler::runUntilIdle() { return core_->runThrough(core_->currentTime()); }

std::size_t VirtualScheduler::advanceBy(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0) return runUntilIdle();
    return advanceTo(now() + seconds);
}

std::size_t VirtualScheduler::advanceTo(Date date) {
    double target = date.secondsSince1970;
    if (!std::isfinite(target)) return runUntilIdle();
    // A target in the past is raised to the current time, so work that is already due still runs.
    std::size_t ran = core_->runThrough(std::max(target, core_->currentTime()));
    std::lock_guard<std::mutex> guard(core_->mutex);
    // Items move the clock just to their own due times. Going from 100 to 110 with one item due at
    // 104 runs it at 104, and this line then moves the clock to 110.
    if (target > core_->now) core_->now = target;
    return ran;
}

void VirtualScheduler::jumpBy(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0) return;
    std::lock_guard<std::mutex> guard(core_->mutex);
    core_->now += seconds;
}

void VirtualScheduler::discardPending() {
    // Destroying captures may post again; a few rounds catch that, the rest goes with the scheduler.
    for (int round = 0; round < 8; ++round) {
        // Destroyed at the end of each round, after the lock is released, because a destructor
        // that posts needs the same mutex.
        std::map<Core::Key, Core::Entry> dropped;
        {
            std::lock_guard<std::mutex> guard(core_->mutex);
            if (core_->items.empty()) return;
            dropped.swap(core_->items);
        }
    }
}

std::size_t VirtualScheduler::pendingCount() const {
    std::lock_guard<std::mutex> guard(core_->mutex);
    std::size_t count = 0;
    for (const auto& [key, entry] : core_->items) {
        // Cancelled items stay in the map until a run or a discard removes them, so they must be
        // skipped here.
        if (!entry.work.handle.isCancelled()) ++count;
    }
    return count;
}

std::optional<Date> VirtualScheduler::nextDueDate() const {
    std::lock_guard<std::mutex> guard(core_->mutex);
    for (const auto& [key, entry] : core_->items) {
        if (!entry.work.handle.isCancelled()) return Date(key.due);
    }
    return std::nullopt;
}

void VirtualScheduler::setMaxItemsPerRun(std::size_t limit) {
    std::lock_guard<std::mutex> guard(core_->mutex);
    core_->maxItemsPerRun = limit;
}

}  // namespace orvex
