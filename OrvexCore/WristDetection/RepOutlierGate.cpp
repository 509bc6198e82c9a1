/*
 * Turns peaks into sample windows, measures each window's rotation energy and largest tilt, and
 * flags windows that stand out from the medians of the others. The flags can be had by sorting the
 * features on the spot, from sorted lists kept up to date by adding and removing, or from
 * KeptRepGate, which also carries measurements and flags from one call to the next. These routes
 * share one outlier test and differ in how they find the leave-one-out medians. The kept lists are
 * searched by value, so features with NaN are only counted there and send the decision back to the
 * sorting route.
 */
#include "OrvexCore/WristDetection/RepOutlierGate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "OrvexCore/Signal/OrderStatistics.hpp"

namespace orvex::wrist {

namespace {
constexpr double pi = 3.141592653589793;

// The median of `sorted` (ascending, NaN last) without its entry at `skip`: what median()
// gives for the list without that entry, since a stable sort keeps the others' order.
double medianWithout(const std::vector<double>& sorted, size_t skip) {
    // `sorted` must hold at least the skipped entry. For {1, 2, 5, 9} with skip 1, n is 3 and
    // at(1) steps over the 2 to give 5, the median of {1, 5, 9}.
    const size_t n = sorted.size() - 1;
    if (n == 0) return 0.0;
    const auto at = [&](size_t k) { return sorted[k < skip ? k : k + 1]; };
    if (n % 2 == 1) return at(n / 2);
    return (at(n / 2 - 1) + at(n / 2)) / 2.0;
}

// Whether a window with features f is an outlier: beyond maxTilt, or, with `others` valid
// windows besides it and at least minHistory of them, against the others' median energy and
// tilt that medians() gives.
template <typename Medians>
bool outlier(const RepFeatures& f, int64_t others, int64_t minHistory,
             std::optional<double> maxTilt, double ratio, double tiltRatio, Medians medians) {
    // The fixed tilt limit needs no history, so it can flag even a lone window. The medians are
    // passed as a callable and worked out only once there are enough others.
    if (maxTilt && f.maxTilt > *maxTilt) return true;
    if (others < minHistory) return false;
    const auto [mE, mT] = medians();
    // A median of practically zero would make almost anything exceed its multiple, so it gives no
    // verdict.
    if (mE <= 1e-9 || mT <= 1e-9) return false;
    // Moderate tilt counts only together with high energy, while extreme tilt is enough alone.
    // With ratio 2, tiltRatio 3 and medians 4 (energy) and 10 (tilt), energy 9 with tilt 25 is
    // flagged, energy 5 with tilt 25 is not, and tilt 31 is flagged at any energy.
    return (ratio * mE < f.energy && ratio * mT < f.maxTilt) || tiltRatio * mT < f.maxTilt;
}

// Stable ascending order (NaN last) of `values`: the sorted values and each entry's rank.
void rankStably(const std::vector<double>& values, std::vector<double>& sorted,
                std::vector<size_t>& rank) {
    // Sorting indices instead of values gives both outputs in one go: {5, 2, 5} becomes sorted {2,
    // 5, 5} with ranks {1, 0, 2}, so equal values still have ranks of their own.
    std::vector<size_t> order(values.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return signal::ascendingNaNLast(values[a], values[b]); });
    sorted.resize(values.size());
    rank.resize(values.size());
    for (size_t k = 0; k < order.size(); ++k) {
        sorted[k] = values[order[k]];
        rank[order[k]] = k;
    }
}
}  // namespace

// The unit direction of the mean gravity over [start, headEnd), which must hold at least one
// sample because the sum is divided by its length. A zero mean stays the zero vector, and
// tiltDegrees() then gives 90 degrees for finite gravity.
Vector3 tiltReference(int64_t start, int64_t headEnd, std::span<const Vector3> gravity) {
    Vector3 g0{0.0, 0.0, 0.0};
    for (int64_t k = start; k < headEnd; ++k) {
        for (int c = 0; c < 3; ++c) g0[c] += gravity[k][c];
    }
    const double headCount = static_cast<double>(headEnd - start);
    for (int c = 0; c < 3; ++c) g0[c] /= headCount;
    const double m = squaredLength(g0) == 0.0 ? 1e-9 : length(g0);
    return {g0[0] / m, g0[1] / m, g0[2] / m};
}

