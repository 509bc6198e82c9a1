// The phone's live head-motion counter against the plain re-running mechanism (every buffered
// sample replayed into a fresh hybrid detector at each batch): on generated sets, every
// announcement with the sample it came at, every batch's candidate positions and confirmed
// repetitions, and the final count must agree exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrvexCore/HeadphoneDetection/IncrementalBatchDetector.hpp"
#include "Simulation/HeadMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::synth;

namespace {

// Failure messages print a scenario as its integer value, so order matters when reading them:
// "scenario 3" is slowWithPauses. A new value also needs an entry in the test's scenarios array,
// and the expected total of 144 changes with it.
enum class Scenario { plain, walkBeforeAndAfter, shakeMidSet, slowWithPauses, swayMidSet, slowWalkAway };

constexpr int64_t repsPerSet = 8;

// Each scenario asks the generator for repsPerSet repetitions in all, however they are split, so
// the goals derived from repsPerSet mean the same thing across scenarios.
HeadMotionGenerator generatedSet(bool deadlift, EarbudFit fit, Scenario scenario, uint64_t seed) {
    HeadMotionGenerator g({.seed = seed, .fit = fit, .startPitch = 0.05});
    RepShape shape = deadlift ? RepShape::deadlift() : RepShape::squat();
    shape.jitter = 0.1;
    shape.rest = 0.4;
    // The explicit reference return type matters: a plain auto would return a copy, and a chained
    // stand or walk would then add its motion to that copy instead of to g.
    auto reps = [&](int64_t n, const RepShape& s) -> HeadMotionGenerator& {
        return deadlift ? g.deadlifts(n, s) : g.squats(n, s);
    };
    // Four repetitions on each side of the disturbance. Integer division would drop one repetition
    // from the split scenarios if repsPerSet were odd.
    const int64_t half = repsPerSet / 2;
    switch (scenario) {
    case Scenario::plain:
        g.stand(2);
        reps(repsPerSet, shape).stand(2);
        break;
    case Scenario::walkBeforeAndAfter:
        g.walk(4).stand(1.5);
        reps(repsPerSet, shape).stand(1).walk(4);
        break;
    case Scenario::shakeMidSet:
        g.stand(2);
        reps(half, shape).shake(1.5).stand(1);
        reps(half, shape).stand(2);
        break;
    case Scenario::slowWithPauses: {
        RepShape slow = shape;
        slow.duration *= 1.8;
        slow.rest = 2.0;
        g.stand(2);
        // Seven slow repetitions and one shallow one still make eight. The shallow one has 30
        // percent of the depth and travel but keeps the stretched duration and the two-second
        // rest.
        reps(repsPerSet - 1, slow);
        RepShape shallow = slow;
        shallow.depth *= 0.3;
        shallow.travel *= 0.3;
        reps(1, shallow).stand(2);
        break;
    }
    case Scenario::swayMidSet:
        g.stand(2);
        reps(half, shape).sway(6);
        reps(half, shape).nod(2).stand(2);
        break;
    case Scenario::slowWalkAway: {
        // Slow repetitions without a pause, then straight into walking.
        RepShape slow = shape;
        slow.duration = 3.5;
        slow.rest = 0.0;
        g.stand(2);
        reps(repsPerSet, slow).walk(4);
        break;
    }
    }
    return g;
}

// One announcement. Comparing the sample as well as the count makes a correct number announced one
// sample late a failure.
struct Call {
    int64_t count;
    int64_t atSample;
    bool operator==(const Call&) const = default;
};

// Copy of the detector's state right after a batch. The defaulted comparison goes member by
// member, so positions and confirmed repetitions must match in order as well as in content.
struct BatchState {
    int64_t displayCount = 0;
    std::vector<int64_t> positions;
    std::vector<IncrementalBatchDetector::ConfirmedRep> confirmed;
    std::set<int64_t> confirmedPositions;
    bool operator==(const BatchState&) const = default;
};

struct LiveRun {
    std::vector<Call> calls;
    std::vector<BatchState> batches;
    int64_t final = 0;
};

// Appends every sample the way the motion processor does, a batch every 25 samples.
LiveRun run(IncrementalBatchDetector& d, const std::vector<HeadMotionSample>& samples) {
    LiveRun out;
    // Set before the first append so that no announcement is missed. The sample number is read
    // from the detector at the moment of the call, which also places announcements made during the
    // closing flush.
    d.onRepDetected = [&](int64_t n) { out.calls.push_back({n, d.nSamples}); };
    for (const auto& s : samples) {
        append(d, s);
        // The gap is measured against the detector's own lastBatchSample, which this loop reads
        // but does not write. If the last batch was at sample 100, the next one runs at 125.
        if (d.nSamples - d.lastBatchSample >= 25) {
            d.runBatch();
            out.batches.push_back(
                {d.displayCount, d.prevPositions, d.confirmedRepData, d.confirmedPositions});
        }
    }
    // Samples after the last batch, fewer than 25, get no snapshot of their own; a difference
    // there can show only in the announcements or in this count.
    out.final = d.flush();
    return out;
}

// Every announcement, every batch's state and the final count alike.
void expectSameRun(const LiveRun& got, const LiveRun& want) {
    // These two checks don't stop the comparison, so a failure still goes on to report the first
    // batch that differs.
    EXPECT_EQ(got.calls, want.calls);
    EXPECT_EQ(got.final, want.final);
    // Must stop here on a mismatch, because the loop below indexes both lists by the length of the
    // first. The assertion leaves only this helper; the calling test goes on with its next
    // combination.
    ASSERT_EQ(got.batches.size(), want.batches.size());
    for (size_t k = 0; k < got.batches.size(); ++k) {
        ASSERT_EQ(got.batches[k], want.batches[k]) << "batch " << k;
    }
}

}  // namespace

