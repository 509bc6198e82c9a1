/*
 * Hands out configuration version numbers taken from the wall clock, with one mutex guarding the
 * last number given.
 */
#include "OrvexConnectivity/Phone/ConfigVersionSource.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

std::shared_ptr<ConfigVersionSource> ConfigVersionSource::shared() {
    static SharedInstance<ConfigVersionSource> instance("ConfigVersionSource",
                                                        [] { return std::make_shared<ConfigVersionSource>(); });
    return instance.get();
}

int64_t ConfigVersionSource::nextVersion() {
    const double ms = std::floor(Clock::now().timeIntervalSince1970() * 1000.0);
    // A NaN, infinite, negative or huge clock value becomes 0, which keeps the cast in range. With
    // last_ at 1000, a clock of 0 or 990 gives 1001.
    const int64_t now = std::isfinite(ms) && ms > 0 && ms < 9.0e18 ? static_cast<int64_t>(ms) : 0;
    std::lock_guard<std::mutex> guard(mutex_);
    last_ = std::max(now, last_ + 1);
    return last_;
}

int64_t ConfigVersionSource::lastVersion() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return last_;
}

}  // namespace orvex
