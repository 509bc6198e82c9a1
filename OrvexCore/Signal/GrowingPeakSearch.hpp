#pragma once

// findPeaksFlatTopFirst() over a series that grows at its end, searched again after each growth,
// at a cost that follows the growth rather than the series.
//
// Every value of the part of the series that no longer changes is read once: its local maxima,
// their left bases and (once a higher value follows) their right bases are kept as the values
// stream in. What the minimum distance keeps is settled up to the last point that nothing later
// can reach: a gap of at least the distance to the next local maximum, or a maximum higher than
// every other within the distance on both sides (it is kept whatever follows, and it clears
// every neighbour a later peak could otherwise have reached through). Only the short provisional
// tail and the unsettled peaks before it are searched again on each call.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvex::signal {

class GrowingPeakSearch {
public:
    // negated: the search runs on -x (its peaks are the troughs of x).
    explicit GrowingPeakSearch(bool negated = false);

    // findPeaksFlatTopFirst(x, distance, prominence) (of -x when negated). The first `stable`
    // values of x must be those of every earlier call's x (a call with fewer stable values than
    // an earlier one starts over); the values after them may differ from call to call.
    std::vector<int64_t> find(std::span<const double> x, size_t stable, int64_t distance,
                              double prominence);

    // How many leading positions of the last find()'s result are final: every later call of
    // the same lineage returns them first, in the same places.
    size_t finalLead() const { return finalLead_; }
    // The last call's lineage: its distance and prominence since the search last started over
    // (0 for a distance under 2, which leads with nothing final). Calls of other lineages may
    // come between; final leads of one lineage say nothing about another's results.
    uint64_t lineage() const { return lineage_; }

private:
    struct Local {
        int64_t pos = 0;
        double val = 0.0;
        double leftBase = 0.0;
        double rightBase = 0.0;  // final once resolved; else against the last call's series
        bool resolved = false;
    };
    // A value that no later value has matched or exceeded yet; seg: the lowest value from just
    // after it up to the next entry (the top's: up to the last stable value).
    struct Rise {
        int64_t pos = 0;
        double val = 0.0;
        double seg = 0.0;
    };
    // A local maximum that no higher value has followed yet; seg as for Rise.
    struct Pending {
        size_t local = 0;
        double seg = 0.0;
        double stableRightBase = 0.0;  // against the stable values alone: later ones only lower it
    };
    // The settled part of the minimum-distance selection for one distance.
    struct Selection {
        int64_t distance = 0;
        size_t settled = 0;      // local maxima whose fate is known
        size_t scanFrom = 0;     // first local maximum not yet tried as a settling point
        bool hasContext = false;  // the last settling point is a dominant (kept) maximum
        size_t context = 0;
        std::vector<size_t> kept;  // settled survivors, ascending
    };
    // What the prominence test made of one selection's settled survivors so far. A resolved
    // maximum's bases are final, so its verdict is too; the others are tested again each call.
    // Maxima resolve in the reverse order of their positions (the latest pending one first), so
    // the unresolved survivors that resolve are always the latest of them: every verdict made
    // final later lies after each survivor still unresolved.
    struct Open {
        size_t kept = 0;    // index into the selection's kept
        size_t before = 0;  // passed positions before it, which no later verdict changes
    };
    struct Emission {
        int64_t distance = 0;
        double prominence = 0.0;
        size_t through = 0;                 // survivors looked at
        std::vector<int64_t> passed;        // positions of resolved survivors that passed
        std::vector<Open> open;             // survivors still unresolved, ascending
        uint64_t lineage = 0;
    };

    void reset();
    void absorb(int64_t p, double y);
    void refreshTail(std::span<const double> x);
    double tailLeftBase(std::span<const double> x, int64_t q, double y) const;
    double tailRightBase(std::span<const double> x, int64_t pos, double v) const;
    Selection& selectionFor(int64_t distance);
    Emission& emissionFor(int64_t distance, double prominence);
    // Appends the positions of the selection's settled survivors that pass the prominence test.
    void emitSettled(const Selection& s, Emission& e, std::vector<int64_t>& result);
    void settle(Selection& s);
    bool dominates(size_t k, int64_t distance) const;
    // The survivors among `group` (ascending positions) under the minimum distance.
    static std::vector<bool> survivors(const std::vector<const Local*>& group, int64_t distance);
    double value(std::span<const double> x, size_t i) const { return sign_ * x[i]; }

    double sign_;
    size_t absorbed_ = 0;
    double prevValue_ = 0.0;
    std::vector<Rise> rises_;
    double beforeBottom_;  // lowest value before the first rise
    bool open_ = false;    // a rise into a flat top or a peak waits for the value after it
    int64_t openPos_ = 0;
    double openVal_ = 0.0;
    double openLeft_ = 0.0;
    std::vector<Local> local_;
    std::vector<Pending> pending_;
    std::vector<Local> tail_;  // local maxima the provisional tail decides, for the last call
    std::vector<Selection> selections_;
    std::vector<Emission> emissions_;
    uint64_t lineages_ = 0;  // lineages begun so far
    size_t finalLead_ = 0;
    uint64_t lineage_ = 0;
};

}  // namespace orvex::signal
