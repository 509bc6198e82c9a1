// Generated earbud sets counted the way the phone counts them: every sample appended to the
// live counter with a recount every 25 samples, then the end-of-set flush. In every row the
// count shown when the last sample has arrived, the flushed count and the announcements all
// equal the repetitions performed.
//
// Rows: squats and deadlifts; 3 to 49 repetitions; rhythms of 2.5 to 4 s, either paced (the
// generator's repetition, then a pause to the rhythm) or continuous (each repetition takes the
// whole rhythm); sets that start from standing and end standing still for 1 s or 10 s or by
// walking away; every earbud kind; no target and the performed count as target; a few seeds.
// The example host's own sets, glances before and after a set, and plain walking are tables
// of their own.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexCore/HeadphoneDetection/IncrementalBatchDetector.hpp"
#include "examples/GeneratedHeadMotion.hpp"
#include "Simulation/HeadMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::synth;

namespace {

enum class Tempo { paced, continuous };
enum class Ending { still1s, still10s, walkAway };

const char* nameOf(Tempo t) { return t == Tempo::paced ? "paced" : "continuous"; }
const char* nameOf(Ending e) {
    switch (e) {
        case Ending::still1s: return "still 1 s";
        case Ending::still10s: return "still 10 s";
        case Ending::walkAway: return "walking away";
    }
    return "?";
}

struct Earbuds {
    const char* name;
    std::optional<std::string> model;
    EarbudFit fit;
};

const Earbuds kEarbuds[] = {{"pro", "pro", EarbudFit::inEar},
                            {"max", "max", EarbudFit::overEar},
                            {"unknown in-ear", std::nullopt, EarbudFit::inEar},
                            {"unknown over-ear", std::nullopt, EarbudFit::overEar}};

struct Counted {
    int64_t liveAtEnd = 0;  // shown once the last sample has arrived, before the flush
    int64_t final = 0;
    int64_t shownAfterFlush = 0;
    std::vector<int64_t> announced;
};

// Appends every sample as the motion processor does, a recount every 25, then flushes.
Counted countLive(const HeadMotionGenerator& gen, bool deadlift, const Earbuds& earbuds,
                  std::optional<int64_t> target) {
    IncrementalBatchDetector d(deadlift ? "deadlift" : "squat", earbuds.model, target);
    Counted out;
    d.onRepDetected = [&](int64_t n) { out.announced.push_back(n); };
    for (const HeadMotionSample& s : gen.samples()) {
        d.appendSample({s.userAcceleration.x, s.userAcceleration.y, s.userAcceleration.z},
                       {s.rotationRate.x, s.rotationRate.y, s.rotationRate.z},
                       {s.gravity.x, s.gravity.y, s.gravity.z}, s.pitch);
        if (d.nSamples - d.lastBatchSample >= 25) d.runBatch();
    }
    out.liveAtEnd = d.displayCount;
    out.final = d.flush();
    out.shownAfterFlush = d.displayCount;
    return out;
}

std::vector<int64_t> oneTo(int64_t n) {
    std::vector<int64_t> v;
    for (int64_t k = 1; k <= n; ++k) v.push_back(k);
    return v;
}

// Checks one set with no target and with its performed count as target.
void expectCountedExactly(const HeadMotionGenerator& gen, bool deadlift, const Earbuds& earbuds,
                          int64_t performed, std::optional<int64_t> target) {
    for (const std::optional<int64_t>& goal : {std::optional<int64_t>{}, target}) {
        SCOPED_TRACE(goal ? "target " + std::to_string(*goal) : std::string("no target"));
        const Counted c = countLive(gen, deadlift, earbuds, goal);
        EXPECT_EQ(c.liveAtEnd, performed);
        EXPECT_EQ(c.final, performed);
        EXPECT_EQ(c.shownAfterFlush, performed);
        EXPECT_EQ(c.announced, oneTo(performed));
    }
}

class QuietMotionLog : public ::testing::Test {
protected:
    void SetUp() override { OrvexLogger::setLogLevel(OrvexLogLevel::minimal); }
    void TearDown() override { OrvexLogger::setLogLevel(OrvexLogLevel::standard); }
};

// ---- Generated sets ---------------------------------------------------------------------------

struct SetRow {
    bool deadlift;
    int64_t reps;
    double rhythm;  // seconds per repetition
    int64_t half;   // which half of the other dimensions' combinations the row takes
};

std::string rowName(const SetRow& r) {
    const int tenths = static_cast<int>(r.rhythm * 10 + 0.5);
    return std::string(r.deadlift ? "deadlift" : "squat") + "_" + std::to_string(r.reps) + "reps_" +
           std::to_string(tenths / 10) + "_" + std::to_string(tenths % 10) + "s";
}

HeadMotionGenerator generatedSet(const SetRow& row, Tempo tempo, Ending ending, EarbudFit fit, uint64_t seed) {
    HeadMotionGenerator gen({.seed = seed, .fit = fit, .startPitch = 0.05});
    RepShape shape = row.deadlift ? RepShape::deadlift() : RepShape::squat();
    shape.jitter = 0.1;
    if (tempo == Tempo::paced) {
        shape.rest = row.rhythm - shape.duration;
    } else {
        shape.duration = row.rhythm;
    }
    gen.stand(2);
    if (row.deadlift) {
        gen.deadlifts(row.reps, shape);
    } else {
        gen.squats(row.reps, shape);
    }
    switch (ending) {
        case Ending::still1s: gen.stand(1); break;
        case Ending::still10s: gen.stand(10); break;
        case Ending::walkAway: gen.walk(6); break;
    }
    return gen;
}

class EarbudCountTable : public QuietMotionLog, public ::testing::WithParamInterface<SetRow> {};

TEST_P(EarbudCountTable, LiveAndFinalCountsAreTheRepetitionsPerformed) {
    const SetRow& row = GetParam();
    // Half of the tempo, ending and earbud combinations in each row, the other half in the
    // neighbouring rhythms'; three seeds in turn, so that each meets every tempo, ending and
    // earbud kind.
    int64_t variant = 0;
    for (int64_t tempoIndex = 0; tempoIndex < 2; ++tempoIndex) {
        for (int64_t endingIndex = 0; endingIndex < 3; ++endingIndex) {
            for (int64_t earbudIndex = 0; earbudIndex < 4; ++earbudIndex) {
                if ((tempoIndex + endingIndex + earbudIndex + row.half) % 2 != 0) continue;
                const Tempo tempo = tempoIndex == 0 ? Tempo::paced : Tempo::continuous;
                const auto ending = static_cast<Ending>(endingIndex);
                const Earbuds& earbuds = kEarbuds[earbudIndex];
                const auto seed = static_cast<uint64_t>(1 + (variant + row.reps) % 3);
                ++variant;
                SCOPED_TRACE(std::string(nameOf(tempo)) + ", " + nameOf(ending) + ", " + earbuds.name + ", seed " +
                             std::to_string(seed));
                const HeadMotionGenerator gen = generatedSet(row, tempo, ending, earbuds.fit, seed);
                ASSERT_EQ(static_cast<int64_t>(gen.reps().size()), row.reps);
                expectCountedExactly(gen, row.deadlift, earbuds, row.reps, row.reps);
            }
        }
    }
}

std::vector<SetRow> setRows() {
    std::vector<SetRow> rows;
    const int64_t repetitions[] = {3, 5, 10, 18, 49};
    const double rhythms[] = {2.5, 2.9, 3.0, 3.5, 4.0};
    for (bool deadlift : {false, true}) {
        for (int64_t r = 0; r < 5; ++r) {
            for (int64_t k = 0; k < 5; ++k) rows.push_back({deadlift, repetitions[r], rhythms[k], (r + k) % 2});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Generated, EarbudCountTable, ::testing::ValuesIn(setRows()),
                         [](const ::testing::TestParamInfo<SetRow>& info) { return rowName(info.param); });

// ---- The example host's sets ------------------------------------------------------------------

struct HostRow {
    bool deadlift;
    int64_t reps;
};

class EarbudCountTableHostMotion : public QuietMotionLog, public ::testing::WithParamInterface<HostRow> {};

// The host's head stands, bends to the bar before a deadlift set, and glances after the set.
TEST_P(EarbudCountTableHostMotion, LiveAndFinalCountsAreTheRepetitionsPerformed) {
    const HostRow& row = GetParam();
    const WorkoutType type = row.deadlift ? WorkoutType::deadlift : WorkoutType::squat;
    for (uint64_t seed : {1u, 2u, 3u}) {
        for (int64_t setNumber : {1, 2}) {
            const HeadMotionGenerator gen = demo::GeneratedHeadMotion::setTrack(type, seed, setNumber, row.reps);
            ASSERT_EQ(static_cast<int64_t>(gen.reps().size()), row.reps);
            for (const Earbuds& earbuds : kEarbuds) {
                // The host's earbuds are in-ear; the other kinds see the same head motion.
                SCOPED_TRACE("seed " + std::to_string(seed) + ", set " + std::to_string(setNumber) + ", " +
                             earbuds.name);
                expectCountedExactly(gen, row.deadlift, earbuds, row.reps, row.reps);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Generated, EarbudCountTableHostMotion,
                         ::testing::Values(HostRow{false, 3}, HostRow{false, 5}, HostRow{false, 10},
                                           HostRow{false, 18}, HostRow{false, 49}, HostRow{true, 3},
                                           HostRow{true, 5}, HostRow{true, 10}, HostRow{true, 18},
                                           HostRow{true, 49}),
                         [](const ::testing::TestParamInfo<HostRow>& info) {
                             return std::string(info.param.deadlift ? "deadlift" : "squat") + "_" +
                                    std::to_string(info.param.reps) + "reps";
                         });

// ---- Glances before and after a set ------------------------------------------------------------

class EarbudCountTableGlances : public QuietMotionLog, public ::testing::WithParamInterface<bool> {};

// A look down at the phone or up, before the set starts or after it ends: a pitch swing without
// the vertical travel of a repetition.
TEST_P(EarbudCountTableGlances, AreNoRepetitions) {
    const bool deadlift = GetParam();
    for (bool after : {false, true}) {
        for (double glance : {0.15, -0.15}) {  // a dip (looking down), a rise (looking up)
            for (int64_t reps : {3, 5, 10}) {
                for (uint64_t seed : {1u, 2u}) {
                    for (const Earbuds& earbuds : kEarbuds) {
                        SCOPED_TRACE(std::string(glance > 0 ? "down " : "up ") + (after ? "after, " : "before, ") +
                                     std::to_string(reps) + " reps, seed " + std::to_string(seed) + ", " +
                                     earbuds.name);
                        HeadMotionGenerator gen({.seed = seed, .fit = earbuds.fit, .startPitch = 0.05});
                        RepShape shape = deadlift ? RepShape::deadlift() : RepShape::squat();
                        shape.jitter = 0.1;
                        gen.stand(2);
                        if (!after) gen.nod(1, glance).stand(1);
                        if (deadlift) {
                            gen.deadlifts(reps, shape);
                        } else {
                            gen.squats(reps, shape);
                        }
                        gen.stand(1);
                        if (after) gen.nod(1, glance).stand(2);
                        expectCountedExactly(gen, deadlift, earbuds, reps, reps);
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Generated, EarbudCountTableGlances, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "deadlift" : "squat");
                         });

// ---- Walking ----------------------------------------------------------------------------------

class EarbudCountTableWalking : public QuietMotionLog, public ::testing::WithParamInterface<bool> {};

TEST_P(EarbudCountTableWalking, CountsNothing) {
    const bool deadlift = GetParam();
    for (uint64_t seed : {1u, 2u, 3u}) {
        for (const Earbuds& earbuds : kEarbuds) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + earbuds.name);
            HeadMotionGenerator gen({.seed = seed, .fit = earbuds.fit, .startPitch = 0.05});
            gen.stand(2).walk(40).stand(1);
            expectCountedExactly(gen, deadlift, earbuds, 0, 10);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Generated, EarbudCountTableWalking, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "deadlift" : "squat");
                         });

}  // namespace