// One exercise per test, so the two run side by side.
class LiveEarbudExactness : public ::testing::TestWithParam<bool> {};

TEST_P(LiveEarbudExactness, LiveCountingMatchesAFreshReplayAtEveryBatch) {
    const bool deadlift = GetParam();
    const std::string type = deadlift ? "deadlift" : "squat";
    const Scenario scenarios[] = {Scenario::plain, Scenario::walkBeforeAndAfter,
                                  Scenario::shakeMidSet, Scenario::slowWithPauses,
                                  Scenario::swayMidSet, Scenario::slowWalkAway};
    // No goal, then 8, 6 and 11: a goal equal to the generated repetitions, one passed before the
    // set ends, and one beyond them.
    const std::optional<int64_t> goals[] = {std::nullopt, repsPerSet, repsPerSet - 2,
                                            repsPerSet + 3};
    struct Device {
        std::optional<std::string> type;
        EarbudFit fit;
    };
    // The third device passes no type but uses the same fit as the first, so both get motion from
    // identical generator settings and differ only in what the detector is told.
    const Device devices[] = {{"pro", EarbudFit::inEar},
                              {"max", EarbudFit::overEar},
                              {std::nullopt, EarbudFit::inEar}};
    int64_t sets = 0;
    for (const Device& device : devices) {
        for (Scenario scenario : scenarios) {
            for (uint64_t seed : {21u, 22u}) {
                // Generated outside the goal loop, so the four goals are tried on the same
                // samples.
                const HeadMotionGenerator g = generatedSet(deadlift, device.fit, scenario, seed);
                for (const std::optional<int64_t>& goal : goals) {
                    SCOPED_TRACE(type + " " + device.type.value_or("unknown") + " scenario " +
                                 std::to_string(static_cast<int>(scenario)) + " seed " +
                                 std::to_string(seed) + " goal " +
                                 (goal ? std::to_string(*goal) : std::string("none")));
                    IncrementalBatchDetector live(type, device.type, goal);
                    IncrementalBatchDetector reference(type, device.type, goal);
                    // Has to be set before the run starts, so that the reference's first batch
                    // already goes through the replay. It is the only difference between the two
                    // detectors.
                    reference.setReplay(&IncrementalBatchDetector::replayThroughHybridDetector);
                    const LiveRun got = run(live, g.samples());
                    const LiveRun want = run(reference, g.samples());
                    expectSameRun(got, want);
                    ++sets;
                }
            }
        }
    }
    // 3 devices x 6 scenarios x 2 seeds x 4 goals = 144 for each exercise. This catches a loop
    // that silently loses combinations.
    EXPECT_EQ(sets, 144);
}

// The bool parameter is the deadlift flag, giving one test for false (squat) and one for true
// (deadlift).
INSTANTIATE_TEST_SUITE_P(Exercises, LiveEarbudExactness, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "deadlift" : "squat");
                         });

