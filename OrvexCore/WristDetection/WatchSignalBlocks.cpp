/*
 * Four stream blocks, each taking one value per call and keeping its state between calls, so
 * values must come in order and each stream needs its own instance. The average answers halfWindow
 * values late, the peak finder switches between hunting a high and a low, and the tracker sums
 * acceleration into speed and speed into displacement, splitting the motion where the speed
 * changes sign.
 */
#include "OrvexCore/WristDetection/WatchSignalBlocks.hpp"

#include <algorithm>
#include <cmath>

namespace orvex {

MovingAverage::MovingAverage(int64_t windowSize, int64_t halfWindow)
    : windowSize(windowSize), halfWindow(halfWindow) {}

std::optional<double> MovingAverage::add(double x) {
    buffer.push_back(x);
    count += 1;
    // Output lags the input by halfWindow: with a window of 5 and a half of 2, the third value
    // gives the first output, (x0 + x1 + x2) / 5, centred on x0.
    if (count <= halfWindow) return std::nullopt;
    const int64_t n = static_cast<int64_t>(buffer.size());
    const int64_t first = std::max<int64_t>(n - windowSize, 0);
    double sum = 0.0;
    for (int64_t k = first; k < n; ++k) sum += buffer[static_cast<size_t>(k)];
    return sum / static_cast<double>(windowSize);
}

std::vector<double> MovingAverage::flush() const {
    std::vector<double> out;
    const int64_t n = static_cast<int64_t>(buffer.size());
    // After 10 values with a half of 2, add() has covered centres 0 to 7, so centres 8 and 9 are
    // left.
    for (int64_t c = std::max<int64_t>(n - halfWindow, 0); c < n; ++c) {
        const int64_t lo = std::max<int64_t>(c - halfWindow, 0);
        const int64_t hi = std::min<int64_t>(c + halfWindow, n - 1);
        double sum = 0.0;
        for (int64_t k = lo; k <= hi; ++k) sum += buffer[static_cast<size_t>(k)];
        out.push_back(sum / static_cast<double>(windowSize));
    }
    return out;
}

double HPFilter::process(double x) {
    const double y = 0.9755 * (x + prevOut - prevRaw);
    prevRaw = x;
    prevOut = y;
    return y;
}

void StreamingPeakDetector::emitPeak(double x, int64_t i, std::vector<Event>& out) {
    // Too close to the last peak, say 120 after 100 with a distance of 30: the high search
    // restarts from the current value and lookingFor stays as it was.
    if (candidateHighIdx - lastPeakIdx < minDistance) {
        candidateHigh = x;
        candidateHighIdx = i;
        return;
    }
    out.push_back(Event{Kind::peak, candidateHighIdx, candidateHigh});
    lastPeakIdx = candidateHighIdx;
    lookingFor = Looking::trough;
    // x is the first value to fall by prominence, hence the lowest since the peak, so the low
    // search can start from it.
    candidateLow = x;
    candidateLowIdx = i;
}

void StreamingPeakDetector::emitTrough(double x, int64_t i, std::vector<Event>& out) {
    out.push_back(Event{Kind::trough, candidateLowIdx, candidateLow});
    lastTroughIdx = candidateLowIdx;
    lookingFor = Looking::peak;
    candidateHigh = x;
    candidateHighIdx = i;
}

std::vector<StreamingPeakDetector::Event> StreamingPeakDetector::process(double x) {
    sampleIdx += 1;
    const int64_t i = sampleIdx;
    std::vector<Event> out;
    // A trough that comes too soon after the previous one restarts the low search here.
    auto troughOrRestart = [&] {
        if (candidateLowIdx - lastTroughIdx < minDistance) {
            candidateLow = x;
            candidateLowIdx = i;
        } else {
            emitTrough(x, i, out);
        }
    };
    switch (lookingFor) {
        case Looking::either:
            if (x > candidateHigh) {
                candidateHigh = x;
                candidateHighIdx = i;
            }
            if (x < candidateLow) {
                candidateLow = x;
                candidateLowIdx = i;
            }
            if (x - candidateLow >= prominence) {
                troughOrRestart();
            } else if (candidateHigh - x >= prominence) {
                emitPeak(x, i, out);
            }
            break;
        case Looking::peak:
            if (x > candidateHigh) {
                candidateHigh = x;
                candidateHighIdx = i;
            } else if (candidateHigh - x >= prominence) {
                emitPeak(x, i, out);
            }
            break;
        case Looking::trough:
            if (x < candidateLow) {
                candidateLow = x;
                candidateLowIdx = i;
            } else if (x - candidateLow >= prominence) {
                troughOrRestart();
            }
            break;
    }
    return out;
}

void VerticalTracker::update(int64_t sample, double a) {
    bool quiet = false;
    if (std::fabs(a) < 0.03) {
        quietRun += 1;
        quiet = quietRun > 14;
    } else {
        quietRun = 0;
    }

    v += a * 0.02 * 9.81;
    disp += v * 0.02;
    svaMax = std::max(svaMax, a);
    svaMin = std::min(svaMin, a);

    if (quiet) {
        // Later still samples come here again, but sign is 0 by then, so nothing is closed twice.
        // Zeroing v drops the error that summing has built up.
        if (sign != 0) closePhase(sign >= 1, sample);
        v = 0.0;
        sign = 0;
        extreme = 0.0;
        disp = 0.0;
        svaMax = -1e9;
        svaMin = 1e9;
        phaseStart = sample;
        vHist.push_back(0.0);
        return;
    }

    auto startPhase = [&](int64_t newSign) {
        sign = newSign;
        disp = 0.0;
        phaseStart = sample;
        svaMax = a;
        svaMin = a;
        extreme = 0.0;
    };
    if (v > 0.0) {
        // closePhase() must run first, as it reads the values startPhase() resets. A speed of
        // exactly 0 enters neither branch and leaves the phase open.
        if (sign < 0) closePhase(false, sample);
        if (sign <= 0) startPhase(1);
        extreme = std::max(extreme, v);
    } else if (v < 0.0) {
        if (sign > 0) closePhase(true, sample);
        if (sign >= 0) startPhase(-1);
        extreme = std::max(extreme, -v);
    }
    vHist.push_back(v);
}

void VerticalTracker::closePhase(bool isTop, int64_t sample) {
    // Both limits must hold: 0.1 g for 10 samples from rest reaches 0.196 m/s but only about 0.02
    // m, so it is not recorded. Written as a negation, the test also rejects NaN.
    if (!(extreme >= 0.15 && std::fabs(disp) >= 0.1)) return;
    // The key is the closing sample, the same number that goes into tops or bottoms, so an entry
    // there finds its details here.
    eventInfo[sample] = PhaseInfo{extreme, std::fabs(disp), svaMax, svaMin, phaseStart};
    if (isTop) {
        tops.push_back(sample);
    } else {
        bottoms.push_back(sample);
    }
}

}  // namespace orvex
