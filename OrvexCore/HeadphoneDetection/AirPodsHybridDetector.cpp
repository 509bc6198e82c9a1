/*
 * Turns a stream of head-motion samples into live repetition candidates. Each sample is cleaned,
 * stored, projected onto gravity and integrated into a velocity, while its pitch passes through a
 * centred average that answers three samples late. Every smoothed pitch feeds the streaming peak
 * detector, whose events update peaks and troughs and call the handler for the exercise; repCount
 * then follows the candidate list. If the earbud model is unknown, gravity X decides at the 25th
 * sample which thresholds apply, and the peak detector may be replaced. The series grow before the
 * events are handled, so the handlers find the current sample already stored.
 */
#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"
#include "OrvexCore/Signal/SeriesGrowth.hpp"

#include <algorithm>
#include <cmath>

namespace orvex {

namespace {

// Sets only when the live check runs; the 25-sample windows inside classifyDevice() are written
// out there and do not follow this value.
constexpr int64_t kClassificationSample = 25;
constexpr int64_t kKeptStartSamples = 25;
constexpr double kFlatGravityX = 0.07;
constexpr double kSideGravityX = 0.01;
constexpr double kLeastGravity = 0.01;
constexpr double kHighPass = 0.9755;
// Applied once per sample, this halves an old velocity in about 693 samples, or 14 seconds, so
// integration errors fade instead of adding up over a set.
constexpr double kVelocityLeak = 0.999;
constexpr double kStep = 0.02;

// The comparison is exact, so a missing model, another spelling or other capitals all count as
// unknown and leave the decision to gravity.
bool isKnownModel(const std::optional<std::string>& model) {
    return model && (*model == "max" || *model == "pro");
}

}  // namespace

// ---- DelayedMovingAverage ----------------------------------------------------------------

std::optional<double> AirPodsHybridDetector::DelayedMovingAverage::add(double x) {
    buffer.push_back(x);
    count += 1;
    if (count <= halfWindow) return std::nullopt;
    // The centre lies halfWindow values behind the newest one. With a window of 7 and a half of 3,
    // the fourth value yields the average for position 0.
    int64_t c = count - 1 - halfWindow;
    int64_t from = std::max<int64_t>(c - halfWindow, 0);
    int64_t to = std::min<int64_t>(c + halfWindow, static_cast<int64_t>(buffer.size()) - 1);
    double sum = 0.0;
    for (int64_t i = from; i <= to; ++i) sum += buffer[static_cast<size_t>(i)];
    // Dividing by the full window pulls the first outputs towards zero: at a steady pitch of 0.7,
    // the first one sums four values and gives 2.8 / 7 = 0.4. From the seventh value on the window
    // is full.
    return sum / static_cast<double>(windowSize);
}

// ---- StreamingPeakDetector ---------------------------------------------------------------

std::vector<AirPodsHybridDetector::PeakEvent>
AirPodsHybridDetector::StreamingPeakDetector::confirmPeak(double x, int64_t i) {
    confirmedPeaks.emplace_back(candidateHighIdx, candidateHigh);
    lastPeakIdx = candidateHighIdx;
    std::vector<PeakEvent> out{PeakEvent::peak(candidateHighIdx, candidateHigh)};
    lookingFor = LookingFor::trough;
    // The confirming value is the lowest since the maximum, because any earlier one as low would
    // have confirmed it already. It can therefore start the search for the minimum.
    candidateLow = x;
    candidateLowIdx = i;
    return out;
}

std::vector<AirPodsHybridDetector::PeakEvent>
AirPodsHybridDetector::StreamingPeakDetector::confirmTrough(double x, int64_t i) {
    confirmedTroughs.emplace_back(candidateLowIdx, candidateLow);
    lastTroughIdx = candidateLowIdx;
    std::vector<PeakEvent> out{PeakEvent::trough(candidateLowIdx, candidateLow)};
    lookingFor = LookingFor::peak;
    candidateHigh = x;
    candidateHighIdx = i;
    return out;
}

// An extreme is known only after the curve has turned back by the prominence, so events name an
// earlier position. With a prominence of 0.04, the values 0.10, 0.15, 0.12, 0.10 confirm the
// maximum at position 1 when position 3 arrives.
std::vector<AirPodsHybridDetector::PeakEvent>
AirPodsHybridDetector::StreamingPeakDetector::process(double x) {
    sampleIdx += 1;
    const int64_t i = sampleIdx;

    switch (lookingFor) {
        case LookingFor::any: {
            if (x > candidateHigh) {
                candidateHigh = x;
                candidateHighIdx = i;
            }
            if (x < candidateLow) {
                candidateLow = x;
                candidateLowIdx = i;
            }
            // An extreme at position 0 has no left side and is never confirmed here.
            if (candidateHigh - x >= prominence && candidateHighIdx < i && candidateHighIdx >= 1 &&
                candidateHighIdx - lastPeakIdx >= minDistance) {
                return confirmPeak(x, i);
            }
            if (x - candidateLow >= prominence && candidateLowIdx < i && candidateLowIdx >= 1 &&
                candidateLowIdx - lastTroughIdx >= minDistance) {
                return confirmTrough(x, i);
            }
            return {};
        }
        case LookingFor::peak: {
            // The strict comparison keeps the first position of a flat top.
            if (x > candidateHigh) {
                candidateHigh = x;
                candidateHighIdx = i;
            }
            if (candidateHigh - x < prominence || candidateHighIdx >= i) return {};
            if (candidateHighIdx - lastPeakIdx >= minDistance) return confirmPeak(x, i);
            // Too close to the last maximum: move it if this one is higher, else drop this one.
            std::vector<PeakEvent> out;
            // With the last maximum 0.20 at 100, a new one of 0.25 at 120 is only 20 positions
            // away, so the entry moves to 120 and its old position goes out with the event. A new
            // maximum of 0.18 would produce no event. The position test makes sure the last entry
            // is the one lastPeakIdx refers to.
            if (!confirmedPeaks.empty() && confirmedPeaks.back().first == lastPeakIdx &&
                confirmedPeaks.back().second < candidateHigh) {
                int64_t oldIdx = lastPeakIdx;
                confirmedPeaks.back() = {candidateHighIdx, candidateHigh};
                out.push_back(PeakEvent::peakReplaced(oldIdx, candidateHighIdx, candidateHigh));
                lastPeakIdx = candidateHighIdx;
            }
            // Moved or dropped, this maximum is finished, so the search turns to the next minimum
            // from the current value.
            candidateHigh = x;
            candidateLow = x;
            candidateHighIdx = i;
            candidateLowIdx = i;
            lookingFor = LookingFor::trough;
            return out;
        }
        case LookingFor::trough: {
            if (x < candidateLow) {
                candidateLow = x;
                candidateLowIdx = i;
            }
            if (x - candidateLow < prominence || candidateLowIdx >= i) return {};
            if (candidateLowIdx - lastTroughIdx >= minDistance) return confirmTrough(x, i);
            std::vector<PeakEvent> out;
            // Mirror of the maximum case: the last minimum moves only to a lower value.
            if (!confirmedTroughs.empty() && confirmedTroughs.back().first == lastTroughIdx &&
                confirmedTroughs.back().second > candidateLow) {
                int64_t oldIdx = lastTroughIdx;
                confirmedTroughs.back() = {candidateLowIdx, candidateLow};
                out.push_back(PeakEvent::troughReplaced(oldIdx, candidateLowIdx, candidateLow));
                lastTroughIdx = candidateLowIdx;
            }
            candidateHigh = x;
            candidateLow = x;
            candidateHighIdx = i;
            candidateLowIdx = i;
            lookingFor = LookingFor::peak;
            return out;
        }
    }
    return {};
}

// ---- Construction and classification -----------------------------------------------------

AirPodsHybridDetector::AirPodsHybridDetector(std::string workoutTypeValue,
                                             std::optional<std::string> deviceTypeValue,
                                             std::optional<int64_t> expectedRepsValue)
    : workoutType(std::move(workoutTypeValue)),
      deviceType(std::move(deviceTypeValue)),
      expectedReps(expectedRepsValue) {
    // A known model settles the question before the first sample. Otherwise the detector starts
    // with the in-ear thresholds and leaves the flag open for the check in process().
    if (deviceType && *deviceType == "max") {
        _isOverear = true;
        _deviceClassified = true;
        _useOverearThresholds = workoutType != "deadlift";
    } else if (deviceType && *deviceType == "pro") {
        _isOverear = false;
        _deviceClassified = true;
        _useOverearThresholds = false;
    } else {
        _isOverear = false;
        _deviceClassified = false;
        _useOverearThresholds = false;
    }
    // Must come before the peak detector is built, which takes its own copy of _minProminence.
    setThresholds();
    smoother = DelayedMovingAverage(7, 3);
    _vaSmoother = DelayedMovingAverage(11, 5);
    peakDetector = StreamingPeakDetector(_minProminence);
}

// A swing of 0.02 is enough to confirm an extreme with the over-ear values and goes unnoticed with
// the others. A running peakDetector keeps the prominence it was built with, so a change here
// reaches it only when the caller builds a new one.
void AirPodsHybridDetector::setThresholds() {
    if (_useOverearThresholds) {
        _minExcursion = 0.03;
        _rescueExcursion = 0.015;
        _minProminence = 0.015;
    } else {
        _minExcursion = 0.07;
        _rescueExcursion = 0.04;
        _minProminence = 0.04;
    }
}

void AirPodsHybridDetector::applyDeviceThresholds() {
    // Deadlifts keep the larger thresholds even with over-ear models, as in the constructor.
    _useOverearThresholds = _isOverear && workoutType != "deadlift";
    setThresholds();
    // The fresh detector counts its positions from 0 again, behind smoothedPitch by the number
    // of values smoothed before the switch.
    peakDetector = StreamingPeakDetector(_minProminence);
}

void AirPodsHybridDetector::classifyDevice() {
    // A model given by name is never overruled by gravity. For an unknown one the check may run
    // again later, on more samples.
    if (_deviceClassified && isKnownModel(deviceType)) return;

    const bool wasOverear = _isOverear;
    const std::vector<double>& g = _gravXSamples;
    const size_t n = g.size();

    bool flatMean = false;
    if (n > 0) {
        size_t k = std::min<size_t>(n, 25);
        double sum = 0.0;
        for (size_t i = 0; i < k; ++i) sum += g[i];
        double mean = sum / static_cast<double>(k);
        // The sign is kept in this mean, so a head swinging between 0.3 and -0.3 averages near 0
        // and passes, although the window test below, which uses absolute values, would see 0.3.
        flatMean = std::fabs(mean) < kFlatGravityX;
    }

    bool flatWindow = false;
    {
        size_t m = std::min<size_t>(n, 200);
        std::vector<double> a(m);
        for (size_t i = 0; i < m; ++i) a[i] = std::fabs(g[i]);
        if (m >= 25) {
            double smallest = 0.0;
            bool any = false;
            // Looks for the most level 25 samples in a row among the first 200. The live call has
            // exactly one such window; a later call can find a level stretch that came after the
            // start.
            for (size_t start = 0; start + 25 <= m; ++start) {
                double sum = 0.0;
                for (size_t i = start; i < start + 25; ++i) sum += a[i];
                double mean = sum / 25.0;
                if (!any || mean < smallest) {
                    smallest = mean;
                    any = true;
                }
            }
            // With fewer than 25 samples there is no full window, so the branch below averages
            // what there is. With no samples no test can pass, as the extremes still hold their
            // starting values.
            flatWindow = smallest < kFlatGravityX;
        } else if (m >= 1) {
            double sum = 0.0;
            for (double v : a) sum += v;
            flatWindow = sum / static_cast<double>(m) < kFlatGravityX;
        }
    }

    // Gravity X has been clearly on both sides of zero; the margin of 0.01 keeps small noise
    // around zero from counting.
    const bool bothSides = _gravXMin < -kSideGravityX && _gravXMax > kSideGravityX;

    // A detector already set to over-ear is left alone, so a repeated call does not throw away the
    // live peak detector's progress.
    if (!wasOverear && (flatMean || flatWindow || bothSides)) {
        _isOverear = true;
        applyDeviceThresholds();
    }
    _deviceClassified = true;
}

// ---- The per-sample path -----------------------------------------------------------------

void AirPodsHybridDetector::process(const Sample& s) {
    process(s.ax, s.ay, s.az, s.rx, s.ry, s.rz, s.gx, s.gy, s.gz, s.pitch, s.globalPitchRate);
}

void AirPodsHybridDetector::process(double ax, double ay, double az, double rx, double ry,
                                    double rz, double gx, double gy, double gz, double pitch,
                                    double /*globalPitchRate*/) {
    // Clean the input first, so that every list holds only finite values.
    ax = finite_(0, ax);
    ay = finite_(1, ay);
    az = finite_(2, az);
    rx = finite_(3, rx);
    ry = finite_(4, ry);
    rz = finite_(5, rz);
    gx = finite_(6, gx);
    gy = finite_(7, gy);
    gz = finite_(8, gz);
    pitch = finite_(9, pitch);

    // 1-2. Store the raw sample.
    nTotalSamples += 1;
    // Room also for the smoother's drained tail, which the flush appends.
    keepRoomFor(rawData, 8);
    keepRoomFor(gravDataList, 8);
    for (auto* series : {&pitchArr, &_gravXSamples, &vertAccel, &smoothedVA, &velMag, &smoothedPitch,
                         &smoother.buffer, &_vaSmoother.buffer}) {
        keepRoomFor(*series, 8);
    }
    // The four lists grow in step, so one size speaks for all. A nonzero limit must stay at 25 or
    // more, or _gravXSamples would never reach the size that starts the device check.
    if (rawSeriesKept_ == 0 || pitchArr.size() < rawSeriesKept_) {
        pitchArr.push_back(pitch);
        rawData.push_back({ax, ay, az, rx, ry, rz});
        gravDataList.push_back({gx, gy, gz});
        _gravXSamples.push_back(gx);
    }

    // 3. The earbud question is settled once, at the 25th sample, before this sample's
    // gravity X joins the extremes.
    if (!_deviceClassified && static_cast<int64_t>(_gravXSamples.size()) >= kClassificationSample) {
        classifyDevice();
    }

    // 4.
    if (gx < _gravXMin) _gravXMin = gx;
    if (gx > _gravXMax) _gravXMax = gx;

    // 5. Vertical acceleration along gravity.
    const double g = std::sqrt(gx * gx + gy * gy + gz * gz);
    // Dividing by the length makes the result independent of gravity's scale: an acceleration of
    // 0.2 along z with gravity at -1 on z gives -0.2. Almost no gravity has no usable direction
    // and gives 0 instead of a huge quotient.
    const double va = g >= kLeastGravity ? (ax * gx + ay * gy + az * gz) / g : 0.0;
    vertAccel.push_back(va);

    // 6.
    if (auto sva = _vaSmoother.add(va)) smoothedVA.push_back(*sva);

    // 7. High-pass.
    const double out = kHighPass * (va + hpVert.prevOutput - hpVert.prevInput);
    hpVert.prevInput = va;
    hpVert.prevOutput = out;

    // 8. Leaky velocity.
    double v = 0.0;
    // The first sample has no time step before it to integrate over. It still adds a 0, which
    // keeps velMag at one entry per sample.
    if (firstSample) {
        firstSample = false;
    } else {
        velVert = kVelocityLeak * velVert + kStep * out;
        v = std::fabs(velVert);
    }
    velMag.push_back(v);

    // 9-10. Smoothed pitch.
    auto smoothed = smoother.add(pitch);
    // The first three samples end here. Everything above runs once per sample, everything below
    // once per smoothed value.
    if (!smoothed) return;
    const double s = *smoothed;
    smoothedPitch.push_back(s);
    smoothedCount += 1;
    if (!_initialSmoothedPitch) _initialSmoothedPitch = s;
    if (static_cast<int64_t>(initialPitchSamples.size()) < kKeptStartSamples) {
        initialPitchSamples.push_back(s);
    }

    // 11. Live extremes.
    const bool isSquat = workoutType == "squat";
    const bool isDeadlift = workoutType == "deadlift";
    // Squats and other exercises are judged when a maximum appears, deadlifts at minima too. The
    // extreme is entered in its list before its handler runs.
    for (const PeakEvent& event : peakDetector.process(s)) {
        std::vector<RepCandidate> accepted;
        if (auto* e = std::get_if<PeakEvent::Peak>(&event.value)) {
            peaks.emplace_back(e->idx, e->val);
            accepted = isSquat ? handleSquatPeak() : handlePeak(e->idx, e->val);
        } else if (auto* e = std::get_if<PeakEvent::Trough>(&event.value)) {
            troughs.emplace_back(e->idx, e->val);
            if (isDeadlift) accepted = handleTrough(e->idx, e->val);
        } else if (auto* e = std::get_if<PeakEvent::PeakReplaced>(&event.value)) {
            // A moved extreme is rewritten in its place, not appended, so it does not appear
            // twice. Its handler then runs again with the new position.
            for (auto& entry : peaks) {
                if (entry.first == e->oldIdx) entry = {e->newIdx, e->newVal};
            }
            accepted = isSquat ? handleSquatPeak() : handlePeak(e->newIdx, e->newVal);
        } else if (auto* e = std::get_if<PeakEvent::TroughReplaced>(&event.value)) {
            for (auto& entry : troughs) {
                if (entry.first == e->oldIdx) entry = {e->newIdx, e->newVal};
            }
            if (isDeadlift) accepted = handleTrough(e->newIdx, e->newVal);
        }
        // Taken from the list's size and not added up from accepted, because the live gate may
        // also take candidates back.
        if (!accepted.empty()) repCount = static_cast<int64_t>(candidates.size());
    }

    // 12-13. Pitch rate and the gyro tracker.
    const double rate = _prevSmoothedPitch ? (s - *_prevSmoothedPitch) / kStep : 0.0;
    _prevSmoothedPitch = s;
    updateGyroTracker(s, rate);
}

}  // namespace orvex
