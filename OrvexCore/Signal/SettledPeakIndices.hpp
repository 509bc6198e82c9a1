#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "OrvexCore/Signal/PeakFinder.hpp"

namespace orvex::signal {

// findPeakIndicesAmong() asked again and again of one series whose values in a stretch
// stableFrom ..< stableTo are final while those before and after it may still change. The
// verdicts of the runs of maxima (the distance rule settles each run on its own) that lie in
// the stretch, and whose prominence walks read only its values, are kept; only the maxima
// before and after them are looked at again.
class SettledPeakIndices {
public:
    // findPeakIndicesAmong(x, maxima, blocks, distance, minProminence). The maxima are x's
    // strict local maxima, ascending, and x has no two equal neighbours in the stable stretch.
    // Between calls stableFrom stays, stableTo never falls, and the values of the last call's
    // stable stretch stay; other settings or a moved start drop what was kept.
    // Given x's strict local minima too, where x has no NaN and no two equal neighbours from
    // position 1 on, the prominence walks go from one extremum to the next and blocks are not
    // read.
    const std::vector<int64_t>& find(std::span<const double> x, std::span<const int64_t> maxima,
                                     const PeakBlocks& blocks, int64_t distance,
                                     double minProminence, int64_t stableFrom, int64_t stableTo,
                                     std::span<const int64_t> minima = {});
    void clear();

private:
    // Brings the kept stretch of runs as far on as the stable values settle it.
    void extend(std::span<const double> x, std::span<const int64_t> maxima,
                const PeakBlocks& blocks);
    // Where the prominence walk from peak p by `step` stops, or the first position outside the
    // stable stretch it reaches.
    int64_t walkEnd(std::span<const double> x, int64_t p, int step) const;

    // Appends findPeakIndicesAmong(x, maxima, blocks, distance_, minProminence_) to out;
    // maxima is a stretch of allMaxima_.
    void appendPeaks(std::span<const double> x, std::span<const int64_t> maxima,
                     const PeakBlocks& blocks, std::vector<int64_t>& out);

    int64_t distance_ = -1;
    double minProminence_ = 0.0;
    int64_t stableFrom_ = -1, stableTo_ = -1;
    // The peaks among the maxima of keptFrom_ ..< keptTo_, both starts of runs; -1: none yet.
    int64_t keptFrom_ = -1, keptTo_ = -1;
    std::vector<int64_t> kept_;
    std::vector<int64_t> out_;

    std::span<const int64_t> allMaxima_, minima_;  // of the call under way
    std::vector<size_t> order_;  // scratch of appendPeaks()
    std::vector<char> suppressed_;
};

}  // namespace orvex::signal
