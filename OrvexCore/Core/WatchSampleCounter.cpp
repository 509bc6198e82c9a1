#include "OrvexCore/Core/WatchSampleCounter.hpp"

namespace orvex {

namespace {

// Stands in until the Apple Watch detector is wired in: takes every sample, counts nothing.
class UncountedWatchSamples final : public WatchSampleCounter {
public:
    void processSample(double, double, double, double, double, double, double, double, double, double, double,
                       double, std::optional<double>, std::optional<double>, std::optional<double>,
                       std::optional<double>) override {}
    int64_t flush(bool /*final*/) override { return 0; }
};

}  // namespace

std::shared_ptr<WatchSampleCounter> makeWatchSampleCounter() { return std::make_shared<UncountedWatchSamples>(); }

}  // namespace orvex
