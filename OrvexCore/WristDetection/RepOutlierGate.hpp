#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "OrvexCore/WristDetection/WristSample.hpp"

// The last check of the end-of-set wrist detectors: a repetition whose wrist turned and tilted
// far more than the set's other repetitions, or tilted beyond an absolute limit, is flagged.
namespace orvex::wrist {

// The samples of one candidate repetition, start and end included. An invalid window is not
// measured (and is never flagged).
struct RepWindow {
    int64_t start = 0;
    int64_t end = 0;
    bool invalid = false;

    static RepWindow invalidWindow() { return RepWindow{0, 0, true}; }
    bool operator==(const RepWindow&) const = default;
};

struct RepFeatures {
    double energy = 0.0;   // total rotation over the window, radians
    double maxTilt = 0.0;  // largest tilt of gravity from the window's first samples, degrees
};

// Features of start...end. Requires 0 <= start <= end < count of both lists; outside that
// range the result is (0, 0).
RepFeatures repFeatures(int64_t start, int64_t end, std::span<const double> rotMag,
                        std::span<const Vector3> gravity);

// The pieces of repFeatures(): the unit direction of the mean gravity of start...headEnd - 1
// (the window's first samples), and the tilt of g from it in degrees.
Vector3 tiltReference(int64_t start, int64_t headEnd, std::span<const Vector3> gravity);
double tiltDegrees(const Vector3& u0, const Vector3& g);

// Features of windows already measured, by (start, end, end of the gravity head) of the clipped
// window: for one stream of samples they never change.
using RepFeatureCache = std::map<std::array<int64_t, 3>, RepFeatures>;

// One flag per window, true for an outlier: beyond maxTilt (when given), or judged against the
// valid windows of every other repetition (leave-one-out) once at least minHistory of them
// exist: (ratio × median energy < energy and ratio × median tilt < tilt) or tiltRatio × median
// tilt < tilt.
std::vector<bool> repOutlierFlags(std::span<const RepWindow> windows,
                                  std::span<const double> rotMag,
                                  std::span<const Vector3> gravity, int64_t minHistory,
                                  std::optional<double> maxTilt, double ratio, double tiltRatio,
                                  RepFeatureCache* cache = nullptr);

// repOutlierFlags() given each window's features (none for a window that is not measured).
std::vector<bool> repOutlierFlagsOf(std::span<const std::optional<RepFeatures>> features,
                                    int64_t minHistory, std::optional<double> maxTilt,
                                    double ratio, double tiltRatio);

// repOutlierFlagsOf(features, ...) given the energies and tilts of its measured windows,
// ascending; none of them may be NaN.
std::vector<bool> repOutlierFlagsAmong(std::span<const std::optional<RepFeatures>> features,
                                       const std::vector<double>& sortedEnergies,
                                       const std::vector<double>& sortedTilts,
                                       int64_t minHistory, std::optional<double> maxTilt,
                                       double ratio, double tiltRatio);

// The energies and tilts of a set's measured windows, kept ascending as windows come and go
// (those with a NaN feature only counted), and the gate's verdicts from them.
class SortedRepFeatures {
public:
    void clear();
    // The lists of `features` at once (sorted, not inserted one by one).
    void assign(std::span<const std::optional<RepFeatures>> features);
    void add(const RepFeatures& f);
    void remove(const RepFeatures& f);
    bool hasNaN() const { return withNaN_ > 0; }
    const std::vector<double>& energies() const { return energies_; }
    const std::vector<double>& tilts() const { return tilts_; }
    // Whether the window with features f is an outlier among the kept ones (f among them).
    // No kept feature may be NaN.
    bool flagged(const RepFeatures& f, int64_t minHistory, std::optional<double> maxTilt,
                 double ratio, double tiltRatio) const;
    // repOutlierFlagsOf(features, ...), `features` being those kept.
    std::vector<bool> flags(std::span<const std::optional<RepFeatures>> features,
                            int64_t minHistory, std::optional<double> maxTilt, double ratio,
                            double tiltRatio) const;

private:
    std::vector<double> energies_, tilts_;  // of the features without NaN, ascending
    size_t withNaN_ = 0;                    // the features with a NaN
};

// repOutlierFlags() over the windows of one growing set, asked again and again: the features
// of a window measured before are kept (rotMag and gravity may only grow between calls), and so
// are the sorted energies and tilts the medians come from and, while those medians stay, the
// flags of the windows that stay. A call costs about what changed.
class KeptRepGate {
public:
    // The sums of the last window measured last, as far as its end.
    struct Run {
        bool valid = false;
        int64_t start = 0, headEnd = 0, end = 0;
        Vector3 u0{};
        double sum = 0.0, maxTilt = 0.0;
    };

    // One flag per window, 1 for an outlier. The first `unchanged` windows are those of the
    // last call, in the same places. `sharedRun`, when given, holds the last window's sums in
    // place of the gate's own: gates over the same samples may share one.
    const std::vector<char>& flags(std::span<const RepWindow> windows, size_t unchanged,
                                   std::span<const double> rotMag,
                                   std::span<const Vector3> gravity, int64_t minHistory,
                                   std::optional<double> maxTilt, double ratio, double tiltRatio,
                                   Run* sharedRun = nullptr);
    // Whether the last call's flags hold a 1.
    bool anyFlagged() const { return firstFlag_ < flags_.size(); }

private:
    struct Measured {
        std::array<int64_t, 3> key{};  // start, end and end of the gravity head, clipped
        bool valid = false;
        RepFeatures features;
    };
    // What a flag depends on besides the window's own features.
    struct Context {
        size_t valid = 0;
        std::array<double, 3> energies{}, tilts{};  // the sorted lists' middle entries
        int64_t minHistory = 0;
        std::optional<double> maxTilt;
        double ratio = 0.0, tiltRatio = 0.0;
        bool operator==(const Context&) const = default;
    };
    Context contextNow(int64_t minHistory, std::optional<double> maxTilt, double ratio,
                       double tiltRatio) const;
    // repFeatures() of the last window's clipped key, bit for bit.
    RepFeatures measureLast(const std::array<int64_t, 3>& key, std::span<const double> rotMag,
                            std::span<const Vector3> gravity, Run& r);

    Run run_;

    std::vector<Measured> measured_;  // one per window of the last call
    SortedRepFeatures sorted_;  // of its valid windows
    std::vector<char> flags_;
    size_t firstFlag_ = 0;  // the first 1 among flags_, or its size
    Context context_;
    std::vector<Measured> scratch_;
    std::vector<char> carried_;
};

// Windows around repetition samples: from about one typical gap before each sample (or half
// way from the previous one) to half way to the next one (or one gap after the last), within
// 0...count - 1 and never ending before the sample itself.
std::vector<RepWindow> repWindows(std::span<const int64_t> peaks, int64_t count);
// repWindows() of ascending peaks, given g: the median gap between them (150.0 for fewer than
// 2), from the window of peak `from` on, appended to `windows`.
void appendRepWindows(std::span<const int64_t> ascendingPeaks, int64_t count, double g,
                      size_t from, std::vector<RepWindow>& windows);

}  // namespace orvex::wrist
