#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvex::signal {

// The peak indices findPeaksFlatTopMiddle() gives for a series that only ever grows at its end
// (optionally read negated), kept from one look to the next so that each look costs about the
// samples that came since. Every verdict that the samples seen so far settle is kept: a local
// maximum once a lower value follows it, the distance rule once a maximum at least `distance`
// further on closes its run of maxima, each side of a prominence walk once it met a higher value
// or went deep enough. Prominence only grows as a right walk goes on, so a peak found stays
// found; only the walks still open at the end and the last run of maxima are looked at again.
class GrowingPeakIndex {
public:
    GrowingPeakIndex(int64_t distance, double minProminence, std::optional<double> minHeight,
                     bool negated);

    // The indices of findPeaksFlatTopMiddle(x (negated when asked), distance, minProminence,
    // minHeight), ascending. x must extend the series of the previous look (its first values
    // equal those seen before); a shorter series starts the index afresh.
    const std::vector<int64_t>& update(std::span<const double> x);

private:
    enum class Side { open, deep, stopped };
    struct Maximum {
        int64_t index = 0;
        double top = 0.0;
        Side left = Side::open;  // computed once, when the maximum is first kept
        Side right = Side::open;
        int64_t rightNext = 0;  // where an open right walk goes on
        double rightLowest = 0.0;
    };

    double at(int64_t i) const { return negated_ ? -x_[i] : x_[i]; }
    void reset();
    void scan();
    void addMaximum(int64_t index);
    // Marks in kept_ the maxima of the last run that the distance rule keeps.
    void keepByDistance();
    // Whether the kept maximum is a peak of the series so far (its right walk advanced to the end).
    bool prominent(Maximum& m);
    void settleRun();
    void addFound(int64_t index);

    int64_t distance_;
    double minProminence_;
    std::optional<double> minHeight_;
    bool negated_;

    std::span<const double> x_;
    int64_t n_ = 0;
    int64_t scan_ = 1;                     // first scan position without a verdict
    std::optional<int64_t> plateauEnd_;    // a rising flat top at scan_ runs at least to here
    std::vector<Maximum> run_;             // the maxima of the last, still open run
    std::vector<Maximum> waiting_;         // kept maxima of closed runs whose right walk is open
    std::vector<int64_t> found_;           // peaks of closed runs
    std::vector<int64_t> result_;
    std::vector<char> kept_;
    std::vector<size_t> order_;
};

}  // namespace orvex::signal