double tiltDegrees(const Vector3& u0, const Vector3& g) {
    const double len = squaredLength(g) == 0.0 ? 1e-9 : length(g);
    const double dot = u0[0] * g[0] + u0[1] * g[1] + u0[2] * g[2];
    // Rounding can push the quotient slightly past 1 in size, where acos would give NaN.
    const double c = std::clamp(dot / len, -1.0, 1.0);
    return std::acos(c) * 180.0 / pi;
}

RepFeatures repFeatures(int64_t start, int64_t end, std::span<const double> rotMag,
                        std::span<const Vector3> gravity) {
    const int64_t rotCount = static_cast<int64_t>(rotMag.size());
    const int64_t gravCount = static_cast<int64_t>(gravity.size());
    // Both ends are inclusive, so `end` itself must be a valid index in both lists.
    if (start < 0 || start > end || end >= rotCount || end >= gravCount) return {};

    double sum = 0.0;
    for (int64_t k = start; k <= end; ++k) sum += rotMag[k];
    const double energy = sum / 50.0;

    // The head is up to five samples from the start and is not cut at `end`: a window 10 ... 11
    // takes its reference from samples 10 ... 14 if they exist.
    const Vector3 u0 = tiltReference(start, std::min(gravCount, start + 5), gravity);
    double maxTilt = 0.0;
    for (int64_t k = start; k <= end; ++k) {
        const double tilt = tiltDegrees(u0, gravity[k]);
        // A NaN tilt fails this comparison and leaves the maximum as it was, whereas a NaN
        // rotation does carry through into the energy.
        if (tilt > maxTilt) maxTilt = tilt;
    }
    return {energy, maxTilt};
}

std::vector<bool> repOutlierFlags(std::span<const RepWindow> windows,
                                  std::span<const double> rotMag,
                                  std::span<const Vector3> gravity, int64_t minHistory,
                                  std::optional<double> maxTilt, double ratio, double tiltRatio,
                                  RepFeatureCache* cache) {
    const int64_t gravCount = static_cast<int64_t>(gravity.size());
    const int64_t lim = std::min(gravCount, static_cast<int64_t>(rotMag.size())) - 1;

    std::vector<std::optional<RepFeatures>> features;
    features.reserve(windows.size());
    for (const RepWindow& w : windows) {
        if (w.invalid) {
            features.emplace_back();
            continue;
        }
        const int64_t s = std::max(w.start, int64_t{0});
        const int64_t e = std::min(w.end, lim);
        // After clipping, a window needs at least two samples; a shorter one gets an empty entry,
        // which keeps the features aligned with the windows but out of the medians.
        if (s >= e) {
            features.emplace_back();
            continue;
        }
        if (!cache) {
            features.emplace_back(repFeatures(s, e, rotMag, gravity));
            continue;
        }
        // The head's end belongs to the key because it can move while s and e stay: with s = 10 it
        // is 12 when there are 12 gravity samples and 15 once there are 15 or more, which changes
        // the reference and so the tilts.
        const std::array<int64_t, 3> key{s, e, std::min(gravCount, s + 5)};
        auto it = cache->find(key);
        if (it == cache->end()) it = cache->emplace(key, repFeatures(s, e, rotMag, gravity)).first;
        features.emplace_back(it->second);
    }

    return repOutlierFlagsOf(features, minHistory, maxTilt, ratio, tiltRatio);
}

