#include "OrvexCore/WristDetection/WalkingTest.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "OrvexCore/Signal/Statistics.hpp"

namespace orvex::wrist {

namespace {

// The acceleration and gravity of the 201 samples centred on `sample`, as locomotionAround()
// clips them; none when fewer than 10 samples remain.
std::optional<std::pair<std::span<const Vector3>, std::span<const Vector3>>> windowAround(
    int64_t sample, std::span<const Vector3> accel, std::span<const Vector3> gravity) {
    const int64_t lo = std::max<int64_t>(sample - 100, 0);
    const int64_t hi = std::min<int64_t>(sample + 101, static_cast<int64_t>(accel.size()));
    if (hi - lo < 10) return std::nullopt;
    const std::span<const Vector3> a = accel.subspan(static_cast<size_t>(lo),
                                                     static_cast<size_t>(hi - lo));
    const int64_t gravityEnd = std::min<int64_t>(hi, static_cast<int64_t>(gravity.size()));
    const int64_t gravityStart = std::min<int64_t>(lo, gravityEnd);
    const std::span<const Vector3> g = gravity.subspan(
        static_cast<size_t>(gravityStart), static_cast<size_t>(gravityEnd - gravityStart));
    return std::pair(a, g);
}

double horizontalRatioOf(std::span<const double> vertical, std::span<const double> horizontal) {
    const double verticalVariance = variance(vertical);
    return verticalVariance < 1e-9 ? 0.0 : variance(horizontal) / verticalVariance;
}

// Both verdicts of locomotionAround() from a window's split; the rhythm is only looked for in
// much horizontal motion, which a press rarely has.
bool walkingIn(std::span<const double> vertical, std::span<const double> horizontal) {
    return horizontalRatioOf(vertical, horizontal) > 0.18 &&
           LocomotionMonophasic::maxAutocorrelation(vertical, 20, 50) > 0.45;
}

}  // namespace

LocomotionMonophasic::Features locomotionAround(int64_t sample, std::span<const Vector3> accel,
                                                std::span<const Vector3> gravity) {
    LocomotionMonophasic::Features f;
    const auto window = windowAround(sample, accel, gravity);
    if (!window) return f;
    const auto [vertical, horizontal] =
        LocomotionMonophasic::verticalHorizontalSplit(window->first, window->second);
    f.periodicity = LocomotionMonophasic::maxAutocorrelation(vertical, 20, 50);
    f.horizontalRatio = horizontalRatioOf(vertical, horizontal);
    f.highFrequencyRatio = LocomotionMonophasic::highFrequencyRatio(vertical);
    f.isPeriodic = f.periodicity > 0.45;
    f.isHorizontal = f.horizontalRatio > 0.18;
    return f;
}

namespace {
// The bounds lo ..< hi of the window around `sample` in a stream of `count` samples; none
// when it holds fewer than 10.
std::optional<std::array<int64_t, 2>> boundsAround(int64_t sample, size_t count) {
    const int64_t lo = std::max<int64_t>(sample - 100, 0);
    const int64_t hi = std::min<int64_t>(sample + 101, static_cast<int64_t>(count));
    if (hi - lo < 10) return std::nullopt;
    return std::array<int64_t, 2>{lo, hi};
}
}  // namespace

bool WalkingTest::walkingAround(int64_t sample, std::span<const Vector3> accel,
                                std::span<const Vector3> gravity) {
    const auto count = std::min(accel.size(), gravity.size());
    const auto bounds = boundsAround(sample, count);
    if (!bounds) return false;
    const auto [lo, hi] = *bounds;
    if (static_cast<int64_t>(count) > count_) {
        for (const auto& key : cutShort_) answers_.erase(key);
        cutShort_.clear();
        count_ = static_cast<int64_t>(count);
    }
    const auto [it, fresh] = answers_.try_emplace({lo, hi}, false);
    if (!fresh) return it->second;
    if (hi == static_cast<int64_t>(count)) cutShort_.push_back({lo, hi});
    it->second = walkingAroundUnkept(sample, accel, gravity);
    return it->second;
}

bool WalkingTest::walkingAroundUnkept(int64_t sample, std::span<const Vector3> accel,
                                      std::span<const Vector3> gravity) {
    const auto count = std::min(accel.size(), gravity.size());
    const auto bounds = boundsAround(sample, count);
    if (!bounds) return false;
    const auto [lo, hi] = *bounds;
    // Each sample's split is its own, so the kept split of the last samples serves every window
    // among them, and it is carried on to the end of any window that starts within it or at
    // most a window's length after it.
    constexpr int64_t keptSplit = 512;
    auto splitEnd = splitFrom_ + static_cast<int64_t>(vertical_.size());
    const auto end = static_cast<int64_t>(count);
    auto startAt = [&](int64_t from) {
        splitFrom_ = splitEnd = from;
        vertical_.clear();
        horizontal_.clear();
    };
    // A stream shorter than the split is another stream.
    if (end < splitEnd) startAt(lo);
    if (lo < splitFrom_) {
        if (hi != end) {
            const auto window = windowAround(sample, accel.first(count), gravity.first(count));
            const auto [vertical, horizontal] =
                LocomotionMonophasic::verticalHorizontalSplit(window->first, window->second);
            return walkingIn(vertical, horizontal);
        }
        startAt(lo);
    } else if (lo > splitEnd + (hi - lo)) {
        startAt(lo);
    }
    if (hi > splitEnd) {
        const auto [vertical, horizontal] = LocomotionMonophasic::verticalHorizontalSplit(
            accel.subspan(static_cast<size_t>(splitEnd), static_cast<size_t>(hi - splitEnd)),
            gravity.subspan(static_cast<size_t>(splitEnd), static_cast<size_t>(hi - splitEnd)));
        vertical_.insert(vertical_.end(), vertical.begin(), vertical.end());
        horizontal_.insert(horizontal_.end(), horizontal.begin(), horizontal.end());
        if (static_cast<int64_t>(vertical_.size()) > 2 * keptSplit) {
            const auto drop = static_cast<int64_t>(vertical_.size()) - keptSplit;
            vertical_.erase(vertical_.begin(), vertical_.begin() + drop);
            horizontal_.erase(horizontal_.begin(), horizontal_.begin() + drop);
            splitFrom_ += drop;
        }
    }
    const auto at = static_cast<size_t>(lo - splitFrom_);
    const auto length = static_cast<size_t>(hi - lo);
    return walkingIn(std::span(vertical_).subspan(at, length),
                     std::span(horizontal_).subspan(at, length));
}

}  // namespace orvex::wrist
