#include "OrvexCore/WristDetection/RepOutlierGate.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "OrvexCore/Signal/OrderStatistics.hpp"

namespace orvex::wrist {

namespace {
constexpr double pi = 3.141592653589793;

// The median of `sorted` (ascending, NaN last) without its entry at `skip`: what median()
// gives for the list without that entry, since a stable sort keeps the others' order.
double medianWithout(const std::vector<double>& sorted, size_t skip) {
    const size_t n = sorted.size() - 1;
    if (n == 0) return 0.0;
    const auto at = [&](size_t k) { return sorted[k < skip ? k : k + 1]; };
    if (n % 2 == 1) return at(n / 2);
    return (at(n / 2 - 1) + at(n / 2)) / 2.0;
}

// One flag per window (none for one not measured): beyond maxTilt, or, with `others` valid
// windows besides it and at least minHistory of them, against the others' median energy and
// tilt that medians(i, features) gives.
template <typename Medians>
std::vector<bool> judged(std::span<const std::optional<RepFeatures>> features, int64_t others,
                         int64_t minHistory, std::optional<double> maxTilt, double ratio,
                         double tiltRatio, Medians medians) {
    std::vector<bool> flags(features.size(), false);
    for (size_t i = 0; i < features.size(); ++i) {
        if (!features[i]) continue;
        const RepFeatures& f = *features[i];
        if (maxTilt && f.maxTilt > *maxTilt) {
            flags[i] = true;
            continue;
        }
        if (others < minHistory) continue;
        const auto [mE, mT] = medians(i, f);
        if (mE <= 1e-9 || mT <= 1e-9) continue;
        flags[i] = (ratio * mE < f.energy && ratio * mT < f.maxTilt) || tiltRatio * mT < f.maxTilt;
    }
    return flags;
}

// Stable ascending order (NaN last) of `values`: the sorted values and each entry's rank.
void rankStably(const std::vector<double>& values, std::vector<double>& sorted,
                std::vector<size_t>& rank) {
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
    const double c = std::clamp(dot / len, -1.0, 1.0);
    return std::acos(c) * 180.0 / pi;
}

RepFeatures repFeatures(int64_t start, int64_t end, std::span<const double> rotMag,
                        std::span<const Vector3> gravity) {
    const int64_t rotCount = static_cast<int64_t>(rotMag.size());
    const int64_t gravCount = static_cast<int64_t>(gravity.size());
    if (start < 0 || start > end || end >= rotCount || end >= gravCount) return {};

    double sum = 0.0;
    for (int64_t k = start; k <= end; ++k) sum += rotMag[k];
    const double energy = sum / 50.0;

    const Vector3 u0 = tiltReference(start, std::min(gravCount, start + 5), gravity);
    double maxTilt = 0.0;
    for (int64_t k = start; k <= end; ++k) {
        const double tilt = tiltDegrees(u0, gravity[k]);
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
        if (s >= e) {
            features.emplace_back();
            continue;
        }
        if (!cache) {
            features.emplace_back(repFeatures(s, e, rotMag, gravity));
            continue;
        }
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

    return judged(features, static_cast<int64_t>(energies.size()) - 1, minHistory, maxTilt, ratio,
                  tiltRatio, [&](size_t i, const RepFeatures&) {
                      return std::pair{medianWithout(sortedEnergies, energyRank[validAt[i]]),
                                       medianWithout(sortedTilts, tiltRank[validAt[i]])};
                  });
}

namespace {

// medianWithout(sorted, skip) for the entry `skip` of value v: any entry equal to v leaves the
// same list behind, so the first one's place (lower_bound) decides.
double medianWithoutValue(const std::vector<double>& sorted, double v) {
    const size_t n = sorted.size() - 1;
    if (n == 0) return 0.0;
    const auto at = [&](size_t k) { return sorted[k] < v ? sorted[k] : sorted[k + 1]; };
    if (n % 2 == 1) return at(n / 2);
    return (at(n / 2 - 1) + at(n / 2)) / 2.0;
}

void eraseOne(std::vector<double>& sorted, double v) {
    sorted.erase(std::lower_bound(sorted.begin(), sorted.end(), v));
}

void insertOne(std::vector<double>& sorted, double v) {
    sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), v), v);
}

}  // namespace