std::vector<bool> repOutlierFlagsOf(std::span<const std::optional<RepFeatures>> features,
                                    int64_t minHistory, std::optional<double> maxTilt,
                                    double ratio, double tiltRatio) {
    // Every repetition is judged against the valid windows of all the others: the medians
    // without its own entry come from one sorted list of all of them.
    std::vector<size_t> validAt(features.size(), 0);  // entry in the lists below
    std::vector<double> energies, tilts;
    for (size_t j = 0; j < features.size(); ++j) {
        if (!features[j]) continue;
        validAt[j] = energies.size();
        energies.push_back(features[j]->energy);
        tilts.push_back(features[j]->maxTilt);
    }
    std::vector<double> sortedEnergies, sortedTilts;
    std::vector<size_t> energyRank, tiltRank;
    rankStably(energies, sortedEnergies, energyRank);
    rankStably(tilts, sortedTilts, tiltRank);

    std::vector<bool> flags(features.size(), false);
    // The window being judged is itself in the lists, hence one less.
    const auto others = static_cast<int64_t>(energies.size()) - 1;
    for (size_t i = 0; i < features.size(); ++i) {
        if (!features[i]) continue;
        flags[i] = outlier(*features[i], others, minHistory, maxTilt, ratio, tiltRatio, [&] {
            return std::pair{medianWithout(sortedEnergies, energyRank[validAt[i]]),
                             medianWithout(sortedTilts, tiltRank[validAt[i]])};
        });
    }
    return flags;
}

namespace {

// medianWithout(sorted, skip) for the entry `skip` of value v: any entry equal to v leaves the
// same list behind, so the first one's place (lower_bound) decides.
double medianWithoutValue(const std::vector<double>& sorted, double v) {
    // `v` must be in the list, which must be free of NaN. For {3, 5, 5, 8} and v = 5, at(0) is 3,
    // at(1) is the second 5 and at(2) is 8, so the median is 5.
    const size_t n = sorted.size() - 1;
    if (n == 0) return 0.0;
    const auto at = [&](size_t k) { return sorted[k] < v ? sorted[k] : sorted[k + 1]; };
    if (n % 2 == 1) return at(n / 2);
    return (at(n / 2 - 1) + at(n / 2)) / 2.0;
}

void eraseOne(std::vector<double>& sorted, double v) {
    // An entry equal to `v` must exist, as the search result is erased unchecked; which of several
    // equal ones goes makes no difference.
    sorted.erase(std::lower_bound(sorted.begin(), sorted.end(), v));
}

void insertOne(std::vector<double>& sorted, double v) {
    sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), v), v);
}

// NaN is the one value that differs from itself.
bool isNaN(const RepFeatures& f) { return f.energy != f.energy || f.maxTilt != f.maxTilt; }

}  // namespace

void SortedRepFeatures::clear() {
    energies_.clear();
    tilts_.clear();
    withNaN_ = 0;
}

void SortedRepFeatures::assign(std::span<const std::optional<RepFeatures>> features) {
    clear();
    for (const auto& f : features) {
        if (!f) continue;
        if (isNaN(*f)) {
            ++withNaN_;
            continue;
        }
        // A feature with NaN in either value is kept out of both lists, so their lengths stay
        // equal. Each list is then sorted by itself: entry k of one and entry k of the other need
        // not come from the same window.
        energies_.push_back(f->energy);
        tilts_.push_back(f->maxTilt);
    }
    std::sort(energies_.begin(), energies_.end());
    std::sort(tilts_.begin(), tilts_.end());
}

void SortedRepFeatures::add(const RepFeatures& f) {
    if (isNaN(f)) {
        ++withNaN_;
        return;
    }
    insertOne(energies_, f.energy);
    insertOne(tilts_, f.maxTilt);
}

// Takes out what an earlier add() or assign() put in, so `f` must have the same values as then; a
// NaN feature only lowers the count.
void SortedRepFeatures::remove(const RepFeatures& f) {
    if (isNaN(f)) {
        --withNaN_;
        return;
    }
    eraseOne(energies_, f.energy);
    eraseOne(tilts_, f.maxTilt);
}

