#include "OrvexCore/WristDetection/BicepCurlDetector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "OrvexCore/Signal/PeakFinder.hpp"
#include "OrvexCore/Signal/RewrittenTail.hpp"
#include "OrvexCore/WristDetection/WristFilters.hpp"
#include "OrvexCore/WristDetection/RepOutlierGate.hpp"

namespace orvex {

BicepCurlDetector::BicepCurlDetector(std::optional<int64_t> expectedReps)
    : expectedReps_(expectedReps && *expectedReps >= 1 ? expectedReps : std::nullopt) {}

void BicepCurlDetector::processSample(double accelX, double accelY, double accelZ, double rotX,
                                      double rotY, double rotZ, double gravX, double gravY,
                                      double gravZ, double pitch, double roll, double yaw,
                                      std::optional<double> quatW, std::optional<double> quatX,
                                      std::optional<double> quatY, std::optional<double> quatZ) {
    const WristSample s = finite_({accelX, accelY, accelZ, rotX, rotY, rotZ, gravX, gravY, gravZ,
                                   pitch, roll, yaw, quatW, quatX, quatY, quatZ});
    gx.push_back(s.gravX);
    gy.push_back(s.gravY);
    gz.push_back(s.gravZ);
    rotMag.push_back(rotationMagnitude(s.rotX, s.rotY, s.rotZ));
}

std::vector<double> BicepCurlDetector::zeroPhaseLowPass(std::span<const double> x) {
    return signal::zeroPhaseFilter(x, wrist::curlLowPass1_2Hz);
}

std::vector<int64_t> BicepCurlDetector::repSamples() const {
    std::vector<int64_t> s;
    for (const auto& c : candidates_) s.push_back(c.sample);
    std::stable_sort(s.begin(), s.end());
    return s;
}

int64_t BicepCurlDetector::flush() {
    if (flushed_) return repCount_;
    flushed_ = true;
    analyseSoFar();
    return repCount_;
}

BicepCurlDetector::LowPosition BicepCurlDetector::lowPositionAfter(
    std::span<const double> s, int64_t prev, int64_t p, int64_t next,
    const signal::PeakSearch* search, const LowPosition* before,
    const signal::PeakSearch* minima) {
    LowPosition l{prev, p, next, p, false};
    double low = s[prev];
    int64_t trough = p;
    if (search) {
        // Without NaN the lowest value is what the walks below find, whichever of two signed
        // zeros it is (the rise is compared, never shown), and the trough the first position
        // holding it. From the previous peak on, the lowest value is its trough's or this
        // peak's. Between two peaks the lowest value lies first where a local minimum (a
        // maximum of the opposite signal) starts; from the start or up to the end it may lie
        // elsewhere.
        const bool between = minima && prev > 0 && next < static_cast<int64_t>(s.size());
        if (before && before->peak == prev && before->next == p) {
            low = std::min(s[before->trough], s[p]);
        } else {
            const int64_t at = between ? minima->highestMaximumWithin(prev + 1, p - 1) : -1;
            low = at >= 0 ? s[at] : search->lowestIn(prev, p);
        }
        const int64_t at = between ? minima->highestMaximumWithin(p + 1, next - 1) : -1;
        trough = at >= 0 ? at : search->firstAtMost(p, next, search->lowestIn(p, next - 1));
    } else {
        for (int64_t j = prev; j <= p; ++j) low = std::min(low, s[j]);
        for (int64_t j = p; j < next; ++j) {
            if (s[j] < s[trough]) trough = j;
        }
    }
    const double rise = s[p] - low;
    const double t = s[trough];
    const bool deep = (s[p] - t) >= 0.7 * rise;
    l.trough = trough;
    for (int64_t j = trough; j < next; ++j) {
        if (s[j] - t >= 0.15 || (deep && j - trough > 24)) {
            l.confirmed = true;
            break;
        }
    }
    return l;
}

bool BicepCurlDetector::nonZeroRotationSoFar(int64_t n) {
    for (; rotScanned_ < n; ++rotScanned_) {
        if (rotMag[static_cast<size_t>(rotScanned_)] != 0.0) nonZeroRotation_ = true;
    }
    return nonZeroRotation_;
}

void BicepCurlDetector::analyseSoFar() {
    // The wrapper may fill the buffers unevenly; only whole samples are analysed.
    const int64_t n = static_cast<int64_t>(
        std::min({gx.size(), gy.size(), gz.size(), rotMag.size()}));
    if (n < 100) {
        candidates_.clear();
        confirmedBottomSamples_.clear();
        bottomsOf_ = -1;
        repCount_ = 0;
        return;
    }

    for (auto i = static_cast<int64_t>(tilt_.size()); i < n; ++i) {
        tilt_.push_back(std::atan2(gx[i], std::sqrt(gy[i] * gy[i] + gz[i] * gz[i])));
        if (std::isnan(tilt_.back())) tiltHasNaN_ = true;
    }
    // The backward pass negates the values it rewrites and marks their maxima and minima.
    inverted_.resize(tilt_.size());
    const std::vector<double>& smooth = lowPass_.update(tilt_, rewritten_, inverted_.data());
    const size_t unchanged = lowPass_.unchangedPrefix();
    for (size_t i = unchanged; i < rewritten_.lowest(); ++i) inverted_[i] = -smooth[i];
    const std::vector<double>& inverted = inverted_;
    // The filter keeps a series without NaN free of it.
    upPeaks_.updateWithNegation(smooth, unchanged, downPeaks_, inverted_, rewritten_,
                                !tiltHasNaN_);

    size_t sameUp = 0, sameDown = 0, placedUp = 0, placedDown = 0;
    const auto& up = upPeaks_.peaks(50, 0.6, &sameUp, &placedUp);
    const auto& down = downPeaks_.peaks(50, 0.6, &sameDown, &placedDown);
    const bool useInverted = down.size() > up.size();
    const std::vector<double>& s = useInverted ? inverted : smooth;
    const auto& peaks = useInverted ? down : up;
    const int chosen = useInverted ? 1 : 0;

    // The last analysis's candidates are its chosen peaks, unless it gated them.
    const size_t sameCandidates =
        candidatesArePeaksOf_ == chosen ? std::min(useInverted ? sameDown : sameUp,
                                                   candidates_.size())
                                        : 0;
    candidates_.resize(sameCandidates);
    for (size_t k = sameCandidates; k < peaks.size(); ++k) {
        candidates_.push_back({peaks[k].index, peaks[k].prominence});
    }
    candidatesArePeaksOf_ = chosen;
    repCount_ = static_cast<int64_t>(candidates_.size());
    const size_t count = candidates_.size();
    const auto peakAt = [&](size_t k) { return candidates_[k].sample; };

    // Low positions: the arm's return after each peak. A peak's verdict reads the signal from
    // the previous peak up to the next one only, so one whose neighbours and values are as when
    // it was found keeps it. The count of peaks and troughs can swap the signal from one
    // analysis to the next, so each signal keeps its own.
    lows_[0].samePeaks = std::min(lows_[0].samePeaks, placedUp);
    lows_[1].samePeaks = std::min(lows_[1].samePeaks, placedDown);
    for (LowPositions& l : lows_) l.unchanged = std::min(l.unchanged, unchanged);
    LowPositions& known = lows_[chosen];
    // The filter keeps a series without NaN free of it.
    const signal::PeakSearch* search =
        tiltHasNaN_ ? nullptr : useInverted ? &downPeaks_ : &upPeaks_;
    const signal::PeakSearch* minima =
        tiltHasNaN_ ? nullptr : useInverted ? &upPeaks_ : &downPeaks_;
    // Peak k keeps its verdict when peaks k - 1 ... k + 1 are the same and the next one lies
    // within the unchanged values; the next peaks ascend, so these come first.
    const size_t same = std::min({known.samePeaks, known.lows.size() + 1, count});
    size_t reuse = 0;
    if (same >= 2) {
        reuse = static_cast<size_t>(
            std::upper_bound(candidates_.begin() + 1,
                             candidates_.begin() + static_cast<std::ptrdiff_t>(same),
                             static_cast<int64_t>(std::min<size_t>(
                                 known.unchanged, static_cast<size_t>(n))),
                             [](int64_t v, const RepCandidate& c) { return v < c.sample; }) -
            (candidates_.begin() + 1));
    }
    known.lows.resize(reuse);
    known.bottoms.resize(reuse < known.bottomsBefore.size() ? known.bottomsBefore[reuse] : 0);
    known.bottomsBefore.resize(reuse);
    for (size_t k = reuse; k < count; ++k) {
        const int64_t prev = k > 0 ? peakAt(k - 1) : 0;
        const int64_t next = k + 1 < count ? peakAt(k + 1) : n;
        known.bottomsBefore.push_back(known.bottoms.size());
        known.lows.push_back(lowPositionAfter(s, prev, peakAt(k), next, search,
                                              k > 0 && k == known.lows.size() ? &known.lows.back()
                                                                              : nullptr,
                                              minima));
        if (known.lows.back().confirmed) known.bottoms.push_back(known.lows.back().trough);
    }
    known.bottomsBefore.push_back(known.bottoms.size());
    known.samePeaks = std::numeric_limits<size_t>::max();
    known.unchanged = std::numeric_limits<size_t>::max();
    const std::vector<int64_t>& bottoms = known.bottoms;
    if (count <= 2) {
        bottomsOf_ = chosen;
        return;
    }

    // With no rotation at all (the live counter's buffers) every window's energy is 0, so the
    // gate's median energy is 0 and it flags nothing.
    if (!nonZeroRotationSoFar(n)) {
        bottomsOf_ = chosen;
        return;
    }
    std::vector<int64_t> P;
    P.reserve(count);
    for (size_t k = 0; k < count; ++k) P.push_back(peakAt(k));

    // Bottoms ascend (each lies between its peak and the next one).
    auto firstBottomBetween = [&](int64_t lo, int64_t hi) -> std::optional<int64_t> {
        auto it = std::upper_bound(bottoms.begin(), bottoms.end(), lo);
        if (it != bottoms.end() && *it < hi) return *it;
        return std::nullopt;
    };
    std::vector<wrist::RepWindow> windows;
    for (size_t k = 0; k < count; ++k) {
        const int64_t prev = k > 0 ? P[k - 1] : -1;
        const int64_t next = k + 1 < count ? P[k + 1] : n;
        auto start = firstBottomBetween(prev, P[k]);
        auto end = firstBottomBetween(P[k], next);
        windows.push_back(start && end ? wrist::RepWindow{*start, *end, false}
                                       : wrist::RepWindow::invalidWindow());
    }
    for (auto i = static_cast<int64_t>(gravity_.size()); i < n; ++i) {
        gravity_.push_back({gx[i], gy[i], gz[i]});
    }
    const std::span<const double> rot(rotMag.data(), static_cast<size_t>(n));
    const auto flags = wrist::repOutlierFlags(windows, rot, gravity_, 2, std::nullopt, 2.0, 4.0,
                                              &features_);

    if (std::none_of(flags.begin(), flags.end(), [](bool f) { return f; })) {
        bottomsOf_ = chosen;
        return;
    }

    std::vector<RepCandidate> kept;
    for (size_t k = 0; k < count; ++k) {
        if (!flags[k]) kept.push_back({P[k], 0.0});
    }
    std::vector<int64_t> keptBottoms;
    for (int64_t b : bottoms) {
        bool inside = false;
        for (size_t k = 0; k < count; ++k) {
            if (flags[k] && !windows[k].invalid && b > windows[k].start && b <= windows[k].end) {
                inside = true;
                break;
            }
        }
        if (!inside) keptBottoms.push_back(b);
    }
    candidates_ = std::move(kept);
    candidatesArePeaksOf_ = -1;
    repCount_ = static_cast<int64_t>(candidates_.size());
    confirmedBottomSamples_ = std::move(keptBottoms);
    bottomsOf_ = -1;
}

}  // namespace orvex
