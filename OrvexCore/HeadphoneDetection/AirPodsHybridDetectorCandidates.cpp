/*
 * Judges triples of neighbouring pitch extrema, peak-trough-peak or the inverse, as repetitions
 * and appends the accepted ones to the candidates list. A list walk frames each trough with its
 * peaks and offers the triple; a judge measures velocity and acceleration inside the window and
 * applies thresholds. Live, each acceptance is followed by a gate that may take back recent
 * candidates. During a flush the gate is idle, so results depend only on their inputs and can be
 * replayed, one triple at a time from the evaluation cache or as a whole leading run from the
 * rebuild memo. A memo rebuild must run in order: resume, one mark for each centre, finish.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"
#include "OrvexCore/HeadphoneDetection/HybridPassSupport.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/Signal/Statistics.hpp"
#include "Platform/Foundation/NumberFormat.hpp"

namespace orvex {

namespace {

// Spans are counted in samples: at 50 samples a second, 40 is 0.8 s and 200 is 4 s.
constexpr int64_t kLeastSpan = 40;
constexpr int64_t kLongSpan = 200;
// Both limits are negative and the window's lowest smoothed value must reach them, so -0.025 asks
// a long window for a shallower dip than the -0.06 a shorter one needs.
constexpr double kLongSpanVALimit = -0.025;
constexpr double kVALimit = -0.06;
constexpr double kVelocityFloor = 0.012;
constexpr double kFastPeakVelocity = 0.025;
constexpr double kRescueVelocity = 0.06;
constexpr double kSlowVelocity = 0.005;
constexpr double kOverearSlowLimit = 0.02;
constexpr double kSymmetry = 0.3;
constexpr double kDeepInverted = 0.5;
constexpr double kRejectAmplitude = 0.04;
constexpr double kRejectVelocity = 0.01;
// The time step of one sample, 1 / 50 s; it has to change together with kSampleRate.
constexpr double kStep = 0.02;
constexpr double kSampleRate = 50.0;

std::string fixed4(double v) { return formatFixed(v, 4); }

double peakVelocity(const AirPodsHybridDetector::RepCandidate& c) {
    return std::max(c.descentVelocity, c.ascentVelocity);
}

}  // namespace

std::optional<AirPodsHybridDetector::RepCandidate> AirPodsHybridDetector::evaluateCandidate(
    int64_t startPeak, int64_t trough, int64_t endPeak, double startPitch, double troughPitch,
    double endPitch) {
    // An empty result means the cache does not apply and the triple is judged here. A true result
    // can only come during a flush, when the gate removes nothing, so the last candidate is the
    // one just appended.
    if (const std::optional<bool> accepted = offerCached(false, startPeak, trough, endPeak, startPitch, troughPitch, endPitch)) {
        return *accepted ? std::optional<RepCandidate>(candidates.back()) : std::nullopt;
    }
    return judgeCandidate(startPeak, trough, endPeak, startPitch, troughPitch, endPitch);
}

// Accepts by one of three routes (normal, rescue, slow), then lets the drift test veto the result.
// A refused triple may still be kept in rejected or pairHalves, whereas one dropped for drift goes
// into no list.
std::optional<AirPodsHybridDetector::RepCandidate> AirPodsHybridDetector::judgeCandidate(
    int64_t startPeak, int64_t trough, int64_t endPeak, double startPitch, double troughPitch,
    double endPitch) {
    const int64_t p1 = startPeak, t = trough, p2 = endPeak;

    // 1.
    const int64_t span = p2 - p1;
    if (span < kLeastSpan) return std::nullopt;

    // 2.
    const HybridTripleMeasures measures = measureTriple(p1, t, p2, true);
    const double dV = measures.first;
    const double aV = measures.second;
    const double minVA = measures.minVA;
    const double limit = span >= kLongSpan ? kLongSpanVALimit : kVALimit;

    // 3.
    const double d = startPitch - troughPitch;
    const double a = endPitch - troughPitch;
    const double mE = _minExcursion;
    const double rE = _rescueExcursion;
    const double lo = std::min(d, a);
    const double hi = std::max(d, a);

    // 4.
    const bool normal = d >= mE && a >= mE && dV > kVelocityFloor && aV > kVelocityFloor &&
                        (lo >= 2 * mE || std::max(dV, aV) > kFastPeakVelocity);
    // The floor under the divisor keeps a flat or negative pair from dividing by zero.
    const double ratio = lo / std::max(hi, 1e-9);
    const bool big = hi >= 3 * mE && lo >= 2 * mE;
    // A large swing with sides at least 0.3 alike is excused from the acceleration dip. Sides of
    // 0.25 and 0.5 give 0.5 and pass the symmetry part.
    const bool vaOK = minVA <= limit || (ratio >= kSymmetry && big);
    // Covers swings with at least one velocity at or below 0.012, though both above 0.005; size
    // and symmetry make up for the missing speed.
    const bool slow = dV > kSlowVelocity && aV > kSlowVelocity &&
                      !(dV > kVelocityFloor && aV > kVelocityFloor) && ratio >= kSymmetry && big;
    const bool rescueOK = d >= rE && a >= rE && dV > kRescueVelocity && aV > kRescueVelocity && vaOK;

    // 5.
    bool accepted = false;
    bool rescueRoute = false;
    // In live over-ear use a half slower than 0.02 leaves only the slow route open, even if the
    // normal test passed. During a flush this restriction is off, so the same triple can be judged
    // differently.
    if (_useOverearThresholds && !_isFlushing && std::min(dV, aV) < kOverearSlowLimit) {
        accepted = slow;
        rescueRoute = true;
    } else if (normal) {
        accepted = vaOK || slow;
        rescueRoute = false;
    } else {
        accepted = rescueOK || slow;
        rescueRoute = true;
    }

    RepCandidate c;
    c.sample = t;
    c.descent = d;
    c.ascent = a;
    c.symmetry = hi > 0 ? lo / hi : 0.0;
    c.excursion = d + a;
    c.descentVelocity = dV;
    c.ascentVelocity = aV;
    c.startSample = p1;
    c.endSample = p2;

    // 6.
    if (!accepted) {
        // Near misses are kept by their smaller side. The over-ear list below asks only the larger
        // side to reach the minimum, so a one-sided movement enters it; one triple can land in
        // both lists.
        if (lo >= kRejectAmplitude && std::max(dV, aV) >= kRejectVelocity) rejected.push_back(c);
        if (_useOverearThresholds && hi >= mE && std::max(dV, aV) >= kRejectVelocity) {
            pairHalves.push_back(c);
        }
        return std::nullopt;
    }

    // 7. Drift: a displacement that a linearly growing velocity drift does not explain.
    if (measures.driftCount >= 3) {
        const double area = measures.driftArea;
        // Outside this range the ratio is ignored. The lower bound also keeps out a zero area, for
        // which the ratio would be 0 / 0.
        if (0.001 < area && area < 0.05) {
            const double r = measures.driftRatio;
            if (_useOverearThresholds) {
                if (r > 0.5 && a < 0.15) return std::nullopt;
            } else {
                // The asymmetry is the difference over the sum: 0.30 and 0.20 give 0.1 / 0.5 = 0.2
                // and are dropped, 0.30 and 0.24 give about 0.11 and stay. The bound on the sum
                // keeps the divisor away from zero.
                if (r > 0.5 && d + a > 0.01 && std::fabs(d - a) / (d + a) > 0.15) {
                    return std::nullopt;
                }
            }
        }
    }

    // 8-9.
    c.acceptedAtSample = nTotalSamples;
    c.rescued = rescueRoute;
    c.velocityRescue = rescueRoute;
    candidates.push_back(c);
    // Must follow the append, because the gate treats the last list entry as the newcomer. It may
    // remove this candidate, the one before it or the first.
    validateLatestCandidate();

    // 10.
    logAcceptedCandidate(c);

    // 11. Returned even when the gate has just taken it back.
    return c;
}

void AirPodsHybridDetector::logAcceptedCandidate(const RepCandidate& c) const {
    // Leaves before any string is built, so acceptances cost no formatting below debug level.
    if (OrvexLogger::logLevel() < OrvexLogLevel::debug) return;
    OrvexLogger::motion("HybridDetector rep: sample=" + std::to_string(c.sample) + " descent=" +
                        fixed4(c.descent) + " ascent=" + fixed4(c.ascent) + " descVel=" +
                        fixed4(c.descentVelocity) + " ascVel=" + fixed4(c.ascentVelocity) +
                        " rescue=" + (c.rescued ? "true" : "false"));
}

std::optional<AirPodsHybridDetector::RepCandidate>
AirPodsHybridDetector::evaluateInvertedCandidate(int64_t startTrough, int64_t peak,
                                                 int64_t endTrough, double startPitch,
                                                 double peakPitch, double endPitch) {
    if (const std::optional<bool> accepted = offerCached(true, startTrough, peak, endTrough, startPitch, peakPitch, endPitch)) {
        return *accepted ? std::optional<RepCandidate>(candidates.back()) : std::nullopt;
    }
    return judgeInvertedCandidate(startTrough, peak, endTrough, startPitch, peakPitch, endPitch);
}

// Mirror of judgeCandidate for a trough-peak-trough window, with no rescue route, no drift test
// and no record of refused triples. The descent is the second half here, from the peak to the
// closing trough.
std::optional<AirPodsHybridDetector::RepCandidate>
AirPodsHybridDetector::judgeInvertedCandidate(int64_t startTrough, int64_t peak,
                                              int64_t endTrough, double startPitch,
                                              double peakPitch, double endPitch) {
    const int64_t t1 = startTrough, p = peak, t2 = endTrough;

    const int64_t span = t2 - t1;
    if (span < kLeastSpan) return std::nullopt;

    const HybridTripleMeasures measures = measureTriple(t1, p, t2, false);
    const double vD = measures.second;
    const double vA = measures.first;
    const double minVA = measures.minVA;
    const bool isLong = span >= kLongSpan;
    const double limit = isLong ? kLongSpanVALimit : kVALimit;

    const double D = peakPitch - endPitch;
    const double A = peakPitch - startPitch;
    const double mE = _minExcursion;

    const bool ampOK = A >= mE && D >= mE;
    const bool velOK = vD > kVelocityFloor && vA > kVelocityFloor;
    const bool big = std::max(A, D) > kDeepInverted;
    const bool fast = std::max(vD, vA) > kFastPeakVelocity;
    const bool vaOK = minVA <= limit;

    // A deep swing stands on its depth whatever its span: a slow pull under four seconds is
    // no less a pull than a slower one. The span only sets the dip a shallow swing needs.
    const bool accepted = ampOK && (big || (velOK && vaOK && fast));
    if (!accepted) return std::nullopt;

    RepCandidate c;
    c.sample = p;
    c.descent = D;
    c.ascent = A;
    c.symmetry = std::max(A, D) > 0 ? std::min(A, D) / std::max(A, D) : 0.0;
    c.excursion = A + D;
    c.descentVelocity = vD;
    c.ascentVelocity = vA;
    c.startSample = t1;
    c.endSample = t2;
    c.acceptedAtSample = nTotalSamples;
    candidates.push_back(c);
    validateLatestCandidate();
    return c;
}

// Supplies the raw measures for both judges. The drift figures are computed only on request and
// stay at their initial values otherwise, which is why the upright judge alone asks for them.
HybridTripleMeasures AirPodsHybridDetector::measureTriple(int64_t a, int64_t b, int64_t c, bool drift) const {
    HybridTripleMeasures m;
    m.first = hybrid::largestIn(velMag, a, b);
    m.second = hybrid::largestIn(velMag, b, c);
    m.minVA = hybrid::smallestIn(smoothedVA, a, c);
    if (!drift) return m;
    // Drift: a displacement that a linearly growing velocity drift does not explain.
    const std::span<const double> window =
        hybrid::slice(vertAccel, hybrid::clippedInclusive(a, c, static_cast<int64_t>(vertAccel.size())));
    m.driftCount = window.size();
    if (m.driftCount >= 3) {
        double v = 0.0, disp = 0.0, area = 0.0;
        for (double x : window) {
            // Integrates acceleration to velocity and velocity to displacement, with the area
            // summing absolute velocity so that opposite movements do not cancel.
            v = v + kStep * x;
            disp = disp + kStep * v;
            area = area + kStep * std::fabs(v);
        }
        m.driftArea = area;
        // Constant acceleration makes velocity grow linearly and the numerator vanish: three
        // samples of 1 give v = 0.02, 0.04, 0.06, a displacement of 0.0024, and 0.5 * 0.02 * 4 *
        // 0.06 = 0.0024. The further the ratio is from 0, the less such a drift explains the
        // movement.
        m.driftRatio = std::fabs(disp - 0.5 * kStep * static_cast<double>(m.driftCount + 1) * v) / area;
    }
    return m;
}

// Answers in three ways: empty means nothing was done and the caller must judge, false means the
// triple was refused, true means a candidate was appended. The lists are already updated for the
// last two, so judging again would enter the triple twice.
std::optional<bool> AirPodsHybridDetector::offerCached(bool inverted, int64_t a, int64_t b, int64_t c,
                                                       double startPitch, double centrePitch, double endPitch) {
    // A window that reaches past the end of a series grows with it; during a flush the live
    // gate does nothing, so an evaluation only appends to the lists.
    const auto end = static_cast<int64_t>(std::min({velMag.size(), smoothedVA.size(), vertAccel.size()}));
    if (!passCache_ || !_isFlushing || a < 0 || !(a <= b && b <= c) || c >= end) return std::nullopt;

    const auto key = std::tuple(b, a, c, inverted);
    HybridPassCache::Evaluation made;
    // Bit patterns make the comparison exact: 0.0 and -0.0 count as different inputs, and a NaN
    // can match itself. Any new input that a judge reads must be added here, or old verdicts would
    // be replayed for changed conditions.
    made.readBits = {std::bit_cast<uint64_t>(startPitch), std::bit_cast<uint64_t>(centrePitch),
                     std::bit_cast<uint64_t>(endPitch), std::bit_cast<uint64_t>(_minExcursion),
                     std::bit_cast<uint64_t>(_rescueExcursion)};
    made.overear = _useOverearThresholds;

    const auto sameReads = [&made](const HybridPassCache::Evaluation& e) { return e.readsAsIn(made); };
    if (const HybridPassCache::Evaluation* e = passCache_->evaluations.find(key, sameReads)) {
        // Replays the side effects of the first judgement in place of the judgement itself. The
        // acceptance sample is the one field that belongs to the current flush, so it is stamped
        // anew.
        if (e->toRejected) rejected.push_back(e->candidate);
        if (e->toPairHalves) pairHalves.push_back(e->candidate);
        if (!e->accepted) return false;
        candidates.push_back(e->candidate);
        candidates.back().acceptedAtSample = nTotalSamples;
        if (!inverted) logAcceptedCandidate(candidates.back());
        return true;
    }

    const size_t candidateCount = candidates.size();
    const size_t rejectedCount = rejected.size();
    const size_t halfCount = pairHalves.size();
    if (inverted) {
        judgeInvertedCandidate(a, b, c, startPitch, centrePitch, endPitch);
    } else {
        judgeCandidate(a, b, c, startPitch, centrePitch, endPitch);
    }
    // The verdict is read from list growth instead of the judge's return value, since refusals
    // also append. This holds because nothing is removed from the lists during a flush.
    made.accepted = candidates.size() > candidateCount;
    made.toRejected = rejected.size() > rejectedCount;
    made.toPairHalves = pairHalves.size() > halfCount;
    if (made.accepted) {
        made.candidate = candidates.back();
        made.candidate.acceptedAtSample = 0;
    } else if (made.toRejected) {
        // When both lists received the triple they hold the same record, so one copy serves both
        // on replay.
        made.candidate = rejected.back();
    } else if (made.toPairHalves) {
        made.candidate = pairHalves.back();
    }
    passCache_->evaluations.note(key, made);
    return made.accepted;
}

void AirPodsHybridDetector::offerTriple(bool inverted, int64_t a, int64_t b, int64_t c, double startPitch,
                                        double centrePitch, double endPitch) {
    // A cached refusal also counts as handled, hence the test for a value and not for true.
    if (offerCached(inverted, a, b, c, startPitch, centrePitch, endPitch).has_value()) return;
    if (inverted) {
        judgeInvertedCandidate(a, b, c, startPitch, centrePitch, endPitch);
    } else {
        judgeCandidate(a, b, c, startPitch, centrePitch, endPitch);
    }
}

// Live gate run after each append; it removes at most one candidate per call, and the first rule
// that removes one ends it. A single candidate meets only the over-ear size check, and the rate
// rule starts at three.
void AirPodsHybridDetector::validateLatestCandidate() {
    // 1.
    if (_isFlushing) return;

    // 2.
    const size_t n = candidates.size();
    if (n == 0) return;
    if (n == 1) {
        const RepCandidate& only = candidates.front();
        if (_useOverearThresholds && (only.descent < _minExcursion || only.excursion < 0.17)) {
            candidates.pop_back();
        }
        return;
    }

    // 3.
    {
        const RepCandidate& last = candidates[n - 1];
        const RepCandidate& prev = candidates[n - 2];
        const double gap = static_cast<double>(last.sample - prev.sample) / kSampleRate;

        // 4. Over-ear: two halves of one repetition, or a weak follower.
        if (_useOverearThresholds && gap < 1.7) {
            // Looks for a predecessor that is mostly descent followed by one that is mostly
            // ascent. With 0.30 / 0.10 and then 0.10 / 0.25 the ratios are 3 and 2.5; the sums
            // 0.40 and 0.35 make the newcomer go. A tie also removes the newcomer.
            const double r1 = prev.descent / (prev.ascent > 0.001 ? prev.ascent : 0.001);
            const double r2 = last.ascent / (last.descent > 0.001 ? last.descent : 0.001);
            if (r1 > 2.0 && r2 > 2.0) {
                if (last.descent + last.ascent <= prev.descent + prev.ascent) {
                    candidates.pop_back();
                } else {
                    candidates.erase(candidates.end() - 2);
                }
                return;
            }
            if (gap < 1.4 && last.descent < 0.55 * prev.descent && last.ascentVelocity < 0.035) {
                candidates.pop_back();
                return;
            }
        }
    }

    // 5.
    if (n != 2) {
        // 6. Rate.
        const RepCandidate& first = candidates.front();
        const RepCandidate& last = candidates.back();
        const double s = static_cast<double>(last.sample - first.sample) / kSampleRate;
        const double allowed = _useOverearThresholds ? 0.75 : 0.5;
        // Counts candidates, not the gaps between them: three within 250 samples are 3 / 5 s =
        // 0.6, too dense for the 0.5 limit but within the over-ear 0.75. The check on s avoids
        // dividing by zero when samples coincide.
        if (s > 0 && static_cast<double>(n) / s > allowed) {
            candidates.pop_back();
            return;
        }

        // 7. A weak first repetition among four.
        if (n == 4) {
            const double f = peakVelocity(candidates[0]);
            std::array<double, 3> others{peakVelocity(candidates[1]), peakVelocity(candidates[2]),
                                         peakVelocity(candidates[3])};
            std::stable_sort(others.begin(), others.end(), signal::ascendingNaNLast);
            // Median of the three later peak velocities. At a median of 0.05 the first candidate
            // is erased below 0.023; one unusually fast repetition does not shift that bar.
            const double m = others[1];
            if (m > 0 && f < 0.46 * m) candidates.erase(candidates.begin());
        }
    }

    // 8. Shake.
    if (vertAccel.size() >= 101 && _useOverearThresholds) {
        const size_t take = std::min<size_t>(vertAccel.size(), 200);
        const std::span<const double> tail(vertAccel.data() + vertAccel.size() - take, take);
        if (standardDeviation(tail) > 0.8 && !candidates.empty()) candidates.pop_back();
    }
}

// Gives a start level only if the curve has at least 10 values and the initial pitch varied
// little; the over-ear baseline is preferred to the plain mean of the initial samples.
std::optional<double> AirPodsHybridDetector::steadyStartPitch(int64_t curveSize) const {
    if (curveSize < 10 || initialPitchSteadiness() >= 0.015) return std::nullopt;
    return overearBaselinePitch().value_or(signal::mean(initialPitchSamples));
}

// Finds the first settled extremum strictly after the given index. The end is clamped at 0, so a
// recording shorter than half the smoothing window yields an empty range and not a negative
// length.
std::optional<int64_t> AirPodsHybridDetector::stanceExtremumAfter(const std::vector<double>& pitch, int64_t from,
                                                                  bool highest) const {
    // The drained tail averages fewer values than the window holds and falls towards 0; its
    // values are not where the head came to rest.
    const int64_t end = std::min<int64_t>(nTotalSamples - smoother.halfWindow, static_cast<int64_t>(pitch.size()));
    const auto settled = std::span<const double>(pitch).first(static_cast<size_t>(std::max<int64_t>(end, 0)));
    const int64_t start = std::max<int64_t>(from + 1, 0);
    const std::optional<hybrid::Extremum> rest =
        highest ? hybrid::firstMaximumFrom(settled, start) : hybrid::firstMinimumFrom(settled, start);
    if (!rest) return std::nullopt;
    return rest->first;
}

void AirPodsHybridDetector::buildCandidatesFromExtrema(const std::vector<double>& pitch,
                                                       const std::vector<int64_t>& peakList,
                                                       const std::vector<int64_t>& troughList) {
    const auto size = static_cast<int64_t>(pitch.size());
    auto inside = [size](int64_t i) { return i >= 0 && i < size; };
    auto at = [&pitch](int64_t i) { return pitch[static_cast<size_t>(i)]; };

    // The last peak before each trough and the first after it, in list order; a search's
    // ascending list is looked up by halving instead of walked.
    const bool ascending = extremaAscending_ || std::is_sorted(peakList.begin(), peakList.end());
    // Without a memo the walk starts at the first trough; with one, the leading troughs whose
    // results were restored are skipped.
    HybridRebuildMemo* memo = rebuildMemo(false, troughList, peakList);
    const size_t from = memo ? resumeRebuild(*memo, troughList, peakList) : 0;
    for (size_t i = from; i < troughList.size(); ++i) {
        // Has to precede every continue below: the marks are addressed by trough index, so a
        // skipped trough needs its entry too.
        if (memo) markRebuildCentre(*memo);
        const int64_t t = troughList[i];
        if (!inside(t)) continue;
        std::optional<int64_t> p1;
        std::optional<int64_t> next;
        if (ascending) {
            // With peaks 10, 90, 170 and a trough at 50 both branches give 10 and 90. A peak equal
            // to the trough counts for neither side in the walk.
            std::tie(p1, next) = hybrid::aroundInAscending(peakList, t);
        } else {
            for (int64_t p : peakList) {
                if (p < t) p1 = p;
                if (p > t && !next) next = p;
            }
        }
        if (next && !inside(*next)) continue;
        // The last squat of a set rises into the stance and no maximum follows: the stance
        // closes it, as a steady start opens the first one.
        if (!next && t == troughList.back()) next = stanceExtremumAfter(pitch, t, true);
        if (p1) {
            if (!next || !inside(*p1)) continue;
            offerTriple(false, *p1, t, *next, at(*p1), at(t), at(*next));
        } else {
            // A trough before the first maximum: seeded from position 0 when the start was steady.
            const std::optional<double> startPitch = steadyStartPitch(size);
            if (!startPitch || !next) continue;
            offerTriple(false, 0, t, *next, *startPitch, at(t), at(*next));
        }
    }
    if (memo) finishRebuild(*memo, troughList, peakList);
}

// Hands out a memo only while flushing and only for ascending lists, since resuming relies on
// binary searches. Lists held for a different memo, or for none, are cleared first so that their
// old entries do not mix with the new build.
HybridRebuildMemo* AirPodsHybridDetector::rebuildMemo(bool deadlift, const std::vector<int64_t>& centres,
                                                             const std::vector<int64_t>& frames) {
    HybridRebuildMemo* memo = nullptr;
    if (passCache_ && _isFlushing &&
        (extremaAscending_ ||
         (std::is_sorted(centres.begin(), centres.end()) && std::is_sorted(frames.begin(), frames.end())))) {
        memo = deadlift ? &passCache_->deadliftRebuild : &passCache_->squatRebuild;
    }
    if (heldLists_ != nullptr && heldLists_ != memo) dropHeldLists();
    return memo;
}

void AirPodsHybridDetector::dropHeldLists() {
    heldLists_ = nullptr;
    heldCandidates_ = 0;
    candidates.clear();
    rejected.clear();
    pairHalves.clear();
}

// Restores the results of the leading centres that cannot have changed and returns the index of
// the first centre to judge again. The three lists and the memo are cut to the same point.
size_t AirPodsHybridDetector::resumeRebuild(HybridRebuildMemo& memo, const std::vector<int64_t>& centres,
                                            const std::vector<int64_t>& frames) {
    // Lists held from the last flush are the memo's own (the candidates only lend their room):
    // the rebuild begins on them as on empty ones.
    const bool held = heldLists_ == &memo && rejected.size() == memo.rejected.size() &&
                      pairHalves.size() == memo.halves.size();
    if (heldLists_ != nullptr && !held) dropHeldLists();
    const size_t heldCandidates = held ? heldCandidates_ : 0;
    heldLists_ = nullptr;
    heldCandidates_ = 0;
    // The bases mark where this rebuild's entries begin, so entries already present from elsewhere
    // stay out of the memo.
    memo.base = held ? std::array<size_t, 3>{} : std::array<size_t, 3>{candidates.size(), rejected.size(), pairHalves.size()};
    // The kept lists lead with what their searches called final; only the rest is compared.
    const std::array<const std::vector<int64_t>*, 2> lists{&centres, &frames};
    for (size_t k = 0; k < 2; ++k) {
        const std::vector<int64_t>& list = *lists[k];
        const std::vector<int64_t>& kept = k == 0 ? memo.centres : memo.frames;
        const size_t searched = searchedList(k);
        const size_t trusted = memo.lineage[k] == extremaLineage_[searched]
                                   ? std::min({memo.finalLead[k], list.size(), kept.size()})
                                   : 0;
        // Length of the common lead of the old and new list. Entries within the trusted part are
        // taken as equal without a look, which is valid only while the lineage matches.
        memo.unchanged[k] = static_cast<size_t>(
            std::mismatch(list.begin() + static_cast<std::ptrdiff_t>(trusted), list.end(),
                          kept.begin() + static_cast<std::ptrdiff_t>(trusted), kept.end())
                .first -
            list.begin());
    }
    size_t from = 0;
    const std::array<uint64_t, 2> thresholds{std::bit_cast<uint64_t>(_minExcursion),
                                             std::bit_cast<uint64_t>(_rescueExcursion)};
    // Every verdict depends on these settings, so a change leaves the start at 0 and everything is
    // judged again.
    if (memo.thresholdBits == thresholds && memo.overear == _useOverearThresholds) {
        // Equal frames below the settled part frame the equal centres before the last of them
        // the same way; the last centre of either list is closed by the stance instead.
        const auto sameFrames = frames.begin() + static_cast<std::ptrdiff_t>(memo.unchanged[1]);
        const auto settledFrames = std::lower_bound(frames.begin(), sameFrames, memo.settled);
        const size_t sameCentres = memo.unchanged[0];
        if (settledFrames != frames.begin() && sameCentres >= 2) {
            const auto framed = static_cast<size_t>(
                std::lower_bound(centres.begin(), centres.end(), *(settledFrames - 1)) - centres.begin());
            // Centres 50, 130, 210, 290 and frames 10, 90, 170, 250, all unchanged and settled
            // below 200: the last settled frame is 170, two centres lie before it, and min(3, 2)
            // resumes at 210. The minus one keeps the last equal centre from being reused.
            from = std::min(sameCentres - 1, framed);
        }
    }
    // List sizes as they stood before the resumed centre was judged; cutting there removes exactly
    // what it and later centres added.
    const std::array<size_t, 3> kept = from == 0 ? std::array<size_t, 3>{} : memo.before[from];
    // The candidates are written over the room of those the last flush left; the other lists,
    // when held, are the memo's own and only cut back.
    memo.made.resize(kept[0]);
    const size_t overwritten = std::min(candidates.size() - memo.base[0], kept[0]);
    // Whole, not member by member: the candidate is plain data.
    static_assert(std::is_trivially_copyable_v<RepCandidate>);
    RepCandidate* const to = candidates.data() + memo.base[0];
    const RepCandidate* const made = memo.made.data();
    const int64_t accepted = nTotalSamples;
    // Held candidates that are still the memo's need only their new acceptance.
    const size_t same = std::min(heldCandidates, overwritten);
    passCache_->candidatesFromLastFlush = memo.base[0] == 0 ? same : 0;
    for (size_t k = 0; k < same; ++k) to[k].acceptedAtSample = accepted;
    for (size_t k = same; k < overwritten; ++k) {
        std::memcpy(to + k, made + k, sizeof(RepCandidate));
        to[k].acceptedAtSample = accepted;
    }
    // Drops leftovers beyond the restored lead. The raw pointers above are not used after this
    // point, as the pushes that follow may reallocate.
    candidates.resize(memo.base[0] + overwritten);
    for (size_t k = overwritten; k < kept[0]; ++k) {
        candidates.push_back(memo.made[k]);
        candidates.back().acceptedAtSample = accepted;
    }
    memo.keptLead = memo.base[0] == 0 ? kept[0] : 0;
    const auto keep = [held](auto& list, auto& made, size_t n) {
        made.resize(n);
        if (held) {
            list.resize(n);
        } else {
            list.insert(list.end(), made.begin(), made.end());
        }
    };
    keep(rejected, memo.rejected, kept[1]);
    keep(pairHalves, memo.halves, kept[2]);
    // The coming loop appends marks from this centre on, so the array must end exactly here for
    // index and centre to agree.
    memo.before.resize(from);
    return from;
}

void AirPodsHybridDetector::markRebuildCentre(HybridRebuildMemo& memo) const {
    memo.before.push_back({candidates.size() - memo.base[0], rejected.size() - memo.base[1],
                           pairHalves.size() - memo.base[2]});
}

// Stores what the rebuild added so that the next flush can resume from it. The extra mark holds
// the final sizes, giving one more entry than there are centres.
void AirPodsHybridDetector::finishRebuild(HybridRebuildMemo& memo, const std::vector<int64_t>& centres,
                                          const std::vector<int64_t>& frames) {
    markRebuildCentre(memo);
    const auto keepNew = [](const auto& list, auto& made, size_t base) {
        // The memo already contains the restored lead, so copying starts behind it; starting at
        // the base would duplicate those entries.
        made.insert(made.end(), list.begin() + static_cast<std::ptrdiff_t>(base + made.size()), list.end());
    };
    const size_t oldMade = memo.made.size();
    keepNew(candidates, memo.made, memo.base[0]);
    // Only the new entries need clearing, and the real value is stamped on restore.
    for (size_t k = oldMade; k < memo.made.size(); ++k) memo.made[k].acceptedAtSample = 0;
    keepNew(rejected, memo.rejected, memo.base[1]);
    keepNew(pairHalves, memo.halves, memo.base[2]);
    const std::array<const std::vector<int64_t>*, 2> lists{&centres, &frames};
    for (size_t k = 0; k < 2; ++k) {
        std::vector<int64_t>& kept = k == 0 ? memo.centres : memo.frames;
        // The equal lead stays in place and just the differing tail is replaced.
        kept.resize(memo.unchanged[k]);
        kept.insert(kept.end(), lists[k]->begin() + static_cast<std::ptrdiff_t>(memo.unchanged[k]), lists[k]->end());
        memo.finalLead[k] = extremaFinal_[searchedList(k)];
        memo.lineage[k] = extremaLineage_[searchedList(k)];
    }
    // The shortest series decides: a frame at or beyond this index may have been judged on a
    // window that was still growing, so the next resume does not rely on it.
    memo.settled = std::min({static_cast<int64_t>(streamedPitch_), static_cast<int64_t>(velMag.size()),
                             static_cast<int64_t>(smoothedVA.size()), static_cast<int64_t>(vertAccel.size())});
    memo.thresholdBits = {std::bit_cast<uint64_t>(_minExcursion), std::bit_cast<uint64_t>(_rescueExcursion)};
    memo.overear = _useOverearThresholds;
    ++memo.rebuilds;
    // Only a rebuild appends to these two lists, so they stay the memo's to the next flush.
    if (memo.base[1] == 0 && memo.base[2] == 0) passCache_->listsFrom = &memo;
}

}  // namespace orvex