bool SortedRepFeatures::flagged(const RepFeatures& f, int64_t minHistory,
                                std::optional<double> maxTilt, double ratio,
                                double tiltRatio) const {
    // `f` must be one of the features held: it is subtracted from the count here and left out of
    // the medians by value below.
    const auto others = static_cast<int64_t>(energies_.size()) - 1;
    return outlier(f, others, minHistory, maxTilt, ratio, tiltRatio, [&] {
        return std::pair{medianWithoutValue(energies_, f.energy),
                         medianWithoutValue(tilts_, f.maxTilt)};
    });
}

std::vector<bool> SortedRepFeatures::flags(std::span<const std::optional<RepFeatures>> features,
                                           int64_t minHistory, std::optional<double> maxTilt,
                                           double ratio, double tiltRatio) const {
    // Sorted lists with NaN would not be searched by value: the sorting gate decides.
    if (hasNaN()) return repOutlierFlagsOf(features, minHistory, maxTilt, ratio, tiltRatio);
    return repOutlierFlagsAmong(features, energies_, tilts_, minHistory, maxTilt, ratio,
                                tiltRatio);
}

std::vector<bool> repOutlierFlagsAmong(std::span<const std::optional<RepFeatures>> features,
                                       const std::vector<double>& sortedEnergies,
                                       const std::vector<double>& sortedTilts,
                                       int64_t minHistory, std::optional<double> maxTilt,
                                       double ratio, double tiltRatio) {
    // Both lists must contain the features judged here, sorted and without NaN, since each
    // window's own values are looked up in them to be left out.
    std::vector<bool> flags(features.size(), false);
    const auto others = static_cast<int64_t>(sortedEnergies.size()) - 1;
    for (size_t i = 0; i < features.size(); ++i) {
        if (!features[i]) continue;
        const RepFeatures& f = *features[i];
        flags[i] = outlier(f, others, minHistory, maxTilt, ratio, tiltRatio, [&] {
            return std::pair{medianWithoutValue(sortedEnergies, f.energy),
                             medianWithoutValue(sortedTilts, f.maxTilt)};
        });
    }
    return flags;
}

RepFeatures KeptRepGate::measureLast(const std::array<int64_t, 3>& key,
                                     std::span<const double> rotMag,
                                     std::span<const Vector3> gravity, Run& r) {
    // repFeatures()'s loops, resumed where the last window's run with the same start and head
    // stopped.
    const auto [start, end, headEnd] = key;
    // A window that starts elsewhere, has another head or now ends earlier can't be resumed, since
    // neither a sum nor a maximum can be shortened reliably.
    if (!(r.valid && r.start == start && r.headEnd == headEnd && r.end <= end)) {
        // Ending at start - 1 makes the loops below begin at `start`.
        r = Run{true, start, headEnd, start - 1, tiltReference(start, headEnd, gravity), 0.0, 0.0};
    }
    // After a window 100 ... 140, a window 100 ... 150 adds only samples 141 ... 150. The order of
    // addition is that of a full pass, so the rounding matches repFeatures().
    for (int64_t k = r.end + 1; k <= end; ++k) r.sum += rotMag[k];
    for (int64_t k = r.end + 1; k <= end; ++k) {
        const double tilt = tiltDegrees(r.u0, gravity[k]);
        if (tilt > r.maxTilt) r.maxTilt = tilt;
    }
    r.end = end;
    return {r.sum / 50.0, r.maxTilt};
}

KeptRepGate::Context KeptRepGate::contextNow(int64_t minHistory, std::optional<double> maxTilt,
                                             double ratio, double tiltRatio) const {
    const std::vector<double>& energies = sorted_.energies();
    const std::vector<double>& tilts = sorted_.tilts();
    Context c{energies.size(), {}, {}, minHistory, maxTilt, ratio, tiltRatio};
    // medianWithoutValue() reads at most the entries h - 1 ... h + 1 of n + 1, h = n / 2.
    const size_t h = energies.empty() ? 0 : (energies.size() - 1) / 2;
    // With 6 entries, n is 5 and h is 2, so entries 1, 2 and 3 are recorded. Places outside the
    // list keep their initial value, and the entry count in the context tells such cases apart.
    for (size_t k = 0; k < 3; ++k) {
        const size_t at = h + k;
        if (at >= 1 && at - 1 < energies.size()) {
            c.energies[k] = energies[at - 1];
            c.tilts[k] = tilts[at - 1];
        }
    }
    return c;
}

