#include "Platform/Runtime/RuntimeDriver.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "Platform/Runtime/RealDriver.hpp"

namespace orvex {

namespace {

thread_local std::uint64_t currentQueue = 0;
std::atomic<std::uint64_t> nextQueueId{1};

struct DriverSlot {
    std::mutex mutex;
    std::shared_ptr<RuntimeDriver> driver;
};

// Never destroyed: destructors that run at exit (shared instances, the driver's own queued work)
// still post through current(), and a slot torn down at exit would hand out a driver that is
// being destroyed. The installed driver is released only by install().
DriverSlot& slot() {
    static DriverSlot* instance = new DriverSlot;
    return *instance;
}

std::mutex& driverMutex() { return slot().mutex; }

std::shared_ptr<RuntimeDriver>& driverSlot() { return slot().driver; }

}  // namespace

QueueBackend::QueueBackend(std::string label)
    : label_(std::move(label)), id_(nextQueueId.fetch_add(1)) {}

std::uint64_t QueueBackend::currentQueueId() { return currentQueue; }

QueueBackend::CurrentQueueScope::CurrentQueueScope(std::uint64_t id) : previous_(currentQueue) {
    currentQueue = id;
}

QueueBackend::CurrentQueueScope::~CurrentQueueScope() { currentQueue = previous_; }

std::shared_ptr<RuntimeDriver> RuntimeDriver::current() {
    std::lock_guard<std::mutex> guard(driverMutex());
    auto& slot = driverSlot();
    if (!slot) slot = std::make_shared<RealDriver>();
    return slot;
}

std::shared_ptr<RuntimeDriver> RuntimeDriver::installed() {
    std::lock_guard<std::mutex> guard(driverMutex());
    return driverSlot();
}

std::shared_ptr<RuntimeDriver> RuntimeDriver::install(std::shared_ptr<RuntimeDriver> driver) {
    std::shared_ptr<RuntimeDriver> previous;
    {
        std::lock_guard<std::mutex> guard(driverMutex());
        previous = std::exchange(driverSlot(), std::move(driver));
    }
    return previous;
}

}  // namespace orvex