std::vector<bool> KeptRepGate::flags(std::span<const RepWindow> windows,
                                     std::span<const double> rotMag,
                                     std::span<const Vector3> gravity, int64_t minHistory,
                                     std::optional<double> maxTilt, double ratio,
                                     double tiltRatio) {
    const int64_t gravCount = static_cast<int64_t>(gravity.size());
    const int64_t lim = std::min(gravCount, static_cast<int64_t>(rotMag.size())) - 1;

    std::vector<std::optional<RepFeatures>> features;
    features.reserve(windows.size());
    std::vector<Measured> measured;
    measured.reserve(windows.size());
    std::vector<char> carried(measured_.size(), 0);
    size_t old = 0;
    bool numbers = true;  // no NaN among the features
    for (const RepWindow& w : windows) {
        const int64_t s = std::max(w.start, int64_t{0});
        const int64_t e = std::min(w.end, lim);
        if (w.invalid || s >= e) {
            features.emplace_back();
            continue;
        }
        const std::array<int64_t, 3> key{s, e, std::min(gravCount, s + 5)};
        const auto before = [&](const std::array<int64_t, 3>& a) {
            return a[0] != key[0] ? a[0] < key[0] : a[1] != key[1] ? a[1] < key[1] : a[2] < key[2];
        };
        while (old < measured_.size() && before(measured_[old].key)) ++old;
        RepFeatures f;
        if (old < measured_.size() && measured_[old].key[0] == key[0] &&
            measured_[old].key[1] == key[1] && measured_[old].key[2] == key[2]) {
            f = measured_[old].features;
            carried[old++] = 1;
        } else {
            f = repFeatures(s, e, rotMag, gravity);
            insertOne(energies_, f.energy);
            insertOne(tilts_, f.maxTilt);
        }
        numbers = numbers && f.energy == f.energy && f.maxTilt == f.maxTilt;
        features.emplace_back(f);
        measured.push_back({key, f});
    }
    for (size_t k = 0; k < measured_.size(); ++k) {
        if (carried[k]) continue;
        eraseOne(energies_, measured_[k].features.energy);
        eraseOne(tilts_, measured_[k].features.maxTilt);
    }
    measured_ = std::move(measured);
    if (!numbers) {
        // Sorted lists with NaN would not be searched by value; start again next time.
        measured_.clear();
        energies_.clear();
        tilts_.clear();
        return repOutlierFlagsOf(features, minHistory, maxTilt, ratio, tiltRatio);
    }

    return judged(features, static_cast<int64_t>(energies_.size()) - 1, minHistory, maxTilt,
                  ratio, tiltRatio, [&](size_t, const RepFeatures& f) {
                      return std::pair{medianWithoutValue(energies_, f.energy),
                                       medianWithoutValue(tilts_, f.maxTilt)};
                  });
}

std::vector<RepWindow> repWindows(std::span<const int64_t> peaks, int64_t count) {
    std::vector<int64_t> sorted(peaks.begin(), peaks.end());
    std::stable_sort(sorted.begin(), sorted.end());
    std::vector<RepWindow> windows;
    if (sorted.empty()) return windows;

    const double g = sorted.size() >= 2 ? signal::median(signal::neighbourDifferences(sorted)) : 150.0;
    return repWindowsWithGap(sorted, count, g);
}

std::vector<RepWindow> repWindowsWithGap(std::span<const int64_t> sorted, int64_t count,
                                         double g) {
    std::vector<RepWindow> windows;
    windows.reserve(sorted.size());
    for (size_t k = 0; k < sorted.size(); ++k) {
        const int64_t s = sorted[k];
        int64_t start = std::max(signal::truncatedToInt64(static_cast<double>(s) - g), int64_t{0});
        if (k >= 1) start = std::max(start, (sorted[k - 1] + s) / 2);
        int64_t end = k + 1 < sorted.size() ? (s + sorted[k + 1]) / 2
                                            : signal::truncatedToInt64(g + static_cast<double>(s));
        end = std::max(std::min(end, count - 1), s);
        windows.push_back({start, end, false});
    }
    return windows;
}

}  // namespace orvex::wrist