// Quick short pulls between full ones: cycles of about 0.7 to 0.8 s that the offline
// rebuild does not take, some of which the short-span rescue brings back at every batch.
TEST(LiveEarbudExactness, QuickPullsBetweenDeadliftsMatchAFreshReplayAtEveryBatch) {
    struct Pulls {
        double duration;
        double depth;
        std::optional<int64_t> goal;
    };
    // The third case sets a goal of 20, below the 24 pulls generated, so a goal can be reached
    // while pulls are still coming.
    for (const Pulls& p : {Pulls{0.8, 0.15, std::nullopt}, Pulls{0.7, 0.3, std::nullopt}, Pulls{0.8, 0.3, 20}}) {
        SCOPED_TRACE(std::to_string(p.duration) + " s, depth " + std::to_string(p.depth));
        HeadMotionGenerator g({.seed = 5, .fit = EarbudFit::inEar, .startPitch = 0.05});
        RepShape full = RepShape::deadlift();
        full.jitter = 0.1;
        full.rest = 0.2;
        // Copied after jitter is set, so quick pulls share it; only duration, depth and rest
        // differ, and travel stays that of a full pull.
        RepShape quick = full;
        quick.duration = p.duration;
        quick.depth = p.depth;
        quick.rest = 0.0;
        g.stand(2);
        // Six rounds of two full and two quick pulls: 24 in all, half of them quick.
        for (int k = 0; k < 6; ++k) g.deadlifts(2, full).deadlifts(2, quick);
        g.stand(2);
        IncrementalBatchDetector live("deadlift", std::string("pro"), p.goal);
        IncrementalBatchDetector reference("deadlift", std::string("pro"), p.goal);
        reference.setReplay(&IncrementalBatchDetector::replayThroughHybridDetector);
        expectSameRun(run(live, g.samples()), run(reference, g.samples()));
    }
}

namespace {

// Pulls with a double top: the pitch rises, dips by `dip` for `top` seconds and rises again
// before it falls, while the head travels up and down once. Neither top frames a repetition
// of its own; the double-peak merge joins them.
std::vector<HeadMotionSample> doubleTopPulls(int64_t pulls, double dip, double top) {
    std::vector<HeadMotionSample> out;
    const auto add = [&out](double pitch, double verticalAccel) {
        HeadMotionSample s;
        // Taken before the push, so the first sample is at time zero and sample k at k divided by
        // the rate.
        s.timestamp = static_cast<double>(out.size()) / HeadMotionGenerator::sampleRate;
        s.userAcceleration = {0.0, 0.0, verticalAccel};
        s.gravity = {0.0, 0.0, 1.0};
        s.pitch = pitch;
        out.push_back(s);
    };
    const double pi = std::acos(-1.0);
    const int rise = 30;
    const int flat = static_cast<int>(top * HeadMotionGenerator::sampleRate);
    const int n = 2 * rise + flat;
    for (int i = 0; i < 100; ++i) add(0.0, 0.0);
    for (int64_t r = 0; r < pulls; ++r) {
        for (int i = 0; i < n; ++i) {
            // The top, computed for each i and then overwritten during the rise and the fall. With
            // dip 0.06 the pitch leaves 0.3, reaches 0.24 halfway and returns to 0.3.
            double pitch = 0.3 - dip * std::sin(pi * (i - rise) / flat);
            // Half a cosine from 0 at i = 0 through 0.15 at i = 15 towards 0.3 at i = 30, where
            // the top takes over without a jump.
            if (i < rise) pitch = 0.15 * (1.0 - std::cos(pi * i / rise));
            // The mirror image, starting at 0.3 and ending near 0, so the still samples that
            // follow continue smoothly.
            if (i >= rise + flat) pitch = 0.15 * (1.0 + std::cos(pi * (i - rise - flat) / rise));
            // One whole sine period per pull: positive in the first half, negative in the second.
            // It sums to zero, so integrating it leaves no velocity over for the next pull.
            add(pitch, 0.4 * std::sin(2.0 * pi * i / n));
        }
        for (int i = 0; i < 30; ++i) add(0.0, 0.0);
    }
    for (int i = 0; i < 100; ++i) add(0.0, 0.0);
    return out;
}

}  // namespace

