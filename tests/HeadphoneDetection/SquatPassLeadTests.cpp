#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "OrvexCore/HeadphoneDetection/HybridPassSupport.hpp"
#include "OrvexCore/HeadphoneDetection/SquatPassLead.hpp"

using namespace orvex;
using namespace orvex::hybrid;

namespace {

constexpr size_t kPasses = static_cast<size_t>(SquatPass::count);

std::vector<Candidate> centres(std::initializer_list<int64_t> samples) {
    std::vector<Candidate> list;
    for (int64_t s : samples) {
        Candidate c;
        c.sample = s;
        list.push_back(c);
    }
    return list;
}

// One recount's chain over list after the rebuild numbered `rebuild`, which kept `keptLead`
// candidates: `at` runs inside every pass's scope.
template <typename At>
void recount(HybridPassCache& cache, std::vector<Candidate>& list, uint64_t rebuild, size_t keptLead, At&& at) {
    cache.squatRebuild.rebuilds = rebuild;
    cache.squatRebuild.keptLead = keptLead;
    for (size_t p = 0; p < kPasses; ++p) {
        SquatPassScope scope(&cache, static_cast<SquatPass>(p), list);
        at(static_cast<SquatPass>(p), scope, list);
    }
}

}  // namespace

// The lead each pass sees: the rebuild's kept candidates while every pass only appends or
// leaves the list alone; a pass that removes ends it for the passes after it, in its recount
// and in the next one; a recount that does not follow the last one's rebuild starts without.
TEST(SquatPassLead, CoversOnlyWhatEveryPassSawAlikeInTheLastRecount) {
    struct Step {
        uint64_t rebuild;
        bool removes;     // the removing pass takes out a candidate
        size_t leadUpTo;  // of the passes up to the removing one
        size_t leadAfter;
    };
    const SquatPass removing = SquatPass::midSetVelRescues;
    const Step steps[] = {
        {1, false, 0, 0},  // nothing before it
        {2, false, 3, 3},
        {3, true, 3, 0},
        {4, false, 3, 0},  // the last recount removed there
        {5, false, 3, 3},
        {7, false, 0, 0},  // the rebuild before it is no recount's
    };
    HybridPassCache cache;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.rebuild);
        std::vector<Candidate> list = centres({10, 20, 30, 40});
        recount(cache, list, step.rebuild, 3, [&](SquatPass pass, SquatPassScope& scope, std::vector<Candidate>& l) {
            EXPECT_EQ(scope.lead(), pass <= removing ? step.leadUpTo : step.leadAfter) << static_cast<size_t>(pass);
            EXPECT_TRUE(scope.sorted());
            if (pass == SquatPass::terminalTrough) l.push_back(centres({50}).front());
            if (step.removes && pass == removing) l.erase(l.begin() + 1);
        });
    }

    // An append out of order, and a pass out of its turn.
    std::vector<Candidate> list = centres({10, 20, 30, 40});
    recount(cache, list, 8, 3, [](SquatPass pass, SquatPassScope& scope, std::vector<Candidate>& l) {
        EXPECT_EQ(scope.sorted(), pass <= SquatPass::loneRep) << static_cast<size_t>(pass);
        if (pass == SquatPass::loneRep) l.push_back(centres({5}).front());
    });
    cache.squatRebuild.rebuilds = 9;
    {
        SquatPassScope first(&cache, SquatPass::pairHalves, list);
        EXPECT_EQ(first.lead(), 3u);
        EXPECT_FALSE(first.sorted());
    }
    SquatPassScope skipped(&cache, SquatPass::loneRep, list);
    EXPECT_EQ(skipped.lead(), 0u);
}

// The kept rhythm of a growing set, whose first intervals stay: always the median of all its
// intervals, taken afresh only when nothing is kept.
TEST(SquatPassLead, RhythmIsTheMedianOfAllIntervals) {
    HybridPassCache cache;
    std::vector<Candidate> list = centres({0, 100, 180});
    int64_t next = 180;
    size_t fresh = 0;
    for (uint64_t rebuild = 1; rebuild <= 40; ++rebuild) {
        next += 60 + (static_cast<int64_t>(rebuild) * 37) % 90;
        list.push_back(centres({next}).front());
        recount(cache, list, rebuild, list.size() - 1, [&](SquatPass pass, SquatPassScope& scope, std::vector<Candidate>& l) {
            if (pass != SquatPass::terminalTrough || rebuild % 3 == 2) return;  // not asked every recount
            const std::vector<double> intervals = intervalsOf(sortedTimes(l));
            const double m = scope.rhythm(HybridPassCache::terminalTroughRhythm, [&] {
                ++fresh;
                return cache.medians[HybridPassCache::terminalTroughRhythm].assign(intervals).value_or(0.0);
            });
            EXPECT_EQ(std::bit_cast<uint64_t>(m), std::bit_cast<uint64_t>(selectedMedian(intervals))) << rebuild;
        });
    }
    EXPECT_EQ(fresh, 1u);
}