// Brings the measurements, the sorted lists and the flags up to date in that order. The first
// `unchanged` windows are not looked at again, so they must clip to the same samples and heads as
// in the last call.
const std::vector<char>& KeptRepGate::flags(std::span<const RepWindow> windows,
                                            size_t unchanged, std::span<const double> rotMag,
                                            std::span<const Vector3> gravity,
                                            int64_t minHistory, std::optional<double> maxTilt,
                                            double ratio, double tiltRatio, Run* sharedRun) {
    const int64_t gravCount = static_cast<int64_t>(gravity.size());
    const int64_t lim = std::min(gravCount, static_cast<int64_t>(rotMag.size())) - 1;
    unchanged = std::min({unchanged, measured_.size(), windows.size()});

    const auto add = [&](const Measured& m, int sign) {
        if (!m.valid) return;
        if (sign > 0) {
            sorted_.add(m.features);
        } else {
            sorted_.remove(m.features);
        }
    };

    // The windows after the unchanged ones: measured again unless the last call measured the
    // same samples among its own later windows.
    scratch_.clear();
    // Marks old measurements that a new window takes over: their features are already in the
    // sorted lists and must be neither added again nor removed.
    carried_.assign(measured_.size(), 0);
    size_t old = unchanged;
    const auto before = [](const std::array<int64_t, 3>& a, const std::array<int64_t, 3>& b) {
        return a[0] != b[0] ? a[0] < b[0] : a[1] != b[1] ? a[1] < b[1] : a[2] < b[2];
    };
    for (size_t k = unchanged; k < windows.size(); ++k) {
        const RepWindow& w = windows[k];
        const int64_t s = std::max(w.start, int64_t{0});
        const int64_t e = std::min(w.end, lim);
        Measured m;
        if (!w.invalid && s < e) {
            m.key = {s, e, std::min(gravCount, s + 5)};
            m.valid = true;
            // Old and new windows are walked together in key order, each old one being passed
            // once. A window out of order merely misses its match: it is measured and added anew,
            // and its old entry is removed below.
            while (old < measured_.size() &&
                   (!measured_[old].valid || before(measured_[old].key, m.key))) {
                ++old;
            }
            if (old < measured_.size() && measured_[old].key == m.key) {
                m.features = measured_[old].features;
                carried_[old++] = 1;
            } else {
                // Only the last window grows with the set.
                m.features = k + 1 == windows.size() ? measureLast(m.key, rotMag, gravity, sharedRun ? *sharedRun : run_)
                                                     : repFeatures(s, e, rotMag, gravity);
                add(m, +1);
            }
        }
        scratch_.push_back(m);
    }
    // Must come before the resize, which drops the features that have to be taken out of the
    // sorted lists.
    for (size_t k = unchanged; k < measured_.size(); ++k) {
        if (!carried_[k]) add(measured_[k], -1);
    }
    measured_.resize(unchanged);
    measured_.insert(measured_.end(), scratch_.begin(), scratch_.end());

    if (sorted_.hasNaN()) {
        std::vector<std::optional<RepFeatures>> features;
        features.reserve(measured_.size());
        for (const Measured& m : measured_) {
            features.push_back(m.valid ? std::optional<RepFeatures>(m.features) : std::nullopt);
        }
        const auto all = sorted_.flags(features, minHistory, maxTilt, ratio, tiltRatio);
        flags_.assign(all.begin(), all.end());
        // Equals the number of windows when none is flagged.
        firstFlag_ =
            static_cast<size_t>(std::find(flags_.begin(), flags_.end(), 1) - flags_.begin());
        context_ = Context{};
        // No real list has this many entries, so the next call without NaN finds a different
        // context and judges all windows again.
        context_.valid = std::numeric_limits<size_t>::max();
        return flags_;
    }

    // With the same medians, a window that stayed keeps its flag.
    const Context now = contextNow(minHistory, maxTilt, ratio, tiltRatio);
    // A flag depends on the window's own features, the medians and the limits. If the context
    // differs in any of these shared values, even unchanged windows are judged again from the
    // first.
    const size_t from = now == context_ ? std::min(unchanged, flags_.size()) : 0;
    context_ = now;
    flags_.resize(from);
    // An earlier flagged window before `from` remains the first; otherwise the search resumes at
    // `from`, and the loop below moves it on past each unflagged window.
    if (firstFlag_ > from) firstFlag_ = from;
    // Every median the leave-one-out test can take of the tilts is at least `low`, so a tilt
    // no more than the smaller ratio times it (and within maxTilt) is flagged by neither test.
    const std::vector<double>& tilts = sorted_.tilts();
    const auto others = static_cast<int64_t>(tilts.size()) - 1;
    double quietUpTo = -std::numeric_limits<double>::infinity();
    if (others < minHistory || tilts.size() < 2) {
        // With too few others, only maxTilt can flag a window, and that is still checked
        // separately below.
        quietUpTo = std::numeric_limits<double>::infinity();
    } else if (ratio > 0.0 && tiltRatio > 0.0 && tilts[(tilts.size() - 2) / 2] >= 0.0) {
        // Tilts {10, 12, 14, 40} with ratios 2 and 3 give low = 12 and a quiet bound of 24: the
        // first three skip the medians, barring maxTilt, and only 40 gets the full test. When the
        // conditions above fail, the bound stays at minus infinity and no window with a finite
        // tilt is skipped.
        const double low = tilts[(tilts.size() - 2) / 2];
        quietUpTo = std::min(ratio, tiltRatio) * low;
    }
    for (size_t k = from; k < measured_.size(); ++k) {
        const Measured& m = measured_[k];
        const double tilt = m.features.maxTilt;
        const bool quiet = tilt <= quietUpTo && !(maxTilt && tilt > *maxTilt);
        flags_.push_back(m.valid && !quiet &&
                         sorted_.flagged(m.features, minHistory, maxTilt, ratio, tiltRatio));
        if (firstFlag_ == k && !flags_.back()) ++firstFlag_;
    }
    return flags_;
}