TEST(LiveEarbudExactness, DoubleTopPullsMatchAFreshReplayAtEveryBatch) {
    const std::vector<HeadMotionSample> samples = doubleTopPulls(12, 0.06, 0.6);
    for (const std::optional<int64_t>& goal : {std::optional<int64_t>(), std::optional<int64_t>(12)}) {
        IncrementalBatchDetector live("deadlift", std::string("pro"), goal);
        IncrementalBatchDetector reference("deadlift", std::string("pro"), goal);
        reference.setReplay(&IncrementalBatchDetector::replayThroughHybridDetector);
        const LiveRun want = run(reference, samples);
        expectSameRun(run(live, samples), want);
        // Two runs that both count nothing would also agree, so the reference has to find
        // something for the comparison to mean anything.
        EXPECT_GT(want.final, 0);
    }
}

namespace {

// A long set the way a forgotten stop or a long headless session makes one: runs of
// repetitions with a breather, a shake, a short walk or a sway between them, until `seconds`.
HeadMotionGenerator longSet(bool deadlift, double seconds, uint64_t seed) {
    HeadMotionGenerator g({.seed = seed, .fit = EarbudFit::inEar, .startPitch = 0.05});
    RepShape shape = deadlift ? RepShape::deadlift() : RepShape::squat();
    shape.jitter = 0.1;
    shape.rest = 0.4;
    auto reps = [&](int64_t n) -> HeadMotionGenerator& {
        return deadlift ? g.deadlifts(n, shape) : g.squats(n, shape);
    };
    // Measured from the samples produced so far, so jitter and the varied breaks are already
    // included.
    auto elapsed = [&] {
        return static_cast<double>(g.samples().size()) / HeadMotionGenerator::sampleRate;
    };
    g.stand(2);
    // New blocks start only while more than a minute remains: for 600 seconds, while less than 540
    // have been generated.
    for (int64_t block = 0; elapsed() < seconds - 60.0; ++block) {
        reps(16);
        switch (block % 4) {
        case 0: g.stand(3); break;
        case 1: g.shake(1.5).stand(1.5); break;
        case 2: g.walk(3).stand(1.5); break;
        default: g.sway(4).stand(1.5); break;
        }
    }
    // Fills the remaining time, keeping two seconds for the closing stand. With 50 seconds left
    // and 3 per repetition, 48 / 3 gives 16. A last block that ran long can make this zero or
    // negative, hence the guard.
    const auto last = static_cast<int64_t>((seconds - elapsed() - 2.0) / (shape.duration + shape.rest));
    if (last > 0) reps(last);
    g.stand(2);
    return g;
}

struct LongCase {
    bool deadlift;
    int64_t seconds;
    uint64_t seed;
};

const LongCase longCases[] = {{false, 600, 41}, {false, 600, 42}, {false, 1200, 41},
                              {true, 600, 41},  {true, 600, 42},  {true, 1200, 41}};

}  // namespace

// Long sets, one per test so they run side by side: odd seeds without a target, even ones with
// a target no set reaches.
class LongEarbudExactness : public ::testing::TestWithParam<LongCase> {};

TEST_P(LongEarbudExactness, LiveCountingMatchesAFreshReplayAtEveryBatch) {
    const LongCase& c = GetParam();
    const std::string type = c.deadlift ? "deadlift" : "squat";
    const HeadMotionGenerator g = longSet(c.deadlift, static_cast<double>(c.seconds), c.seed);
    // Seed 41 gives no goal and seed 42 gives 1000. The explicit optional gives both branches a
    // common type, which nullopt and a plain number lack.
    const std::optional<int64_t> goal =
        c.seed % 2 == 1 ? std::nullopt : std::optional<int64_t>(1000);
    IncrementalBatchDetector live(type, std::string("pro"), goal);
    IncrementalBatchDetector reference(type, std::string("pro"), goal);
    reference.setReplay(&IncrementalBatchDetector::replayThroughHybridDetector);
    const LiveRun got = run(live, g.samples());
    const LiveRun want = run(reference, g.samples());
    expectSameRun(got, want);
    EXPECT_GT(want.final, 0);
}

// Names look like squat_600s_seed41. They must stay unique, so two cases may not share exercise,
// length and seed.
INSTANTIATE_TEST_SUITE_P(Sets, LongEarbudExactness, ::testing::ValuesIn(longCases),
                         [](const ::testing::TestParamInfo<LongCase>& info) {
                             return std::string(info.param.deadlift ? "deadlift" : "squat") + "_" +
                                    std::to_string(info.param.seconds) + "s_seed" +
                                    std::to_string(info.param.seed);
                         });
