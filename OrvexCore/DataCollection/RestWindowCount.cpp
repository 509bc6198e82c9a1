/*
 * Measures detector candidates against the recorded samples and counts the rest-window ones that
 * continue the set. position() and shape() turn indices counted from 1 into places in the sample
 * array; count() takes medians over the set's entries and walks the rest entries in time order,
 * comparing each with those medians. The functions keep no state and report a missing basis
 * through an absent value, a zero shape or a fallback verdict.
 */
#include "OrvexCore/DataCollection/RestWindowCount.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "OrvexCore/Signal/OrderStatistics.hpp"

namespace orvex::restwindow {
namespace {

// x − 1 without wrapping at the bottom of the range.
int64_t minusOne(int64_t x) { return x == std::numeric_limits<int64_t>::min() ? x : x - 1; }

double norm(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

}  // namespace

std::optional<std::size_t> position(int64_t sample, std::size_t count) {
    // The first test must come first: it rules out values for which sample - 1 would overflow or
    // turn into a huge unsigned number. With 10 samples, 10 gives position 9 and 11 gives none.
    if (sample < 1 || static_cast<uint64_t>(sample - 1) >= count) return std::nullopt;
    return static_cast<std::size_t>(sample - 1);
}

Shape shape(std::span<const RawSetRecorder::Sample> samples, int64_t startSample, int64_t endSample) {
    const int64_t n = static_cast<int64_t>(samples.size());
    // Clipping to the recording: a start of 0 becomes -1 and then 0, and an end past the last
    // sample becomes n - 1.
    const int64_t lo = std::max<int64_t>(minusOne(startSample), 0);
    const int64_t hi = std::min<int64_t>(minusOne(endSample), n - 1);
    // lo < hi keeps both inside the samples, so the difference cannot overflow.
    if (!(lo < hi && hi - lo > 5)) return {};
    const auto& a = samples[static_cast<std::size_t>(lo)];
    const auto& b = samples[static_cast<std::size_t>(hi)];
    const double dot = a.gx * b.gx + a.gy * b.gy + a.gz * b.gz;
    // The small addend keeps the division defined for a zero gravity vector; the dot product is
    // then 0 and the angle comes out as a quarter turn.
    double c = dot / ((norm(a.gx, a.gy, a.gz) + 1e-9) * (norm(b.gx, b.gy, b.gz) + 1e-9));
    c = std::clamp(c, -1.0, 1.0);  // NaN stays NaN, and acos gives NaN
    Shape result;
    result.tiltAngle = std::acos(c);
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    for (int64_t i = lo; i <= hi; ++i) {
        const auto& s = samples[static_cast<std::size_t>(i)];
        // The acceleration's component along the gravity direction, signed, so that movement both
        // ways widens the range.
        const double v = (s.ax * s.gx + s.ay * s.gy + s.az * s.gz) / (norm(s.gx, s.gy, s.gz) + 1e-9);
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    result.verticalRange = highest - lowest;
    return result;
}

std::optional<int64_t> upperMedian(std::vector<int64_t> values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    // For an even count this is the upper of the two middle values, not their mean: 10, 12, 20, 30
    // gives 20.
    return values[values.size() / 2];
}

std::optional<double> upperMedian(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    // A plain less-than is no valid sort order once NaN is present, hence the comparison that
    // places NaN last.
    std::stable_sort(values.begin(), values.end(), signal::ascendingNaNLast);
    return values[values.size() / 2];
}

RestVerdict count(std::vector<Entry> setList, std::vector<Entry> restList, Tests tests) {
    if (restList.empty()) return RestVerdict::quiet();
    const auto everyRestEntry = RestVerdict::extra(static_cast<int64_t>(restList.size()));
    if (setList.size() < 3) return everyRestEntry;

    std::vector<int64_t> setSamples;
    for (const auto& e : setList) setSamples.push_back(e.sample);
    std::sort(setSamples.begin(), setSamples.end());
    std::vector<int64_t> intervals;
    // Set samples are positions inside the recording, so neighbours' differences cannot overflow.
    for (std::size_t i = 1; i < setSamples.size(); ++i) intervals.push_back(setSamples[i] - setSamples[i - 1]);
    const auto medianInterval = upperMedian(intervals);
    // Several set entries at the same sample can bring the median interval to 0, which must not
    // reach the division below.
    if (!medianInterval || *medianInterval < 1) return everyRestEntry;

    std::vector<double> sizes;
    for (const auto& e : setList) sizes.push_back(e.size);
    const auto medianSize = upperMedian(sizes);
    // Written as a negation so that a NaN median also ends here.
    if (!medianSize || !(*medianSize > 0.0)) return everyRestEntry;

    double medianTilt = 0.0;
    double medianRange = 0.0;
    if (tests.tiltAndRange) {
        std::vector<double> tilts;
        std::vector<double> ranges;
        for (const auto& e : setList) {
            tilts.push_back(e.shape.tiltAngle);
            ranges.push_back(e.shape.verticalRange);
        }
        medianTilt = upperMedian(tilts).value_or(0.0);
        medianRange = upperMedian(ranges).value_or(0.0);
    }

    // The first rest entry is measured from the last set entry, later ones from the last entry
    // that counted.
    int64_t previous = setSamples.back();
    std::stable_sort(restList.begin(), restList.end(),
                     [](const Entry& a, const Entry& b) { return a.sample < b.sample; });
    int64_t counted = 0;
    for (const auto& r : restList) {
        const int64_t gap = r.sample - previous;
        if (gap < 1) continue;
        const double intervalRatio = static_cast<double>(gap) / static_cast<double>(*medianInterval);
        const double sizeRatio = r.size / *medianSize;
        // With a median interval of 100 and the set ending at 500, an entry at 530 has ratio 0.3
        // and fails. The next at 600 is still measured from 500, has ratio 1.0 and passes if its
        // size fits. Once a gap exceeds 2.5 medians, later entries fail too, because previous no
        // longer moves.
        bool keeps = intervalRatio >= 0.5 && sizeRatio >= 0.5 && intervalRatio <= 2.5 && sizeRatio <= 2.5;
        if (tests.tiltAndRange) {
            // A median close to zero gives no usable scale, so that test is passed over.
            keeps = keeps && (medianTilt <= 1e-6 || r.shape.tiltAngle <= 2.0 * medianTilt);
            keeps = keeps && (medianRange <= 1e-6 || r.shape.verticalRange >= 0.8 * medianRange);
        }
        // The slower of the two velocities must reach half the faster: 0.4 against 1.0 fails.
        // Without two positive velocities the test does not apply.
        if (tests.velocitySymmetry && r.descentVelocity > 0.0 && r.ascentVelocity > 0.0) {
            const double symmetry = std::min(r.descentVelocity, r.ascentVelocity) /
                                    std::max(r.descentVelocity, r.ascentVelocity);
            keeps = keeps && symmetry >= 0.5;
        }
        if (!keeps) continue;
        ++counted;
        previous = r.sample;
    }
    return counted == 0 ? RestVerdict::quiet() : RestVerdict::extra(counted);
}

}  // namespace orvex::restwindow
