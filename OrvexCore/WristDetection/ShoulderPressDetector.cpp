#include "OrvexCore/WristDetection/ShoulderPressDetector.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>

#include "OrvexCore/Signal/CommonPrefix.hpp"
#include "OrvexCore/Signal/KeptPercentile.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/Signal/PeakFinder.hpp"
#include "OrvexCore/Signal/SeriesGrowth.hpp"
#include "OrvexCore/Signal/SettledPeakIndices.hpp"
#include "OrvexCore/Signal/SettledStrongPeaks.hpp"
#include "OrvexCore/Signal/SortIfNeeded.hpp"
#include "OrvexCore/Signal/OrderSelection.hpp"
#include "OrvexCore/WristDetection/WristFilters.hpp"
#include "OrvexCore/WristDetection/PostureTilts.hpp"
#include "OrvexCore/WristDetection/RepOutlierGate.hpp"

namespace orvex {

using signal::median;

namespace {

// The first samples, as many as every analysed set has.
constexpr size_t referenceSamples = 100;

// Degrees: no press tilts the wrist further.
constexpr double pressMaxTilt = 50.0;

// The cosine wrist::tiltDegrees(u0, g) takes the arc cosine of. The arc cosine falls
// steadily, at least one radian per unit of cosine, so two cosines 1e-9 apart lie some 6e-8
// degrees apart, far beyond any rounding of the arc cosine and the conversion to degrees: the
// cosines alone order such tilts.
double tiltCosine(const Vector3& u0, const Vector3& g) {
    const double len = squaredLength(g) == 0.0 ? 1e-9 : length(g);
    const double dot = u0[0] * g[0] + u0[1] * g[1] + u0[2] * g[2];
    return std::clamp(dot / len, -1.0, 1.0);
}
constexpr double cosineMargin = 1e-9;

// The cosine of pressMaxTilt.
double pressLimitCosine() {
    static const double limitCosine = std::cos(pressMaxTilt * std::numbers::pi / 180.0);
    return limitCosine;
}

// wrist::tiltDegrees(u0, g) > pressMaxTilt, taking the arc cosine only near the limit.
bool tiltBeyondPressLimit(const Vector3& u0, const Vector3& g) {
    const double limitCosine = pressLimitCosine();
    const double c = tiltCosine(u0, g);
    if (c < limitCosine - cosineMargin) return true;
    if (c > limitCosine + cosineMargin) return false;
    return wrist::tiltDegrees(u0, g) > pressMaxTilt;
}

// std::lower_bound over an ascending list for a run of searches: where the searched values
// ascend, each search goes on from where the last one ended instead of halving the whole list.
class AscendingSearch {
public:
    explicit AscendingSearch(const std::vector<int64_t>& v) : v_(v) {}
    // The first position whose value is at least x. Asked once or more per peak: inlined.
    [[gnu::always_inline]] size_t lowerBound(int64_t x) {
        if (at_ > 0 && v_[at_ - 1] >= x) {
            at_ = static_cast<size_t>(std::lower_bound(v_.begin(), v_.end(), x) - v_.begin());
            return at_;
        }
        while (at_ < v_.size() && v_[at_] < x) ++at_;
        return at_;
    }
    bool contains(int64_t x) {
        const size_t i = lowerBound(x);
        return i < v_.size() && v_[i] == x;
    }

private:
    const std::vector<int64_t>& v_;
    size_t at_ = 0;
};

// Makes `kept` the entries of `kept` (ascending by `key`) whose key is among `keys`
// (ascending), and fresh ones for the other keys, in the order of `keys`; `room` is scratch.
// The keys change mostly at the end of the set: the leading entries whose keys are the same stay
// where they are, and only the others are looked up. The caller may know that the first
// `knownSame` entries are the same.
template <typename Entry, typename Keys>
void carryOver(std::vector<Entry>& kept, std::vector<Entry>& room, const Keys& keys,
               int64_t Entry::*key, size_t knownSame = 0) {
    size_t same = knownSame;
    const size_t common = std::min(kept.size(), keys.size());
    while (same < common && kept[same].*key == keys[same]) ++same;
    room.clear();
    room.resize(keys.size() - same);
    size_t j = same;
    for (size_t i = same; i < keys.size(); ++i) {
        while (j < kept.size() && kept[j].*key < keys[i]) ++j;
        Entry& e = room[i - same];
        if (j < kept.size() && kept[j].*key == keys[i]) e = std::move(kept[j]);
        e.*key = keys[i];
    }
    kept.resize(same);
    kept.insert(kept.end(), std::make_move_iterator(room.begin()),
                std::make_move_iterator(room.end()));
}

// The section's recursion in direct form I, from the last two inputs and outputs: once two
// values are in, the same as filterStep() in exact arithmetic, with the output's own chain one
// multiply and one subtraction long (the backward passes run on it).
struct DirectForm {
    double f1 = 0.0, f2 = 0.0, o1 = 0.0, o2 = 0.0;
    double step(const signal::Biquad& s, double f) {
        const double t = s.b0 * f + s.b1 * f1 + s.b2 * f2 - s.a2 * o2;
        const double o = t - s.a1 * o1;
        f2 = f1;
        f1 = f;
        o2 = o1;
        o1 = o;
        return o;
    }
};

// The runs' extremes and the neighbour tests of a scan in whole runs, either way along a
// series: an extremum lies where the direction of the scan turns, at the value taken before.
// Equal neighbours, or a NaN, which compares neither way, are flagged; with them the extrema
// found are not used.
struct RunScan {
    double last = 0.0;
    bool prevFalls = false;
    bool equal = false;
    double high = -std::numeric_limits<double>::infinity();
    double low = std::numeric_limits<double>::infinity();
    [[gnu::always_inline]] void take(double o, size_t lastAt, std::vector<int64_t>& maxima,
                                     std::vector<int64_t>& minima) {
        high = o > high ? o : high;
        low = o < low ? o : low;
        const bool falls = o < last, rises = last < o;
        equal |= !(falls | rises);
        if (falls != prevFalls) [[unlikely]] {
            (falls ? maxima : minima).push_back(static_cast<int64_t>(lastAt));
        }
        prevFalls = falls;
        last = o;
    }
    // Stores the run's extremes and starts the next run.
    void endRun(double& runHigh, double& runLow) {
        runHigh = high;
        runLow = low;
        high = -std::numeric_limits<double>::infinity();
        low = std::numeric_limits<double>::infinity();
    }
};

// Appends the strict local maxima and minima j of x, lo <= j < hi (1 <= lo, hi < x.size()),
// in ascending order; tells whether x[j] == x[j + 1] for one of them.
bool appendExtrema(std::span<const double> x, size_t lo, size_t hi, std::vector<int64_t>& maxima,
                   std::vector<int64_t>& minima) {
    lo = std::max<size_t>(lo, 1);
    bool equal = false;
    // Extrema are rare in a smooth series: the test alone runs for most values.
    for (size_t j = lo; j < hi; ++j) {
        const double a = x[j - 1], v = x[j], c = x[j + 1];
        const bool isMax = (a < v) & (c < v);
        const bool isMin = (v < a) & (v < c);
        equal |= v == c;
        if (isMax | isMin) [[unlikely]] {
            (isMax ? maxima : minima).push_back(static_cast<int64_t>(j));
        }
    }
    return equal;
}

std::vector<double> valuesAt(std::span<const double> x, std::span<const int64_t> idx) {
    std::vector<double> out(idx.size());
    for (size_t k = 0; k < idx.size(); ++k) out[k] = x[idx[k]];
    return out;
}

// 0, then the downward peaks: where the stretches between downward peaks start.
struct StretchStarts {
    const std::vector<int64_t>& downs;
    size_t size() const { return downs.size() + 1; }
    int64_t operator[](size_t i) const { return i == 0 ? 0 : downs[i - 1]; }
};

// Makes v `size` long with the `count` values from `from` on moved to `to` and `fill`
// everywhere else.
template <typename T>
void placeKept(std::vector<T>& v, size_t from, size_t to, size_t count, size_t size, T fill) {
    if (count == 0) {
        v.assign(size, fill);
        return;
    }
    const auto at = [&](size_t k) { return v.begin() + static_cast<std::ptrdiff_t>(k); };
    if (to < from) {
        std::copy(at(from), at(from + count), at(to));
    } else if (to > from) {
        v.resize(std::max(v.size(), to + count));
        std::copy_backward(at(from), at(from + count), at(to + count));
    }
    v.resize(size);
    std::fill(at(0), at(to), fill);
    std::fill(at(to + count), v.end(), fill);
}

// Makes `kept` a copy of `now`, whose first `same` entries it holds already.
void assignAfter(std::vector<int64_t>& kept, const std::vector<int64_t>& now, size_t same) {
    kept.resize(same);
    kept.insert(kept.end(), now.begin() + static_cast<std::ptrdiff_t>(same), now.end());
}

// Keeps the peaks whose value is at least 0.55 × the 75th percentile of all of them (when
// there are at least 2); x never changes from stableFrom to stableTo.
const std::vector<int64_t>& strongPeaks(std::span<const double> x,
                                        const std::vector<int64_t>& peaks, int64_t stableFrom,
                                        int64_t stableTo, signal::SettledStrongPeaks& strong,
                                        signal::KeptPercentile& percentile,
                                        std::vector<int64_t>& out) {
    strong.select(x, peaks, stableFrom, stableTo, percentile, out);
    return out;
}

}  // namespace

ShoulderPressDetector::ShoulderPressDetector(std::optional<int64_t> expectedReps)
    : expectedReps_(expectedReps && *expectedReps >= 1 ? expectedReps : std::nullopt) {}

void ShoulderPressDetector::processSample(double accelX, double accelY, double accelZ,
                                          double rotX, double rotY, double rotZ, double gravX,
                                          double gravY, double gravZ, double pitch,
                                          double roll, double yaw, std::optional<double> quatW,
                                          std::optional<double> quatX, std::optional<double> quatY,
                                          std::optional<double> quatZ) {
    reserveSamples(ax.size() + 1);
    const WristSample s = finite_({accelX, accelY, accelZ, rotX, rotY, rotZ, gravX, gravY, gravZ,
                                   pitch, roll, yaw, quatW, quatX, quatY, quatZ});
    ax.push_back(s.accelX);
    ay.push_back(s.accelY);
    az.push_back(s.accelZ);
    gx.push_back(s.gravX);
    gy.push_back(s.gravY);
    gz.push_back(s.gravZ);
    pitchBuf.push_back(s.pitch);
    rotMag.push_back(rotationMagnitude(s.rotX, s.rotY, s.rotZ));
}

void ShoulderPressDetector::reserveSamples(size_t count) {
    for (auto* buffer : {&ax, &ay, &az, &gx, &gy, &gz, &pitchBuf, &rotMag}) keepCapacityFor(*buffer, count);
}

std::vector<double> ShoulderPressDetector::zeroPhaseHighPass(std::span<const double> x) {
    return signal::zeroPhaseFilter(x, wrist::pressHighPass0_05Hz);
}

std::vector<int64_t> ShoulderPressDetector::repSamples() const { return repSamples_; }

int64_t ShoulderPressDetector::flush() {
    if (flushed_) return repCount_;
    flushed_ = true;
    analyseSoFar();
    return repCount_;
}

const std::vector<double>& ShoulderPressDetector::rampResponse(size_t n) {
    // zeroPhaseHighPass() of the ramp: its forward pass is kept as it grows, the backward pass
    // is run again over the whole ramp (at most rampSpan values) when its length changes.
    constexpr size_t pad = 9;
    const signal::Biquad& s = wrist::pressHighPass0_05Hz.section;
    const size_t m = std::min(n, rampSpan);  // at least 100
    if (rampResponse_.size() == m) return rampResponse_;
    auto ramp = [](int64_t i) { return static_cast<double>(i + 1) / 50.0; };
    if (rampForward_.empty()) {
        const double first = 2.0 * ramp(0) - ramp(pad);
        rampZ1_ = s.zi0 * first;
        rampZ2_ = s.zi1 * first;
        for (int64_t k = pad; k >= 1; --k) {
            signal::filterStep(s, 2.0 * ramp(0) - ramp(k), rampZ1_, rampZ2_);
        }
    }
    keepCapacityFor(rampForward_, m);
    for (auto i = static_cast<int64_t>(rampForward_.size()); i < static_cast<int64_t>(m); ++i) {
        rampForward_.push_back(signal::filterStep(s, ramp(i), rampZ1_, rampZ2_));
    }
    const auto last = static_cast<int64_t>(m) - 1;
    std::array<double, pad> tail{};
    double z1 = rampZ1_, z2 = rampZ2_;
    for (int64_t k = 2; k <= static_cast<int64_t>(pad) + 1; ++k) {
        tail[static_cast<size_t>(k - 2)] =
            signal::filterStep(s, 2.0 * ramp(last) - ramp(last + 1 - k), z1, z2);
    }
    z1 = s.zi0 * tail[pad - 1];
    z2 = s.zi1 * tail[pad - 1];
    for (size_t k = pad; k-- > 0;) signal::filterStep(s, tail[k], z1, z2);
    keepCapacityFor(rampResponse_, m);
    rampResponse_.resize(m);
    for (size_t i = m; i-- > 0;) rampResponse_[i] = signal::filterStep(s, rampForward_[i], z1, z2);
    return rampResponse_;
}

bool ShoulderPressDetector::highPassVelocity(double vaMean) {
    // Vertical velocity: the prefix sums, added in order, of va[i] - r, r being the mean of the
    // first samples: fixed once they are in, it keeps the sums from growing with a sensor's
    // bias and losing the velocity's last digits. The high-pass is linear and the odd extension
    // and steady-state start of a ramp give a ramp again, so with the rest of the mean, d, left
    // out of the sums
    //   highPass((C - d·ramp) / 50) = highPass(C / 50) - d · highPass(ramp / 50),
    // ramp[i] = i + 1. Two zeros at DC take a ramp to 0: highPass(ramp / 50) is a start-up
    // transient that falls by e about every 225 samples, below 7e-18 from sample 9000 on (and a
    // ramp longer than that gives the same transient up to less again). So d's term is taken
    // from one ramp of at most rampSpan samples and applied to the first rampSpan values only,
    // whatever the data.
    //
    // highPass(C / 50) as the set grows: the forward pass is causal and goes on over the new
    // sums. The backward pass carries the end of the set into every value, and the slow poles
    // keep two runs of it some ulps apart for ever, so it never meets an earlier run bit for
    // bit. Its state falls by e every 225 samples too: a unit state, after an early rise to 73,
    // is below 5.8e-18 10000 samples on, so a run started at rest backTail samples after a
    // stretch gives the stretch's values to within that much of the state (about the
    // velocity's size): below the rounding of such values. So each stretch of backBlock
    // samples takes its values from a run started at rest backTail samples after it once the
    // set reaches that far, and only the stretches nearer the end from the run over the set's
    // own end. The values, runs and local extrema are rebuilt only at the front and from the
    // first stretch not settled before.
    constexpr size_t pad = 9;
    const signal::Biquad& s = wrist::pressHighPass0_05Hz.section;
    const size_t n = rawVertical_.size();  // at least 100
    const std::vector<double>& ramp = rampResponse(n);
    double reference = 0.0;
    for (size_t i = 0; i < referenceSamples; ++i) reference += rawVertical_[i];
    reference /= static_cast<double>(referenceSamples);
    const double residualMean = vaMean - reference;
    meanRest_ = residualMean;

    // Forward pass over the sums not run yet; the first pad + 1 and the last pad + 1 are kept
    // for the extensions.
    keepCapacityFor(forward_, n);
    for (size_t i = forward_.size(); i < n; ++i) {
        velSum_ += rawVertical_[i] - reference;
        const double v = velSum_ / 50.0;
        std::copy(velLast_.begin() + 1, velLast_.end(), velLast_.begin());
        velLast_.back() = v;
        if (i < velFirst_.size()) velFirst_[i] = v;
        if (i == pad) {
            const double first = 2.0 * velFirst_[0] - velFirst_[pad];
            fz1_ = s.zi0 * first;
            fz2_ = s.zi1 * first;
            for (size_t k = pad; k >= 1; --k) {
                signal::filterStep(s, 2.0 * velFirst_[0] - velFirst_[k], fz1_, fz2_);
            }
            for (size_t k = 0; k <= pad; ++k) {
                forward_.push_back(signal::filterStep(s, velFirst_[k], fz1_, fz2_));
            }
        } else if (i > pad) {
            forward_.push_back(signal::filterStep(s, v, fz1_, fz2_));
        }
    }

    const size_t front = ramp.size();  // min(n, rampSpan)
    hcFront_.resize(front);
    for (auto* values : {&velHP_, &negVelHP_}) {
        keepCapacityFor(*values, n);
        values->resize(n);
    }
    // The run's values at to - 1 down to from: the front's into hcFront_, the others with
    // their negations.
    auto putRun = [&](DirectForm& run, size_t from, size_t to) {
        const double* in = forward_.data();
        double* pos = velHP_.data();
        double* neg = negVelHP_.data();
        double* hc = hcFront_.data();
        size_t p = to;
        for (; p > std::max(from, front);) {
            --p;
            const double o = run.step(s, in[p]);
            pos[p] = o;
            neg[p] = -o;
        }
        while (p > from) {
            --p;
            hc[p] = run.step(s, in[p]);
        }
    };
    // Stretches that settle now, each from its own run started at rest.
    const size_t unsettled = settledStretches_ * backBlock;
    while ((settledStretches_ + 1) * backBlock + backTail < n) {
        const size_t from = settledStretches_ * backBlock, to = from + backBlock;
        DirectForm run;
        for (size_t p = to + backTail; p >= to; --p) run.step(s, forward_[p]);
        putRun(run, from, to);
        ++settledStretches_;
    }
    // The 16- and 64-value runs that hold a rebuilt value.
    constexpr auto coarse = static_cast<size_t>(signal::PeakBlocks::size);
    constexpr auto fine = static_cast<size_t>(signal::PeakBlocks::fineSize);
    const size_t blockCount = (n + coarse - 1) / coarse;
    const size_t fineCount = (n + fine - 1) / fine;
    blocks_.high.resize(blockCount);
    blocks_.low.resize(blockCount);
    blocks_.hasNaN.resize(blockCount, 0);
    blocks_.fineHigh.resize(fineCount);
    blocks_.fineLow.resize(fineCount);
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The rest from the set's end, over the trailing extension; from the first run of 16 whose
    // extrema read no front value on, with the runs and extrema of those values.
    const size_t finalFrom = settledStretches_ * backBlock;
    const size_t fusedFrom = std::max(finalFrom, (front + 2 + fine - 1) / fine * fine);
    const bool fused = !oddSeen_ && fusedFrom + 3 <= n;
    bool odd = false;
    {
        std::array<double, pad> tail{}, out{};
        double z1 = fz1_, z2 = fz2_;
        for (size_t k = 2; k <= pad + 1; ++k) {
            const double v = 2.0 * velLast_[pad] - velLast_[pad + 1 - k];
            tail[k - 2] = signal::filterStep(s, v, z1, z2);
        }
        z1 = s.zi0 * tail[pad - 1];
        z2 = s.zi1 * tail[pad - 1];
        for (size_t k = pad; k-- > 0;) out[k] = signal::filterStep(s, tail[k], z1, z2);
        DirectForm run{tail[0], tail[1], out[0], out[1]};
        if (!fused) {
            putRun(run, finalFrom, n);
        } else {
            // The chain of the recursion leaves room for the runs of 16 and the extrema of
            // fusedFrom + 1 ... n - 2 on the way, found descending.
            tailMax_.clear();
            tailMin_.clear();
            double x1 = 0.0;                      // x[p + 1]
            bool prevLt = false, prevGt = false;  // x[p + 1] < x[p + 2], x[p + 2] < x[p + 1]
            double hi = -inf, lo = inf;
            bool equal = false, nan = false;
            const double* in = forward_.data();
            double* pos = velHP_.data();
            double* neg = negVelHP_.data();
            double* fineHigh = blocks_.fineHigh.data();
            double* fineLow = blocks_.fineLow.data();
            // Whole runs of 16 with two values after them go without the checks of the first
            // values; the extremum test alone is the same, and so is the flag of equal
            // neighbours or a NaN, which compares neither way.
            const size_t whole = std::max(fusedFrom, (n - 2) / fine * fine);
            size_t p = n;
            while (p-- > whole) {
                const double o = run.step(s, in[p]);
                pos[p] = o;
                neg[p] = -o;
                hi = o > hi ? o : hi;
                lo = o < lo ? o : lo;
                nan |= o != o;
                if (p % fine == 0) {
                    fineHigh[p / fine] = hi;
                    fineLow[p / fine] = lo;
                    hi = -inf;
                    lo = inf;
                }
                const bool lt = o < x1, gt = x1 < o;
                if (p + 2 <= n) equal |= o == x1;
                if (p + 2 < n && ((lt & prevGt) | (gt & prevLt))) [[unlikely]] {
                    (lt ? tailMax_ : tailMin_).push_back(static_cast<int64_t>(p + 1));
                }
                prevLt = lt;
                prevGt = gt;
                x1 = o;
            }
            RunScan scan{x1, prevLt, equal, hi, lo};
            for (p = whole; p > fusedFrom;) {
#pragma GCC unroll 16
                for (size_t k = 0; k < fine; ++k) {
                    --p;
                    const double o = run.step(s, in[p]);
                    pos[p] = o;
                    neg[p] = -o;
                    scan.take(o, p + 1, tailMax_, tailMin_);
                }
                scan.endRun(fineHigh[p / fine], fineLow[p / fine]);
            }
            odd |= scan.equal | nan;
            putRun(run, finalFrom, fusedFrom);
        }
    }
    auto coarseRuns = [&](size_t from, size_t to) {
        for (size_t b = from / coarse; b * coarse < to; ++b) {
            double hi = -inf, lo = inf;
            for (size_t f = b * (coarse / fine); f < std::min(fineCount, (b + 1) * (coarse / fine));
                 ++f) {
                hi = blocks_.fineHigh[f] > hi ? blocks_.fineHigh[f] : hi;
                lo = blocks_.fineLow[f] < lo ? blocks_.fineLow[f] : lo;
            }
            blocks_.high[b] = hi;
            blocks_.low[b] = lo;
        }
    };
    auto rebuildRuns = [&](size_t from, size_t to) {
        if (from >= to) return;
        for (size_t b = from / fine; b * fine < to; ++b) {
            double hi = -inf, lo = inf;
            for (size_t i = b * fine; i < std::min(n, (b + 1) * fine); ++i) {
                const double v = velHP_[i];
                hi = v > hi ? v : hi;
                lo = v < lo ? v : lo;
                odd |= v != v;
            }
            blocks_.fineHigh[b] = hi;
            blocks_.fineLow[b] = lo;
        }
        coarseRuns(from, to);
    };
    // The front's values: the mean moves most of them in their last bits at every look. Their
    // runs of 16 and the extrema of 1 ... front - 2 are found on the way.
    const double* hc = hcFront_.data();
    const double* r = ramp.data();
    double* pos = velHP_.data();
    double* neg = negVelHP_.data();
    if (oddSeen_) {
        for (size_t i = 0; i < front; ++i) {
            pos[i] = hc[i] - residualMean * r[i];
            neg[i] = -pos[i];
        }
        return false;
    }
    const size_t frontEnd = std::min(front + 1, n - 1);
    std::vector<int64_t>& headMax = extremaScratch_;
    std::vector<int64_t>& headMin = extremaScratch2_;
    headMax.clear();
    headMin.clear();
    // The front's settled sums, 0 ..< signedTo, go by the kept comparisons; the rest by a scan.
    size_t signedTo = std::min(front, settledStretches_ * backBlock);
    if (front != rampSpan || signedTo < 2 * fine ||
        !keepFrontSigns(hc, r, signedTo, residualMean)) {
        signedTo = 0;
    }
    if (signedTo > 0) {
        for (size_t i = 0; i < signedTo; ++i) {
            const double o = hc[i] - residualMean * r[i];
            pos[i] = o;
            neg[i] = -o;
        }
        const FrontSigns& f = frontSigns_;
        bool equal = false;
        for (size_t j : f.open) equal |= j >= 1 && pos[j] == pos[j + 1];
        odd |= equal;
        auto withOpen = [&](const std::vector<int64_t>& kept, bool maxima,
                            std::vector<int64_t>& out) {
            size_t k = 0;
            for (size_t q : f.affected) {
                const double a = pos[q - 1], v = pos[q], c = pos[q + 1];
                if (!(maxima ? (a < v) & (c < v) : (v < a) & (v < c))) continue;
                for (; k < kept.size() && kept[k] < static_cast<int64_t>(q); ++k) {
                    out.push_back(kept[k]);
                }
                out.push_back(static_cast<int64_t>(q));
            }
            out.insert(out.end(), kept.begin() + static_cast<std::ptrdiff_t>(k), kept.end());
        };
        withOpen(f.maxima, true, headMax);
        withOpen(f.minima, false, headMin);
        // The highest value of a run lies at one of its ends or at a maximum inside it, in
        // index order as the plain scan meets them; the lowest likewise.
        size_t kMax = 0, kMin = 0;
        for (size_t b = 0; (b + 1) * fine <= signedTo; ++b) {
            const size_t first = b * fine, last = first + fine - 1;
            double hi = pos[first], lo = pos[first];
            while (kMax < headMax.size() && headMax[kMax] <= static_cast<int64_t>(first)) ++kMax;
            for (; kMax < headMax.size() && headMax[kMax] < static_cast<int64_t>(last); ++kMax) {
                const double v = pos[headMax[kMax]];
                hi = v > hi ? v : hi;
            }
            while (kMin < headMin.size() && headMin[kMin] <= static_cast<int64_t>(first)) ++kMin;
            for (; kMin < headMin.size() && headMin[kMin] < static_cast<int64_t>(last); ++kMin) {
                const double v = pos[headMin[kMin]];
                lo = v < lo ? v : lo;
            }
            blocks_.fineHigh[b] = pos[last] > hi ? pos[last] : hi;
            blocks_.fineLow[b] = pos[last] < lo ? pos[last] : lo;
        }
    }
    {
        // x[i - 1], x[i - 2]
        double x1 = signedTo > 0 ? pos[signedTo - 1] : 0.0;
        double x2 = signedTo > 0 ? pos[signedTo - 2] : 0.0;
        double hi = -inf, lo = inf;
        bool equal = false, nan = false;
        double* fineHigh = blocks_.fineHigh.data();
        double* fineLow = blocks_.fineLow.data();
        auto checkedValue = [&](size_t i) {
            const double o = hc[i] - residualMean * r[i];
            pos[i] = o;
            neg[i] = -o;
            hi = o > hi ? o : hi;
            lo = o < lo ? o : lo;
            nan |= o != o;
            if ((i + 1) % fine == 0) {
                fineHigh[i / fine] = hi;
                fineLow[i / fine] = lo;
                hi = -inf;
                lo = inf;
            }
            if (i >= 2) {
                equal |= x1 == o;
                const bool isMax = (x2 < x1) & (o < x1);
                const bool isMin = (x1 < x2) & (x1 < o);
                if (isMax | isMin) [[unlikely]] {
                    (isMax ? headMax : headMin).push_back(static_cast<int64_t>(i - 1));
                }
            }
            x2 = x1;
            x1 = o;
        };
        size_t i = signedTo;
        for (; i < front && (i < 2 || i % fine != 0); ++i) checkedValue(i);
        // Whole runs of 16 from position 2 on: the same tests without the position's checks.
        // A NaN compares neither way with the value before it, so the flag of equal
        // neighbours takes it in; without equal neighbours the direction turns exactly at an
        // extremum, and with them the extrema found here are not used.
        RunScan scan{x1, x1 < x2, equal, hi, lo};
        for (; i + fine <= front; i += fine) {
#pragma GCC unroll 16
            for (size_t k = i; k < i + fine; ++k) {
                const double o = hc[k] - residualMean * r[k];
                pos[k] = o;
                neg[k] = -o;
                scan.take(o, k - 1, headMax, headMin);
            }
            scan.endRun(fineHigh[i / fine], fineLow[i / fine]);
        }
        if (i > signedTo && i >= 2) {
            x1 = pos[i - 1];
            x2 = pos[i - 2];
        }
        equal = scan.equal;
        hi = scan.high;
        lo = scan.low;
        for (; i < front; ++i) checkedValue(i);
        odd |= equal | nan;
    }
    // The run of 16 that holds both front and later values, and the runs of 64 of the front.
    rebuildRuns(front - 1, front);
    coarseRuns(0, front);
    odd |= appendExtrema(velHP_, front - 1, frontEnd, headMax, headMin);

    // Rebuilt: [0, front) and [back, n).
    const size_t back = std::max(front, unsettled);
    if (fused) {
        rebuildRuns(back, fusedFrom);
        coarseRuns(fusedFrom, n);
    } else {
        rebuildRuns(back, n);
    }

    // Strict local maxima and minima at j, 1 <= j <= n - 2, read x[j - 1 ... j + 1]: those
    // next to a rebuilt value are found again, the others kept. Two equal neighbours (from
    // j = 1 on) or a NaN leave them to the plain scan, for this look and every later one.
    const size_t backStart = std::max(back, frontEnd + 1) - 1;
    auto keepMiddle = [&](std::vector<int64_t>& list, const std::vector<int64_t>& head) {
        const auto keptFrom =
            std::lower_bound(list.begin(), list.end(), static_cast<int64_t>(frontEnd));
        const auto keptTo = std::lower_bound(keptFrom, list.end(), static_cast<int64_t>(backStart));
        const auto oldHead = static_cast<size_t>(keptFrom - list.begin());
        list.erase(keptTo, list.end());
        if (head.size() > oldHead) {
            list.insert(list.begin(), head.size() - oldHead, 0);
        } else {
            const auto surplus = static_cast<std::ptrdiff_t>(oldHead - head.size());
            list.erase(list.begin(), list.begin() + surplus);
        }
        std::copy(head.begin(), head.end(), list.begin());
    };
    keepMiddle(posMax_, headMax);
    keepMiddle(negMax_, headMin);
    if (fused) {
        odd |= appendExtrema(velHP_, backStart, fusedFrom + 1, posMax_, negMax_);
        posMax_.insert(posMax_.end(), tailMax_.rbegin(), tailMax_.rend());
        negMax_.insert(negMax_.end(), tailMin_.rbegin(), tailMin_.rend());
    } else {
        odd |= appendExtrema(velHP_, backStart, n - 1, posMax_, negMax_);
    }
    posMaxCount_ = posMax_.size();
    negMaxCount_ = negMax_.size();
    if (odd) {
        oddSeen_ = true;
        return false;
    }
    return true;
}

bool ShoulderPressDetector::keepFrontSigns(const double* hc, const double* r, size_t front,
                                           double d) {
    FrontSigns& f = frontSigns_;
    if (!f.usable) return false;
    if (front == f.length && d >= f.dLow && d <= f.dHigh) return true;
    // A front value, hc - d·r rounded twice, lies within (|hc| + 2.01·|d·r|)·u of the exact
    // one (u the unit roundoff). A pair whose exact difference, linear in d, keeps its sign
    // and stays beyond eight times both values' bounds at both ends of d's range compares the
    // same for every d in it. The pair 0, 1 is always compared: its equality is no fault.
    constexpr double big = 1e150;
    constexpr double u = std::numeric_limits<double>::epsilon() / 2.0;
    auto fits = [&](double v) { return std::abs(v) < big; };  // NaN does not
    if (!fits(d)) return false;
    for (size_t i = 0; i < front; ++i) {
        if (!fits(hc[i]) || !fits(r[i])) {
            f.usable = false;
            return false;
        }
    }
    const double width = 1e-3 + 0.01 * std::abs(d);
    const double lo = d - width, hi = d + width;
    const double most = std::max(std::abs(lo), std::abs(hi));
    f.open.clear();
    f.affected.clear();
    f.maxima.clear();
    f.minima.clear();
    constexpr char falls = 0, rises = 1, open = 2;
    std::vector<char> pairs(front - 1, open);
    for (size_t j = 1; j + 1 < front; ++j) {
        const double dh = hc[j + 1] - hc[j], dr = r[j + 1] - r[j];
        const double bound = 8.0 * u *
                             (std::abs(hc[j]) + std::abs(hc[j + 1]) +
                              3.0 * most * (std::abs(r[j]) + std::abs(r[j + 1])));
        const double atLo = dh - lo * dr, atHi = dh - hi * dr;
        if (atLo > bound && atHi > bound) {
            pairs[j] = rises;
        } else if (atLo < -bound && atHi < -bound) {
            pairs[j] = falls;
        }
    }
    for (size_t j = 0; j + 1 < front; ++j) {
        if (pairs[j] == open) f.open.push_back(j);
    }
    for (size_t q = 1; q + 1 < front; ++q) {
        const char before = pairs[q - 1], after = pairs[q];
        if (before == open || after == open) {
            f.affected.push_back(q);
        } else if (before == rises && after == falls) {
            f.maxima.push_back(static_cast<int64_t>(q));
        } else if (before == falls && after == rises) {
            f.minima.push_back(static_cast<int64_t>(q));
        }
    }
    f.length = front;
    f.dLow = lo;
    f.dHigh = hi;
    return true;
}

std::vector<std::optional<wrist::RepFeatures>> ShoulderPressDetector::measured(
    std::span<const wrist::RepWindow> windows) {
    // What the rep outlier gate measures of each window. The samples never change, so the
    // running energy sum and running largest tilt from one start (and its head) are kept and
    // read at each end; the runs of windows no longer asked for are dropped. The largest tilt
    // up to an end is that of a sample whose cosine is the lowest up to there or next to it:
    // only those take the arc cosine.
    const auto gravCount = static_cast<int64_t>(gravity_.size());
    const int64_t lim = std::min(gravCount, static_cast<int64_t>(rotMag.size())) - 1;
    auto before = [](const WindowRun& r, std::pair<int64_t, int64_t> key) {
        return std::pair(r.start, r.headEnd) < key;
    };
    auto freshRun = [](int64_t start, int64_t headEnd, const Vector3& u0) {
        WindowRun run;
        run.start = start;
        run.headEnd = headEnd;
        run.u0 = u0;
        return run;
    };
    std::vector<WindowRun> kept;
    kept.reserve(windows.size());
    std::vector<std::optional<wrist::RepFeatures>> features;
    features.reserve(windows.size());
    for (const wrist::RepWindow& w : windows) {
        const int64_t s = std::max(w.start, int64_t{0});
        const int64_t e = std::min(w.end, lim);
        if (w.invalid || s >= e) {
            features.emplace_back();
            continue;
        }
        const int64_t headEnd = std::min(gravCount, s + 5);
        if (kept.empty() || kept.back().start != s || kept.back().headEnd != headEnd) {
            const auto old = std::lower_bound(windowRuns_.begin(), windowRuns_.end(),
                                              std::pair(s, headEnd), before);
            if (old != windowRuns_.end() && old->start == s && old->headEnd == headEnd) {
                kept.push_back(std::move(*old));
                *old = freshRun(s, headEnd, kept.back().u0);  // found again, it starts over
            } else {
                kept.push_back(freshRun(s, headEnd, wrist::tiltReference(s, headEnd, gravity_)));
            }
        }
        WindowRun& run = kept.back();
        const auto length = static_cast<size_t>(e - s + 1);
        const size_t had = run.steps.size();
        if (had < length) {
            if (run.steps.capacity() < length) {
                run.steps.reserve(std::max(length, 2 * run.steps.capacity()));
            }
            run.steps.resize(length);
            // The lowest cosine over all steps follows each new one.
            WindowStep* step = run.steps.data();
            const double* rot = rotMag.data() + s;
            const Vector3* grav = gravity_.data() + s;
            double energy = had == 0 ? 0.0 : step[had - 1].energySum;
            double lowest = run.lowest;
            for (size_t j = had; j < length; ++j) {
                energy += rot[j];
                const double c = tiltCosine(run.u0, grav[j]);
                step[j] = {energy, c};
                lowest = c < lowest ? c : lowest;
            }
            run.lowest = lowest;
        }
        if (run.measuredEnd != e) {
            // A tilt whose cosine lies clearly above the lowest is smaller than the lowest's.
            double lowest = run.lowest;
            if (length < run.steps.size()) {
                lowest = 2.0;
                for (size_t j = 0; j < length; ++j) {
                    const double c = run.steps[j].cosine;
                    lowest = c < lowest ? c : lowest;
                }
            }
            double most = 0.0;
            for (size_t j = 0; j < length; ++j) {
                if (run.steps[j].cosine > lowest + cosineMargin) continue;
                const double tilt =
                    wrist::tiltDegrees(run.u0, gravity_[s + static_cast<int64_t>(j)]);
                most = tilt > most ? tilt : most;
            }
            run.measuredEnd = e;
            run.maxTilt = most;
        }
        features.push_back(wrist::RepFeatures{run.steps[length - 1].energySum / 50.0, run.maxTilt});
    }
    // Runs of one key hold the same values, so their order among themselves does not matter.
    auto earlier = [&](const WindowRun& a, const WindowRun& b) {
        return before(a, {b.start, b.headEnd});
    };
    if (!std::is_sorted(kept.begin(), kept.end(), earlier)) {
        std::sort(kept.begin(), kept.end(), earlier);
    }
    windowRuns_ = std::move(kept);
    return features;
}

void ShoulderPressDetector::analyseSoFar() {
    // The wrapper may fill the buffers directly; only whole samples are analysed.
    const int64_t n = static_cast<int64_t>(
        std::min({ax.size(), ay.size(), az.size(), gx.size(), gy.size(), gz.size()}));
    if (n < 100) {
        candidates_.clear();
        repSamples_.clear();
        confirmedLoweringSamples_.clear();
        completedSamples_.clear();
        repCount_ = 0;
        return;
    }
    const bool pitchUsable = static_cast<int64_t>(pitchBuf.size()) == n;

    // Vertical acceleration, positive upwards, with its mean removed. Gravity points down and
    // the watch reports user acceleration against the movement, so their dot product is already
    // positive for an upward push; negating it would count the lowerings as presses. The sum
    // behind the mean is added in sample order.
    keepCapacityFor(rawVertical_, static_cast<size_t>(n));
    for (auto i = static_cast<int64_t>(rawVertical_.size()); i < n; ++i) {
        const double g = std::sqrt(gx[i] * gx[i] + gy[i] * gy[i] + gz[i] * gz[i]);
        rawVertical_.push_back((gx[i] * ax[i] + gy[i] * ay[i] + gz[i] * az[i]) /
                               std::max(g, 0.000001));
        rawVerticalSum_ += rawVertical_.back();
    }
    const double vaMean = rawVerticalSum_ / static_cast<double>(n);

    const bool scanned = highPassVelocity(vaMean);
    const std::vector<double>& velHP = velHP_;
    const std::vector<double>& negVelHP = negVelHP_;
    if (!scanned) {
        posMax_ = signal::localMaxima(velHP);
        negMax_ = signal::localMaxima(negVelHP);
        blocks_ = signal::PeakBlocks(velHP);
        posMaxCount_ = posMax_.size();
        negMaxCount_ = negMax_.size();
    }
    // Both searches and the widths share one set of 64-value runs. After a scanned look the
    // downward search walks by the extrema and reads its runs only when there is no upward
    // peak to take as its minima: they are negated only for the looks that read them.
    if (!scanned || posMaxCount_ == 0) negBlocks_.assignNegated(blocks_);
    negatedScanned_ = scanned;
    // Values from the front's end to the first unsettled stretch never change again.
    const auto stableFrom = static_cast<int64_t>(std::min(static_cast<size_t>(n), rampSpan));
    const auto stableTo = scanned ? static_cast<int64_t>(settledStretches_ * backBlock) : 0;
    // After a scanned look the extrema are strict and the maxima of one series are the minima
    // of the other.
    const std::span<const int64_t> upMaxima(posMax_.data(), posMaxCount_);
    const std::span<const int64_t> downMaxima(negMax_.data(), negMaxCount_);
    const std::vector<int64_t>& posIdx =
        posPeaks_.find(velHP, upMaxima, blocks_, 40, 0.02, stableFrom, stableTo,
                       scanned ? downMaxima : std::span<const int64_t>{});
    const std::vector<int64_t>& negIdx =
        negPeaks_.find(negVelHP, downMaxima, negBlocks_, 40, 0.02, stableFrom, stableTo,
                       scanned ? upMaxima : std::span<const int64_t>{});

    const PressChoice choice = choosePresses(posIdx, negIdx, n);
    const std::vector<int64_t>& presses = choice.presses;
    const std::vector<int64_t>& ownLowering = choice.ownLowering;
    const std::vector<int64_t>& ups = strongPeaks(velHP, presses, stableFrom, stableTo,
                                                  strongUps_, upsPercentile_, strongUpsOut_);
    const std::vector<int64_t>& downs = strongPeaks(negVelHP, negIdx, stableFrom, stableTo,
                                                    strongDowns_, downsPercentile_,
                                                    strongDownsOut_);
    pairPresses(ups, downs, posIdx, ownLowering);
    const std::vector<PressPair>& pairs = pairs_;
    std::vector<int64_t> reps =
        repetitions(presses, ups, n, pitchUsable, stableFrom, stableTo);
    std::vector<int64_t>& complete = lowerCompleteOut_;
    std::vector<int64_t>& loweringEnds = lowerEndsOut_;
    findLoweringEnds(pairs, reps, n, complete, loweringEnds);
    const size_t repsBeforeGate = reps.size();
    applyGate(reps, loweringEnds, n);

    std::swap(confirmedLoweringSamples_, loweringEnds);
    candidates_.resize(reps.size());
    for (size_t k = 0; k < reps.size(); ++k) candidates_[k].sample = reps[k];
    repSamples_.assign(reps.begin(), reps.end());
    // Every complete press is a repetition the gate was given: with none dropped, all stay.
    if (reps.size() == repsBeforeGate) {
        completedSamples_.assign(complete.begin(), complete.end());
    } else {
        completedSamples_.clear();
        AscendingSearch inKept(reps);
        for (int64_t u : complete) {
            if (inKept.contains(u)) completedSamples_.push_back(u);
        }
    }
    if (!lowerUpsAscend_) {
        signal::stableSortAfterSortedPrefix(completedSamples_.begin(), completedSamples_.end());
    }
    if ((reps.size() == 1 || reps.size() == 2) && pitchUsable && pitchBuf[reps[0]] < 0.15) {
        std::erase(completedSamples_, reps[0]);
    }
    repCount_ = static_cast<int64_t>(reps.size());
}

// Which upward movements are presses.
ShoulderPressDetector::PressChoice ShoulderPressDetector::choosePresses(
    const std::vector<int64_t>& posIdx, const std::vector<int64_t>& negIdx, int64_t n) {
    const std::vector<double>& velHP = velHP_;
    const std::vector<double>& negVelHP = negVelHP_;
    keepCapacityFor(gravity_, static_cast<size_t>(n));
    keepCapacityFor(accel_, static_cast<size_t>(n));
    for (auto i = static_cast<int64_t>(gravity_.size()); i < n; ++i) {
        gravity_.push_back({gx[i], gy[i], gz[i]});
        accel_.push_back({ax[i], ay[i], az[i]});
    }
    // Walking (away after the set, say) bobs the wrist up and down at every step. The verdict
    // around an upward peak is kept while its window stays the same.
    auto walkingAround = [&](int64_t p) { return walking_.walkingAround(p, accel_, gravity_); };
    // The verdicts are those of the last look's upward peaks, one for one, and the scans those
    // of the stretches from 0 and its downward peaks.
    const size_t upsSame = signal::commonPrefixLong(keptUps_, posIdx);
    const size_t downsSame = signal::commonPrefixLong(keptDowns_, negIdx);
    carryOver(walkVerdicts_, walkScratch_, posIdx, &WalkVerdict::sample, upsSame);
    auto walkingAroundUp = [&](size_t i) {
        WalkVerdict& v = walkVerdicts_[i];
        const int64_t windowEnd = std::min(v.sample + 101, n);
        if (v.windowEnd != windowEnd) {
            v.walking = walkingAround(v.sample);
            v.windowEnd = windowEnd;
        }
        return v.walking;
    };
    // Raising the arms from the sides turns the forearm over; a press tilts the wrist far less
    // than the gate's absolute limit over the whole upward movement, from the downward peak
    // before it to the one after it (or the ends of the set). The samples never change, so the
    // scan of a stretch goes on from where it stopped.
    carryOver(turnScans_, turnScratch_, StretchStarts{negIdx}, &TurnScan::from,
              turnScans_.empty() ? 0 : 1 + downsSame);
    // `after` is the first downward peak after u.
    auto turnsTheForearmOver = [&](std::vector<int64_t>::const_iterator after) {
        TurnScan& t = turnScans_[static_cast<size_t>(after - negIdx.begin())];
        const int64_t to = after == negIdx.end() ? n - 1 : *after;
        const int64_t headEnd = std::min(to + 1, t.from + 5);
        if (t.headEnd != headEnd) {
            t.headEnd = headEnd;
            t.u0 = wrist::tiltReference(t.from, headEnd, gravity_);
            t.scannedTo = t.from;
            t.firstBeyond = -1;
        }
        if (t.firstBeyond >= 0) return t.firstBeyond <= to;
        for (; t.scannedTo <= to; ++t.scannedTo) {
            if (tiltBeyondPressLimit(t.u0, gravity_[t.scannedTo])) {
                t.firstBeyond = t.scannedTo++;
                return true;
            }
        }
        return false;
    };

    // A lowering belongs to the last upward movement before it (every upward peak found, strong
    // or not). An upward movement's own lowering is the first found one after it that is
    // strong enough for it, strong or not by the set's measure: the arms let down after the
    // set are a far larger lowering that raises that measure above the last press's own. An
    // upward movement whose next lowering belongs to a later one only raised the arms into
    // position: it is no press and sets no measure for the presses. The upward peaks ascend,
    // so the last one before a lowering after u is u itself unless the next one comes first.
    // One verdict and one lowering per upward peak, written in place over the last look's,
    // whose kept part is moved into place once it is known.
    std::vector<int64_t>& own = keptOwn_;  // by upward peak; -1: none
    std::vector<char>& raised = keptRaised_;  // a press before the posture is looked at
    auto decide = [&](size_t i, std::vector<int64_t>::const_iterator& after,
                      std::vector<int64_t>::const_iterator& lowering) {
        const int64_t u = posIdx[i];
        const int64_t nextUp = i + 1 < posIdx.size() ? posIdx[i + 1]
                                                     : std::numeric_limits<int64_t>::max();
        while (after != negIdx.cend() && *after <= u) ++after;
        while (lowering != negIdx.cend() && *lowering < u + 10) ++lowering;
        bool raiseOnly = false;
        for (auto k = lowering; k != negIdx.cend() && *k - u <= 300; ++k) {
            if (nextUp < *k) {
                raiseOnly = true;
                break;
            }
            if (negVelHP[*k] >= 0.3 * velHP[u]) {
                own[i] = *k;
                break;
            }
        }
        raised[i] = !raiseOnly && !turnsTheForearmOver(after) && !walkingAroundUp(i) ? 1 : 0;
    };
    // The upward peaks whose verdicts read only what the last look read too keep them: those
    // after the first downward peak of the stretch whose values were settled at the last look
    // and the same now, whose lowering window, next downward peak and next upward peak that
    // matters lie inside it, among the same peaks as then. The others are decided afresh.
    size_t keptFrom = 0, keptTo = 0, keptAt = 0;
    {
        const auto lo = static_cast<int64_t>(std::min(static_cast<size_t>(n), rampSpan));
        const auto hi = static_cast<int64_t>(keptSettled_ * backBlock);
        auto within = [&](const std::vector<int64_t>& v) {
            return std::pair{std::lower_bound(v.begin(), v.end(), lo),
                             std::lower_bound(v.begin(), v.end(), hi)};
        };
        const auto [downsFrom, downsTo] = within(negIdx);
        const auto [keptDownsFrom, keptDownsTo] = within(keptDowns_);
        const auto [upsFrom, upsTo] = within(posIdx);
        const auto [keptUpsFrom, keptUpsTo] = within(keptUps_);
        if (hi > lo + 300 && downsFrom != downsTo &&
            std::equal(downsFrom, downsTo, keptDownsFrom, keptDownsTo) &&
            std::equal(upsFrom, upsTo, keptUpsFrom, keptUpsTo)) {
            const int64_t upTo = std::min(hi - 300, downsTo[-1]);
            keptFrom = static_cast<size_t>(
                std::upper_bound(posIdx.begin(), posIdx.end(), *downsFrom) - posIdx.begin());
            keptTo = static_cast<size_t>(
                std::lower_bound(posIdx.begin(), posIdx.end(), upTo) - posIdx.begin());
            if (keptTo > keptFrom) {
                keptAt = static_cast<size_t>(std::lower_bound(keptUps_.begin(), keptUps_.end(),
                                                              posIdx[keptFrom]) -
                                             keptUps_.begin());
            } else {
                keptFrom = keptTo = 0;
            }
        }
    }
    const size_t keptCount = keptTo - keptFrom;
    placeKept<int64_t>(own, keptAt, keptFrom, keptCount, posIdx.size(), -1);
    placeKept<char>(raised, keptAt, keptFrom, keptCount, posIdx.size(), 0);
    auto after = negIdx.cbegin();     // the first downward peak after u
    auto lowering = negIdx.cbegin();  // the first at least 10 samples after u
    for (size_t i = 0; i < keptFrom; ++i) decide(i, after, lowering);
    if (keptTo > keptFrom && keptTo < posIdx.size()) {
        after = std::upper_bound(negIdx.cbegin(), negIdx.cend(), posIdx[keptTo]);
        lowering = std::lower_bound(negIdx.cbegin(), negIdx.cend(), posIdx[keptTo] + 10);
    }
    for (size_t i = std::max(keptFrom, keptTo); i < posIdx.size(); ++i) decide(i, after, lowering);
    // The presses, rewritten in place before and after the kept peaks, whose presses are
    // those of the last look between them.
    std::vector<int64_t>& presses = keptPresses_;
    auto collect = [&](size_t from, size_t to, std::vector<int64_t>& into) {
        into.clear();
        for (size_t i = from; i < to; ++i) {
            if (raised[i] != 0) into.push_back(posIdx[i]);
        }
    };
    collect(0, keptFrom, frontPresses_);
    size_t middleFrom = 0, middleCount = 0;
    if (keptCount > 0) {
        const auto first = std::lower_bound(presses.begin(), presses.end(), posIdx[keptFrom]);
        const auto last = std::lower_bound(first, presses.end(), posIdx[keptTo - 1] + 1);
        middleFrom = static_cast<size_t>(first - presses.begin());
        middleCount = static_cast<size_t>(last - first);
    }
    collect(std::max(keptFrom, keptTo), posIdx.size(), tailPresses_);
    const size_t frontCount = frontPresses_.size();
    placeKept<int64_t>(presses, middleFrom, frontCount, middleCount, frontCount + middleCount, 0);
    std::copy(frontPresses_.begin(), frontPresses_.end(), presses.begin());
    presses.insert(presses.end(), tailPresses_.begin(), tailPresses_.end());
    assignAfter(keptUps_, posIdx, upsSame);
    assignAfter(keptDowns_, negIdx, downsSame);
    keptSettled_ = settledStretches_;
    // The presses of a set are made from one posture: an upward movement with the wrist turned
    // beyond the gate's absolute limit from the posture of most of them (the arms hanging after
    // the set, say) is none. Two movements alone name no posture.
    if (presses.size() < 3) return {presses, own};
    {
        // The same presses as at the last look name the same posture and keep the same ones.
        const size_t same = signal::commonPrefixLong(presses, postureIn_);
        if (same == presses.size() && same == postureIn_.size()) {
            return {postureRemoved_ ? postureOut_ : presses, own};
        }
        // The presses change mostly near the end: the components of the leading and trailing
        // ones that are the same stay in the medians' lists.
        const size_t sameAfter = signal::commonSuffix(
            presses, postureIn_, std::min(presses.size(), postureIn_.size()) - same);
        const size_t changedTo = presses.size() - sameAfter;
        assignAfter(postureIn_, presses, same);
        Vector3 posture{};
        for (int c = 0; c < 3; ++c) {
            std::vector<double>& component = componentScratch_;
            component.resize(changedTo - same);
            for (size_t k = same; k < changedTo; ++k) {
                component[k - same] = gravity_[presses[k]][c];
            }
            posture[c] = postureMedians_[static_cast<size_t>(c)]
                             .assignMiddle(same, sameAfter, component)
                             .value_or(0.0);
        }
        const double len = length(posture);
        postureRemoved_ = false;
        if (len > 1e-9) {
            for (double& v : posture) v /= len;
            postureRemoved_ =
                postureTilts_.keepWithin(presses, posture, gravity_, pressLimitCosine(),
                                         cosineMargin, tiltBeyondPressLimit, postureOut_);
        }
    }
    return {postureRemoved_ ? postureOut_ : presses, own};
}

// Pairing: each press with its own lowering, else with one shortly before it.
void ShoulderPressDetector::pairPresses(const std::vector<int64_t>& ups,
                                        const std::vector<int64_t>& downs,
                                        const std::vector<int64_t>& posIdx,
                                        const std::vector<int64_t>& ownLowering) {
    const std::vector<double>& velHP = velHP_;
    const std::vector<double>& negVelHP = negVelHP_;
    // Each strong press with its own lowering: that reads only the lists, so the presses before
    // the first one that differs from the last look's, and before the first upward peak whose
    // place or own lowering differs, keep their verdicts. The lists change mostly at the end.
    const size_t sameUps = signal::commonPrefixLong(ups, pairInUps_);
    const size_t samePlaces = signal::commonPrefixLong(posIdx, pairInPeaks_);
    const size_t sameOwn = signal::commonPrefixLong(ownLowering, pairInOwn_);
    const size_t samePeaks = std::min(samePlaces, sameOwn);
    // The first press that is not among the last look's, or the first of those not among now.
    int64_t from = std::numeric_limits<int64_t>::max();
    if (sameUps < ups.size()) from = ups[sameUps];
    if (sameUps < pairInUps_.size()) from = std::min(from, pairInUps_[sameUps]);
    if (samePeaks < posIdx.size()) from = std::min(from, posIdx[samePeaks]);
    // The first pass's pairs lead the pairs.
    std::vector<PressPair>& pairs = pairs_;
    pairs.resize(firstPairedUps_.size());
    const auto keptPairs = static_cast<size_t>(
        std::lower_bound(pairs.begin(), pairs.end(), from,
                         [](const PressPair& p, int64_t v) { return p.up < v; }) -
        pairs.begin());
    pairs.resize(keptPairs);
    firstPairedUps_.resize(keptPairs);
    firstUnpaired_.erase(std::lower_bound(firstUnpaired_.begin(), firstUnpaired_.end(), from),
                         firstUnpaired_.end());
    // Every strong press is an upward peak.
    auto peak = std::lower_bound(posIdx.begin(), posIdx.end(), from);
    for (auto u = std::lower_bound(ups.begin(), ups.end(), from); u != ups.end(); ++u) {
        while (peak != posIdx.end() && *peak < *u) ++peak;
        const int64_t own = ownLowering[static_cast<size_t>(peak - posIdx.begin())];
        if (own < 0) {
            firstUnpaired_.push_back(*u);
            continue;
        }
        pairs.push_back({*u, own});
        firstPairedUps_.push_back(*u);
    }
    assignAfter(pairInUps_, ups, sameUps);
    assignAfter(pairInPeaks_, posIdx, samePlaces);
    assignAfter(pairInOwn_, ownLowering, sameOwn);

    // The others with a strong down shortly before them that is not taken yet. Own lowerings
    // ascend with their presses (each lies before the next upward peak), so whether a down is
    // taken is found by halving among them; the few taken by this pass are looked through.
    // The values they read may move at every look: this pass is made afresh.
    const size_t firstPass = pairs.size();
    auto taken = [&](int64_t d) {
        const auto owns = pairs.begin() + static_cast<std::ptrdiff_t>(firstPass);
        const auto at = std::lower_bound(pairs.begin(), owns, d,
                                         [](const PressPair& p, int64_t v) { return p.down < v; });
        if (at != owns && at->down == d) return true;
        for (size_t k = firstPass; k < pairs.size(); ++k) {
            if (pairs[k].down == d) return true;
        }
        return false;
    };
    unpairedUps_.clear();
    secondUps_.clear();
    for (const int64_t u : firstUnpaired_) {
        auto k = static_cast<size_t>(std::lower_bound(downs.begin(), downs.end(), u - 9) -
                                     downs.begin());  // the first down after u - 10
        bool paired = false;
        while (k-- > 0 && u - downs[k] <= 150) {
            const int64_t d = downs[k];
            if (!(negVelHP[d] >= 0.3 * velHP[u]) || taken(d)) continue;
            pairs.push_back({u, d});
            secondUps_.push_back(u);
            paired = true;
            break;
        }
        if (!paired) unpairedUps_.push_back(u);
    }
    if (!secondUps_.empty()) {
        sortedPairedUps_.resize(firstPairedUps_.size() + secondUps_.size());
        std::merge(firstPairedUps_.begin(), firstPairedUps_.end(), secondUps_.begin(),
                   secondUps_.end(), sortedPairedUps_.begin());
    }
}

std::vector<int64_t> ShoulderPressDetector::repetitions(const std::vector<int64_t>& presses,
                                                        const std::vector<int64_t>& ups,
                                                        int64_t n, bool pitchUsable,
                                                        int64_t settledFrom, int64_t settledTo) {
    const std::vector<double>& velHP = velHP_;
    const std::vector<PressPair>& pairs = pairs_;
    // Asked only of found peaks, which all lie inside the series.
    auto wideAtHalf = [&](int64_t p) {
        return signal::peakWidth(velHP, blocks_, p, 0.5) >= 24.0;
    };

    const std::vector<int64_t>& sortedPairedUps =
        secondUps_.empty() ? firstPairedUps_ : sortedPairedUps_;
    const double med = pairedUpsMedianKept_.median(velHP, sortedPairedUps, settledFrom,
                                                   settledTo, pairedUpsPlain_);
    std::vector<double> scratch;
    pairedUpsMedian_ = med;
    pairedGaps_.updateLong(sortedPairedUps);
    const double mi = pairedGaps_.median();
    const int64_t lastUp = sortedPairedUps.empty() ? -1 : sortedPairedUps.back();

    std::optional<int64_t> rescued;
    if (!pairs.empty()) {
        // A last press the pairing missed: the presses ascend, and none after the last paired
        // one is paired.
        for (auto at = std::upper_bound(presses.begin(), presses.end(), lastUp);
             at != presses.end(); ++at) {
            const int64_t p = *at;
            const double gap = static_cast<double>(p - lastUp);
            const bool timing = pairs.size() == 1 ? (gap / 50.0 >= 1.5 && gap / 50.0 <= 5.0)
                                                  : (gap >= 0.6 * mi && gap <= 1.5 * mi);
            // The width, the costly test, is taken last and only when it decides.
            const double v = velHP[p];
            const bool strength = timing && v >= 0.4 * med && v < 3.8 * med &&
                                  ((v >= med && v < 1.7 * med) || wideAtHalf(p));
            if (strength) {
                rescued = p;
                break;
            }
        }
    } else if (ups.size() == 1) {
        // A single strong, wide press with nothing to pair it with.
        const int64_t p0 = ups[0];
        scratch = valuesAt(velHP, presses);
        const double ref =
            presses.size() < 2 ? velHP[p0] : signal::percentileBySelection(scratch, 75.0);
        if (ref > 0.000001 && velHP[p0] / ref >= 1.5 && wideAtHalf(p0)) rescued = p0;
    }

    if (!pairs.empty() && !rescued) {
        // A press still rising when the set ended.
        const int64_t from = n - 50;
        double tailMax = velHP[from];
        for (int64_t k = from; k < n; ++k) tailMax = std::max(tailMax, velHP[k]);
        const double distance = static_cast<double>(n - lastUp);
        const bool farEnough = pairs.size() == 1 ? n - lastUp > 74 : distance >= 0.6 * mi;
        if (velHP[from] < velHP[n - 1] && tailMax >= 0.3 * med && farEnough &&
            !walking_.walkingAround(n - 1, accel_, gravity_)) {
            rescued = n - 1;
        }
    }

    std::vector<int64_t> reps;
    reps.reserve(sortedPairedUps.size() + 1 + unpairedUps_.size());
    reps.assign(sortedPairedUps.begin(), sortedPairedUps.end());
    if (rescued) reps.insert(std::upper_bound(reps.begin(), reps.end(), *rescued), *rescued);

    // Strong presses the velocity pairing missed but the raised wrist shows.
    if (pitchUsable && !ups.empty() && !reps.empty()) {
        // The differences of the paired presses, and the rescued one's after the last of them
        // when one was rescued: it lies after them all.
        double hw = 40.0;
        if (!rescued) {
            hw = reps.size() < 2 ? 40.0 : 0.5 * mi;
        } else if (reps.size() >= 2) {
            hw = 0.5 * pairedGaps_.medianWith(*rescued - lastUp);
        }
        // A repetition is near itself: only the strong presses left unpaired can be added.
        // reps ascends: the nearest one on either side of u decides.
        std::vector<int64_t> additions;
        for (const int64_t u : unpairedUps_) {
            const auto above = std::lower_bound(reps.begin(), reps.end(), u);
            bool near = above != reps.end() && static_cast<double>(*above - u) <= hw;
            near = near || (above != reps.begin() && static_cast<double>(u - above[-1]) <= hw);
            for (int64_t a : additions) {
                near = near || static_cast<double>(std::llabs(u - a)) <= hw;
            }
            if (!near && pitchBuf[u] >= 0.35) additions.push_back(u);
        }
        if (!additions.empty()) {
            const auto paired = static_cast<std::ptrdiff_t>(reps.size());
            reps.insert(reps.end(), additions.begin(), additions.end());
            std::inplace_merge(reps.begin(), reps.begin() + paired, reps.end());
        }
    }

    // A doubtful first press: the wrist was still low while the later presses were raised. The
    // later presses change mostly at the end: the pitch of the leading ones that stay is kept
    // in the median's list.
    if (reps.size() >= 3 && pitchUsable && pitchBuf[reps[0]] < 0.15) {
        const std::span<const int64_t> later(reps.data() + 1, reps.size() - 1);
        const size_t same = signal::commonPrefixLong(later, laterReps_);
        std::vector<double> tail;
        tail.reserve(later.size() - same);
        for (size_t k = same; k < later.size(); ++k) tail.push_back(pitchBuf[later[k]]);
        const double others = laterRepsPitch_.assignTail(same, tail).value_or(0.0);
        laterReps_.assign(later.begin(), later.end());
        if (others - pitchBuf[reps[0]] >= 0.2) reps.erase(reps.begin());
    }
    return reps;
}

// Gate between lowering ends.
void ShoulderPressDetector::applyGate(std::vector<int64_t>& reps,
                                      std::vector<int64_t>& loweringEnds, int64_t n) {
    if (reps.empty()) return;
    // What stayed from the last look: the ends' prefix is in order, and a window whose
    // repetitions and ends in reach are the same is the same window.
    signal::stableSortAfterSortedPrefix(
        loweringEnds.begin(),
        loweringEnds.begin() + static_cast<std::ptrdiff_t>(signal::commonPrefix(loweringEnds, gateEnds_)),
        loweringEnds.end());
    const size_t sameEnds = signal::commonPrefix(loweringEnds, gateEnds_);
    const size_t sameReps = signal::commonPrefix(reps, gateReps_);
    // Ends below `changedEnd` are those of the last look; window k reads the ends below
    // reps[k + 1] (n for the last window).
    int64_t changedEnd = std::numeric_limits<int64_t>::max();
    if (sameEnds < loweringEnds.size()) changedEnd = loweringEnds[sameEnds];
    if (sameEnds < gateEnds_.size()) changedEnd = std::min(changedEnd, gateEnds_[sameEnds]);
    const auto endsInReach =
        static_cast<size_t>(std::upper_bound(reps.begin(), reps.end(), changedEnd) - reps.begin());
    size_t from = std::min({std::max(sameReps, size_t{1}) - 1, std::max(endsInReach, size_t{1}) - 1,
                            gateWindows_.size()});
    // A window ends where the next one starts.
    gateWindows_.resize(from);
    size_t at = static_cast<size_t>(
        std::lower_bound(loweringEnds.begin(), loweringEnds.end(), (from == 0 ? -1 : reps[from - 1]) + 1) -
        loweringEnds.begin());
    auto firstEndBefore = [&](int64_t hi) -> std::optional<int64_t> {
        if (at < loweringEnds.size() && loweringEnds[at] < hi) return loweringEnds[at];
        return std::nullopt;
    };
    std::optional<int64_t> start = firstEndBefore(reps[from]);
    for (size_t k = from; k < reps.size(); ++k) {
        const int64_t next = k + 1 < reps.size() ? reps[k + 1] : n;
        while (at < loweringEnds.size() && loweringEnds[at] <= reps[k]) ++at;
        const std::optional<int64_t> end = firstEndBefore(next);
        gateWindows_.push_back(start && end ? wrist::RepWindow{*start, *end, false}
                                            : wrist::RepWindow::invalidWindow());
        start = end;
    }
    // The windows before `from` keep their keys unless the growing lists clipped them.
    while (from > 0 && from <= gateKeys_.size()) {
        const wrist::RepWindow& w = gateWindows_[from - 1];
        if (!w.invalid && w.end <= gateLim_ && w.start + 5 <= gateGravCount_) break;
        --from;
    }
    flagGateWindows(measureGateWindows(from));
    gateReps_.assign(reps.begin(), reps.end());
    gateEnds_.assign(loweringEnds.begin(), loweringEnds.end());
    if (gateFlagged_.empty()) return;

    std::vector<int64_t> keptReps;
    size_t f = 0;
    for (size_t k = 0; k < reps.size(); ++k) {
        if (f < gateFlagged_.size() && gateFlagged_[f] == k) {
            ++f;
        } else {
            keptReps.push_back(reps[k]);
        }
    }
    // Whether an end lies inside (after the start, up to the end) a flagged window: of the
    // flagged windows by start, those starting before it reach furthest with the largest end
    // among them.
    std::vector<std::pair<int64_t, int64_t>> flagged;  // (start, end)
    for (size_t k : gateFlagged_) flagged.emplace_back(gateWindows_[k].start, gateWindows_[k].end);
    std::sort(flagged.begin(), flagged.end());
    for (size_t k = 1; k < flagged.size(); ++k) {
        flagged[k].second = std::max(flagged[k].second, flagged[k - 1].second);
    }
    std::erase_if(loweringEnds, [&](int64_t e) {
        const std::pair<int64_t, int64_t> first{e, std::numeric_limits<int64_t>::min()};
        const auto after = std::lower_bound(flagged.begin(), flagged.end(), first);
        return after != flagged.begin() && e <= after[-1].second;
    });
    reps = std::move(keptReps);
}

size_t ShoulderPressDetector::measureGateWindows(size_t from) {
    // The features follow from the samples each window measures, which never change: over the
    // same clipped window as the last look they are the same.
    const auto gravCount = static_cast<int64_t>(gravity_.size());
    const int64_t lim = std::min(gravCount, static_cast<int64_t>(rotMag.size())) - 1;
    gateLim_ = lim;
    gateGravCount_ = gravCount;
    std::vector<std::array<int64_t, 3>>& keys = gateKeysScratch_;
    keys.clear();
    for (size_t k = from; k < gateWindows_.size(); ++k) {
        const wrist::RepWindow& w = gateWindows_[k];
        const int64_t s = std::max(w.start, int64_t{0});
        const int64_t e = std::min(w.end, lim);
        keys.push_back(w.invalid || s >= e ? std::array<int64_t, 3>{-1, -1, -1}
                                           : std::array{s, e, std::min(gravCount, s + 5)});
    }
    size_t same = from;
    while (same < gateWindows_.size() && same < gateKeys_.size() &&
           keys[same - from] == gateKeys_[same]) {
        ++same;
    }
    gateKeys_.resize(same);
    gateKeys_.insert(gateKeys_.end(), keys.begin() + static_cast<std::ptrdiff_t>(same - from),
                     keys.end());
    if (same == gateWindows_.size() && same == gateFeatures_.size()) return same;
    // The windows after the same leading ones take their features out of the sorted energies
    // and tilts and the new ones put theirs in.
    std::vector<std::optional<wrist::RepFeatures>> features =
        measured(std::span(gateWindows_).subspan(same));
    const bool many = features.size() > 32;
    for (size_t k = same; k < gateFeatures_.size() && !many; ++k) {
        if (gateFeatures_[k]) gateSorted_.remove(*gateFeatures_[k]);
    }
    gateFeatures_.resize(same);
    gateFeatures_.insert(gateFeatures_.end(), features.begin(), features.end());
    if (many) {
        gateSorted_.assign(gateFeatures_);
    } else {
        for (const auto& f : features) {
            if (f) gateSorted_.add(*f);
        }
    }
    return same;
}

void ShoulderPressDetector::flagGateWindows(size_t same) {
    constexpr int64_t minHistory = 2;
    constexpr double ratio = 2.0, tiltRatio = 4.0;
    gateFlagged_.clear();
    if (gateSorted_.hasNaN()) {
        const std::vector<bool> flags =
            gateSorted_.flags(gateFeatures_, minHistory, pressMaxTilt, ratio, tiltRatio);
        for (size_t k = 0; k < flags.size(); ++k) {
            if (flags[k]) gateFlagged_.push_back(k);
        }
        gateCut_ = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    // Every median the leave-one-out test can take of the tilts is at least `low` (an entry,
    // or the mean of two entries, from position (size - 2) / 2 on), so a tilt no more than
    // the smaller ratio times it, and within the limit, is flagged by neither test.
    const std::vector<double>& tilts = gateSorted_.tilts();
    double quiet = pressMaxTilt;
    if (static_cast<int64_t>(tilts.size()) - 1 >= minHistory) {
        quiet = std::min(quiet, std::min(ratio, tiltRatio) * tilts[(tilts.size() - 2) / 2]);
    }
    auto loud = [&](size_t k) {
        return gateFeatures_[k] && !(gateFeatures_[k]->maxTilt <= gateCut_);
    };
    if (!(gateCut_ <= quiet) || gateCut_ < 0.5 * quiet) {
        // A cut somewhat below the bound keeps the list while the medians move a little.
        gateCut_ = 0.75 * quiet;
        gateLoud_.clear();
        for (size_t k = 0; k < gateFeatures_.size(); ++k) {
            if (loud(k)) gateLoud_.push_back(k);
        }
    } else {
        gateLoud_.erase(std::lower_bound(gateLoud_.begin(), gateLoud_.end(), same), gateLoud_.end());
        for (size_t k = same; k < gateFeatures_.size(); ++k) {
            if (loud(k)) gateLoud_.push_back(k);
        }
    }
    for (size_t k : gateLoud_) {
        if (gateSorted_.flagged(*gateFeatures_[k], minHistory, pressMaxTilt, ratio, tiltRatio)) {
            gateFlagged_.push_back(k);
        }
    }
}

}  // namespace orvex
