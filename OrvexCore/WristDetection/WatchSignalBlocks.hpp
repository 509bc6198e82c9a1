#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace orvex {

// Centred moving average over a stream. Output k is the average centred on input k; inputs
// missing before the first one (and, in flush(), after the last one) count as 0. Every value
// added is kept so that flush() can be asked again later.
class MovingAverage final {
public:
    MovingAverage(int64_t windowSize, int64_t halfWindow);

    // Nothing while the first halfWindow values are stored, then one output per value.
    std::optional<double> add(double x);
    // The outputs for the last halfWindow centres that add() has not produced yet.
    std::vector<double> flush() const;

    int64_t windowSize;
    int64_t halfWindow;
    std::vector<double> buffer;
    int64_t count = 0;
};

// First-order high-pass of the vertical acceleration (pole at 0.9755).
class HPFilter final {
public:
    double process(double x);

    double prevRaw = 0.0;
    double prevOut = 0.0;
};

// Alternating peak/trough finder on a streamed signal: an extremum is confirmed once the
// signal has moved `prominence` away from it, and one that comes fewer than `minDistance`
// samples after the previous extremum of its kind is dropped (its search restarts).
class StreamingPeakDetector final {
public:
    enum class Kind { peak, trough };
    struct Event {
        Kind kind = Kind::peak;
        int64_t index = 0;
        double value = 0.0;
        bool operator==(const Event&) const = default;
    };

    // No event or exactly one.
    std::vector<Event> process(double x);

    double prominence = 0.04;
    int64_t minDistance = 30;
    double candidateHigh = -1e30;
    int64_t candidateHighIdx = -1;
    double candidateLow = 1e30;
    int64_t candidateLowIdx = -1;
    // either: nothing confirmed yet.
    enum class Looking { either, peak, trough };
    Looking lookingFor = Looking::either;
    int64_t lastPeakIdx = -31;
    int64_t lastTroughIdx = -31;
    int64_t sampleIdx = -1;  // index of the last value processed

private:
    void emitPeak(double x, int64_t i, std::vector<Event>& out);
    void emitTrough(double x, int64_t i, std::vector<Event>& out);
};

// Integrates the smoothed vertical acceleration into up and down phases of the wrist and
// records the strong ones: a closed upward phase is a top, a closed downward one a bottom.
// Samples are smoothed vertical acceleration indices.
class VerticalTracker final {
public:
    struct PhaseInfo {
        double extreme = 0.0;  // largest speed of the phase
        double disp = 0.0;     // absolute displacement
        double svaMax = 0.0;
        double svaMin = 0.0;
        int64_t phaseStart = 0;
        bool operator==(const PhaseInfo&) const = default;
    };

    void update(int64_t sample, double verticalAccel);
    void closePhase(bool isTop, int64_t sample);

    double v = 0.0;
    int64_t sign = 0;  // 1 up, -1 down, 0 none
    double extreme = 0.0;
    double disp = 0.0;
    double svaMax = -1e9;
    double svaMin = 1e9;
    int64_t phaseStart = 0;
    int64_t quietRun = 0;
    std::vector<double> vHist;
    std::vector<int64_t> tops;
    std::vector<int64_t> bottoms;
    std::map<int64_t, PhaseInfo> eventInfo;
};

}  // namespace orvex
