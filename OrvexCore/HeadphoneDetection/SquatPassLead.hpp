#pragma once

// What the squat chain's passes of a live replay's recount may take from the last recount.
//
// Each recount rebuilds the candidates and runs the same chain of passes over them. The rebuild
// knows how many leading candidates it took over unchanged from the last one (keptLead); a pass
// that only appends at the end, or leaves the list alone, in this recount and in the last one,
// hands the same lead on to the next pass. A pass that removes or reorders candidates in either
// recount ends it. Passes read the lead through a SquatPassScope, which also tells whether the
// candidates ascend by centre, checking only past the lead.
//
// The lead says: candidates[0 ..< lead) are, in every member but acceptedAtSample (which no pass
// reads), those the same pass saw in the last recount.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"

namespace orvex::hybrid {

// The chain's passes that read or hand on the lead, in flush order. The over-ear rescues of the
// late passes run between overearHalfReps and overearLowVelocity; they only touch the list with
// the over-ear thresholds, and overearLowVelocity starts afresh then.
enum class SquatPass : size_t {
    pairHalves,
    terminalTrough,
    loneRep,
    locomotionRate,
    verticalAccel,
    isolatedSingle,
    rejectedInRhythm,
    trailingTrough,
    firstRepCadence,
    weakFirstRep,
    midSetVelRescues,
    universalHitches,
    overearHalfReps,
    overearLowVelocity,
    stalledAscents,
    count
};

// One pass's view of the chain, from its start to its end (the scope's end). Without a cache
// (an end-of-set analysis) it knows nothing: lead 0, not known sorted.
class SquatPassScope {
public:
    using Candidate = AirPodsHybridDetector::RepCandidate;

    SquatPassScope(HybridPassCache* cache, SquatPass pass, std::vector<Candidate>& list);
    ~SquatPassScope();
    SquatPassScope(const SquatPassScope&) = delete;
    SquatPassScope& operator=(const SquatPassScope&) = delete;

    // Whether the chain is followed (a live replay's recount).
    bool followed() const { return state_ != nullptr; }
    size_t lead() const;
    // The candidates ascend by centre (known only when followed).
    bool sorted() const;
    // The pass may have done more than append (e.g. sorted the list).
    void edited() { edited_ = true; }
    // Passes outside the chain ran before this one and may have changed the list anywhere:
    // nothing is known to be the last recount's.
    void restart();
    // Of a walk over neighbours: where the last recount's walk may be resumed from an empty
    // set of marks, at the pair starting at the returned index (SIZE_MAX: it may not). The
    // pass judged with `excursionBits` then as now.
    size_t resumableWalk(const HybridPassCache::SquatLead::Walk& walk, uint64_t excursionBits) const;
    uint64_t rebuild() const;

    // The median interval of the candidates' rhythm (sorted times), through the site's kept
    // median: only the intervals past those it kept are handed over. `fresh` takes it from the
    // whole list, when the candidates are not known sorted or nothing is kept.
    template <typename Fresh>
    double rhythm(size_t site, Fresh&& fresh) {
        if (!state_) return fresh();
        size_t& kept = state_->rhythmLead[site];
        if (!sorted()) {
            kept = 0;
            return fresh();
        }
        const double m = kept == 0 ? fresh() : keptRhythm(site, kept);
        kept = list_.empty() ? 0 : list_.size() - 1;
        return m;
    }

private:
    double keptRhythm(size_t site, size_t kept);

    HybridPassCache* cache_ = nullptr;
    HybridPassCache::SquatLead* state_ = nullptr;
    size_t pass_ = 0;
    std::vector<Candidate>& list_;
    bool edited_ = false;
};

// Whether list ascends by centre from position `from` on (and into it from the one before).
bool ascendsFrom(std::span<const AirPodsHybridDetector::RepCandidate> list, size_t from);

}  // namespace orvex::hybrid
