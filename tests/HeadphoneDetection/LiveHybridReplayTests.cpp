// The live replay's working copy against a fresh detector fed every sample so far and flushed,
// at every recount: the three candidate lists whole, member by member, although the copy keeps
// its lists from one recount to the next. The lead it reports as unchanged must be the last
// recount's candidates.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/HeadphoneDetection/LiveHybridReplay.hpp"
#include "OrvexCore/Signal/ChunkedSeries.hpp"
#include "Simulation/HeadMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::synth;

namespace {

using Candidate = AirPodsHybridDetector::RepCandidate;

// The name doubles as the test's suffix, so it has to be unique and limited to characters
// googletest accepts in names.
struct ReplayCase {
    const char* name;
    bool deadlift;
    const char* device;
    EarbudFit fit;
    bool pauses;  // a shake, a long rest and shallow repetitions mid-set
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReplayCase.
void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.name; }

HeadMotionGenerator generated(const ReplayCase& c) {
    HeadMotionGenerator g({.seed = c.deadlift ? 91u : 37u, .fit = c.fit, .startPitch = 0.05});
    RepShape shape = c.deadlift ? RepShape::deadlift() : RepShape::squat();
    shape.jitter = 0.1;
    shape.rest = 0.4;
    // Copied after jitter and rest are set; shallow repetitions reach 35 percent of the depth and
    // travel and take 1.6 times as long.
    RepShape shallow = shape;
    shallow.depth *= 0.35;
    shallow.travel *= 0.35;
    shallow.duration *= 1.6;
    auto reps = [&](int64_t n, const RepShape& s) -> HeadMotionGenerator& {
        return c.deadlift ? g.deadlifts(n, s) : g.squats(n, s);
    };
    g.stand(2);
    // With pauses the set has 4 + 3 + 4 = 11 repetitions, the middle three shallow; without, nine
    // alike.
    if (c.pauses) {
        reps(4, shape).shake(1.5).stand(3);
        reps(3, shallow);
        reps(4, shape).stand(2);
    } else {
        reps(9, shape).stand(2);
    }
    return g;
}

// Both candidates are taken by value, so overwriting the field touches only a copy. A candidate
// whose acceptance sample alone has changed still passes as the same.
bool sameButAcceptance(Candidate a, Candidate b) {
    a.acceptedAtSample = b.acceptedAtSample;
    return a == b;
}

class LiveHybridReplayLists : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(LiveHybridReplayLists, WorkingCopyListsAreAFreshFlushAtEveryRecount) {
    const ReplayCase& c = GetParam();
    const std::string workout = c.deadlift ? "deadlift" : "squat";
    const HeadMotionGenerator g = generated(c);
    const std::vector<HeadMotionSample>& samples = g.samples();

    LiveHybridReplay replay(workout, std::string(c.device));
    // Kept in step with the samples given to the replay: both are extended before the recount that
    // receives them.
    ChunkedSeries<Vector3> accel, gravity;
    std::vector<Candidate> last;
    size_t recounts = 0, keptLeads = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const HeadMotionSample& s = samples[i];
        replay.add(s.userAcceleration.x, s.userAcceleration.y, s.userAcceleration.z, s.rotationRate.x,
                   s.rotationRate.y, s.rotationRate.z, s.gravity.x, s.gravity.y, s.gravity.z, s.pitch);
        accel.push_back({s.userAcceleration.x, s.userAcceleration.y, s.userAcceleration.z});
        gravity.push_back({s.gravity.x, s.gravity.y, s.gravity.z});
        // The first recount comes at i = 99, with 100 samples, the next at i = 124. Samples in
        // between are still added above.
        if ((i + 1) % 25 != 0 || i + 1 < 100) continue;

        const int64_t count = replay.recount(std::nullopt, accel, gravity);
        // Built anew for each recount and given no target, matching the nullopt passed to recount,
        // so nothing carries over from an earlier one.
        AirPodsHybridDetector fresh(workout, std::string(c.device), std::nullopt);
        for (size_t k = 0; k <= i; ++k) {
            const HeadMotionSample& f = samples[k];
            fresh.process(f.userAcceleration.x, f.userAcceleration.y, f.userAcceleration.z, f.rotationRate.x,
                          f.rotationRate.y, f.rotationRate.z, f.gravity.x, f.gravity.y, f.gravity.z, f.pitch, 0.0);
        }
        // The flush inside this check has to run before the lists are compared, since they are
        // meant to be those of a flushed detector.
        ASSERT_EQ(count, fresh.flush()) << c.name << " at " << i;
        const AirPodsHybridDetector& counted = replay.counted();
        ASSERT_EQ(counted.candidates, fresh.candidates) << c.name << " at " << i;
        ASSERT_EQ(counted.rejected, fresh.rejected) << c.name << " at " << i;
        ASSERT_EQ(counted.pairHalves, fresh.pairHalves) << c.name << " at " << i;

        // Keeps the loop below within both lists. At the first recount last is empty, so the
        // reported lead must be zero.
        ASSERT_LE(replay.sameLead(), std::min(last.size(), counted.candidates.size())) << c.name << " at " << i;
        for (size_t k = 0; k < replay.sameLead(); ++k) {
            ASSERT_TRUE(sameButAcceptance(counted.candidates[k], last[k])) << c.name << " at " << i << ", " << k;
        }
        // Counts recounts with a non-empty lead, not the candidates in it.
        keptLeads += replay.sameLead() > 0 ? 1 : 0;
        // Replaced only after the lead was checked; any earlier and the list would be compared
        // with itself.
        last = counted.candidates;
        ++recounts;
    }
    // The replay's own tally must match the calls made here.
    EXPECT_EQ(replay.recounts(), recounts);
    // A deadlift's recounts keep their lead in place, so the comparison above is not empty.
    if (c.deadlift) {
        EXPECT_GT(keptLeads, 0u) << c.name;
    }
}

// The two squat cases share seed and motion pattern and differ in device and fit; the two deadlift
// cases differ only in the pauses.
INSTANTIATE_TEST_SUITE_P(Sets, LiveHybridReplayLists,
                         ::testing::Values(ReplayCase{"deadliftInEar", true, "pro", EarbudFit::inEar, false},
                                           ReplayCase{"deadliftPauses", true, "pro", EarbudFit::inEar, true},
                                           ReplayCase{"squatInEar", false, "pro", EarbudFit::inEar, true},
                                           ReplayCase{"squatOverEar", false, "max", EarbudFit::overEar, true}),
                         [](const ::testing::TestParamInfo<ReplayCase>& info) { return std::string(info.param.name); });

}  // namespace