std::vector<RepWindow> repWindows(std::span<const int64_t> peaks, int64_t count) {
    std::vector<int64_t> sorted(peaks.begin(), peaks.end());
    std::stable_sort(sorted.begin(), sorted.end());
    std::vector<RepWindow> windows;
    if (sorted.empty()) return windows;

    // A single peak has no neighbour to take a spacing from, so it gets the fixed 150.0.
    const double g = sorted.size() >= 2 ? signal::median(signal::neighbourDifferences(sorted)) : 150.0;
    appendRepWindows(sorted, count, g, 0, windows);
    return windows;
}

void appendRepWindows(std::span<const int64_t> sorted, int64_t count, double g, size_t from,
                      std::vector<RepWindow>& windows) {
    // Peaks 100, 200 and 320 with count 400 and g = 110 give windows 0 ... 150, 150 ... 260 and
    // 260 ... 399: neighbours share the midpoint sample. Starting at `from` still reads the peak
    // before it. The last window's end comes from g, so it has to be built again once another peak
    // follows.
    for (size_t k = from; k < sorted.size(); ++k) {
        const int64_t s = sorted[k];
        int64_t start = std::max(signal::truncatedToInt64(static_cast<double>(s) - g), int64_t{0});
        if (k >= 1) start = std::max(start, (sorted[k - 1] + s) / 2);
        int64_t end = k + 1 < sorted.size() ? (s + sorted[k + 1]) / 2
                                            : signal::truncatedToInt64(g + static_cast<double>(s));
        // Cut to the last sample but never before the peak itself, so a peak at or past `count`
        // still has its end at s.
        end = std::max(std::min(end, count - 1), s);
        windows.push_back({start, end, false});
    }
}

}  // namespace orvex::wrist
