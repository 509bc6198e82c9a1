// Generated wrist squat and deadlift sets across set lengths, rhythms, endings and goals: the
// count at the end of the set, the live count the watch shows then and the count it writes into
// the set's file are all the repetitions performed.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"
#include "OrvexCore/WristDetection/WatchRepDetectorFactory.hpp"
#include "Simulation/WristMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::testing;

namespace {

enum class Ending { stillShort, stillLong, armsDown, walkAway };

constexpr std::array endings{Ending::stillShort, Ending::stillLong, Ending::armsDown, Ending::walkAway};
constexpr std::array rhythms{2.5, 2.9, 3.0, 3.5, 4.0};
constexpr std::array<int64_t, 5> lengths{3, 5, 10, 18, 49};
constexpr std::array<uint64_t, 3> seeds{1, 2, 3};

const char* name(Ending e) {
    switch (e) {
        case Ending::stillShort: return "still 1 s";
        case Ending::stillLong: return "still 10 s";
        case Ending::armsDown: return "arms let down";
        case Ending::walkAway: return "walking away";
    }
    return "";
}

struct Exercise {
    WristExercise exercise;
    const char* type;
};
constexpr std::array exercises{Exercise{WristExercise::squat, "squat"},
                               Exercise{WristExercise::deadlift, "deadlift"}};

WristMotionGenerator generatedSet(const Exercise& e, int64_t reps, double rhythm, Ending ending,
                                  uint64_t seed) {
    WristMotionGenerator::Options options = WristMotionGenerator::realistic(seed);
    options.startPosture = postureOf(e.exercise);
    WristMotionGenerator g(options);
    g.hold(2.0).reps(e.exercise, reps, {.period = rhythm, .jitter = 0.05});
    switch (ending) {
        case Ending::stillShort: g.hold(1.0); break;
        case Ending::stillLong: g.hold(10.0); break;
        case Ending::armsDown: g.hold(1.0).hold(WristPosture::armsDown, 3.0); break;
        case Ending::walkAway: g.hold(1.0).walk(6.0).hold(2.0); break;
    }
    return g;
}

struct Counts {
    int64_t final = 0;         // the end-of-set analysis
    int64_t liveBefore = 0;    // shown live when the set ends
    int64_t flushed = 0;       // the live detector's flush: what the set file records
    int64_t liveAfter = 0;     // shown once the set has ended
};

Counts count(const Exercise& e, const RepGoal& goal, const WristMotionGenerator& g) {
    Counts out;
    AppleWatchDetector d(std::string(e.type), std::nullopt, goal);
    for (const auto& s : g.samples()) d.processSample(s);
    out.final = d.flush(true);
    auto live = WatchRepDetectorFactory::make(std::string(e.type), goal);
    feed(*live, g.samples());
    out.liveBefore = live->displayCount();
    out.flushed = live->flush();
    out.liveAfter = live->displayCount();
    return out;
}

// One exercise and set length per test, so ctest runs them side by side. Each runs every
// rhythm with every ending (the seed turning with both) under every goal.
class SquatDeadliftCountTable : public ::testing::TestWithParam<std::pair<size_t, size_t>> {};

TEST_P(SquatDeadliftCountTable, CountsTheRepetitionsPerformed) {
    const Exercise& e = exercises[GetParam().first];
    const int64_t reps = lengths[GetParam().second];
    const std::pair<const char*, RepGoal> goals[] = {
        {"none", RepGoal::none()},
        {"fixed", RepGoal::fixed(reps)},
        {"range", RepGoal::range(std::max<int64_t>(reps - 1, 1), reps + 1)}};
    int64_t rows = 0;
    for (size_t r = 0; r < rhythms.size(); ++r) {
        for (size_t k = 0; k < endings.size(); ++k) {
            const uint64_t seed = seeds[(r + k + GetParam().second) % seeds.size()];
            const WristMotionGenerator g = generatedSet(e, reps, rhythms[r], endings[k], seed);
            ASSERT_EQ(g.completeRepCount(), reps);
            for (const auto& [goalName, goal] : goals) {
                SCOPED_TRACE(std::string(e.type) + " " + std::to_string(reps) + " reps, " +
                             std::to_string(rhythms[r]) + " s, " + name(endings[k]) + ", seed " +
                             std::to_string(seed) + ", goal " + goalName);
                const Counts c = count(e, goal, g);
                EXPECT_EQ(c.final, reps);
                EXPECT_EQ(c.flushed, reps);
                EXPECT_EQ(c.liveAfter, reps);
                EXPECT_LE(c.liveBefore, reps);  // never shown more than was lifted
                // Standing still after the last repetition ends a set with a fixed target by
                // itself.
                if (goal.isFixed() && endings[k] == Ending::stillLong) {
                    EXPECT_EQ(c.liveBefore, reps);
                }
                ++rows;
            }
        }
    }
    EXPECT_EQ(rows, 60);
}

std::vector<std::pair<size_t, size_t>> tableCases() {
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t e = 0; e < exercises.size(); ++e) {
        for (size_t n = 0; n < lengths.size(); ++n) out.emplace_back(e, n);
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Sets, SquatDeadliftCountTable, ::testing::ValuesIn(tableCases()),
                         [](const ::testing::TestParamInfo<std::pair<size_t, size_t>>& info) {
                             return std::string(exercises[info.param.first].type) + "_" +
                                    std::to_string(lengths[info.param.second]) + "_reps";
                         });

// Deadlift sets in which a pull or two lift a little less or dip a little less deeply than the
// candidate test asks, while the first pull's trough lies somewhere in the still set-up: the
// swings still keep the set's beat, and every pull counts (at 4.0 s with seed 15 all pulls but
// the first fall short).
TEST(SquatDeadliftCountTable, PullsJustShortOfTheCandidateTestCountAtTheSetsBeat) {
    struct Row {
        int64_t reps;
        double rhythm;
        uint64_t seed;
    };
    const Row rows[] = {{3, 2.9, 2},  {5, 2.9, 2},   {3, 3.5, 6},  {3, 3.5, 7},  {3, 3.5, 10},
                        {3, 4.0, 8},  {5, 3.5, 4},   {5, 3.5, 11}, {5, 4.0, 16}, {10, 3.5, 10},
                        {10, 4.0, 7}, {10, 4.0, 20}, {10, 4.0, 15}};
    const Exercise& deadlift = exercises[1];
    for (const Row& row : rows) {
        const WristMotionGenerator g =
            generatedSet(deadlift, row.reps, row.rhythm, Ending::stillShort, row.seed);
        for (const RepGoal& goal : {RepGoal::none(), RepGoal::fixed(row.reps)}) {
            SCOPED_TRACE(std::to_string(row.reps) + " pulls, " + std::to_string(row.rhythm) +
                         " s, seed " + std::to_string(row.seed));
            const Counts c = count(deadlift, goal, g);
            EXPECT_EQ(c.final, row.reps);
            EXPECT_EQ(c.flushed, row.reps);
            EXPECT_EQ(c.liveAfter, row.reps);
        }
    }
}

// 18 pulls in which the last one's lockout leans a few degrees away from the one before, more
// than most pulls do, while the wrist's pitch changes no more than in an ordinary pull: it is
// the last pull, not the bar put down.
TEST(SquatDeadliftCountTable, ALastPullLeaningLikeAnyOtherCounts) {
    const Exercise& deadlift = exercises[1];
    const WristMotionGenerator g = generatedSet(deadlift, 18, 2.9, Ending::stillShort, 4);
    for (const RepGoal& goal : {RepGoal::none(), RepGoal::fixed(18)}) {
        const Counts c = count(deadlift, goal, g);
        EXPECT_EQ(c.final, 18);
        EXPECT_EQ(c.flushed, 18);
        EXPECT_EQ(c.liveAfter, 18);
    }
}

// The example host's watch sets: the wrist comes from hanging down into the exercise's
// posture, lifts at the kit's own pace with a half-second breath after each repetition, and
// holds still for a second before the host stops the set. These are the sets of the headless
// demo (its seeds, goals and lengths).
TEST(SquatDeadliftCountTable, TheExampleHostsSetsCountTheRepetitionsPerformed) {
    struct HostSet {
        const Exercise& exercise;
        double interval;
        RepGoal goal;
        int64_t reps;
        uint64_t seed;
    };
    const Exercise& squat = exercises[0];
    const Exercise& deadlift = exercises[1];
    const HostSet sets[] = {
        {deadlift, 4.0, RepGoal::fixed(10), 10, 101},  {deadlift, 4.0, RepGoal::range(48, 50), 49, 102},
        {deadlift, 4.0, RepGoal::range(48, 50), 49, 105}, {deadlift, 4.0, RepGoal::range(48, 50), 49, 108},
        {squat, 2.5, RepGoal::fixed(10), 10, 101},     {squat, 2.5, RepGoal::open(), 25, 103},
        {squat, 2.5, RepGoal::open(), 25, 106},        {squat, 2.5, RepGoal::open(), 25, 109},
    };
    for (const HostSet& h : sets) {
        SCOPED_TRACE(std::string(h.exercise.type) + " " + std::to_string(h.reps) + " reps, seed " +
                     std::to_string(h.seed));
        WristMotionGenerator g(WristMotionGenerator::realistic(h.seed));
        g.hold(postureOf(h.exercise.exercise), 1.0);
        g.reps(h.exercise.exercise, h.reps, {.period = h.interval, .pause = 0.5});
        g.hold(1.0);
        const Counts c = count(h.exercise, h.goal, g);
        EXPECT_EQ(c.final, h.reps);
        EXPECT_EQ(c.flushed, h.reps);
        EXPECT_EQ(c.liveAfter, h.reps);
        EXPECT_LE(c.liveBefore, h.reps);
    }
}

// The example host's deadlifts with other seeds: pulls that fall just short of the candidate
// test's limits still keep the host's beat.
TEST(SquatDeadliftCountTable, TheExampleHostsDeadliftsCountEveryPullWhateverTheSeed) {
    const Exercise& deadlift = exercises[1];
    for (uint64_t seed : {100, 106, 114, 122}) {
        for (int64_t reps : {5, 10}) {
            SCOPED_TRACE(std::to_string(reps) + " pulls, seed " + std::to_string(seed));
            WristMotionGenerator g(WristMotionGenerator::realistic(seed));
            g.hold(WristPosture::deadlift, 1.0);
            g.reps(WristExercise::deadlift, reps, {.period = 4.0, .pause = 0.5});
            g.hold(1.0);
            const Counts c = count(deadlift, RepGoal::fixed(reps), g);
            EXPECT_EQ(c.final, reps);
            EXPECT_EQ(c.flushed, reps);
            EXPECT_EQ(c.liveAfter, reps);
        }
    }
}

// Walking alone, with the arm swinging or still, is no repetition for either counter.
TEST(SquatDeadliftCountTable, GeneratedWalkingCountsNothing) {
    for (const Exercise& e : exercises) {
        for (uint64_t seed : seeds) {
            for (double stepsPerSecond : {1.4, 1.8, 2.4}) {
                WristMotionGenerator g(WristMotionGenerator::realistic(seed));
                g.hold(1.0).walk(20.0, stepsPerSecond).hold(1.0);
                for (const RepGoal& goal : {RepGoal::none(), RepGoal::fixed(10), RepGoal::range(8, 12)}) {
                    SCOPED_TRACE(std::string(e.type) + " seed " + std::to_string(seed) + " " +
                                 std::to_string(stepsPerSecond) + " steps/s");
                    const Counts c = count(e, goal, g);
                    EXPECT_EQ(c.final, 0);
                    EXPECT_EQ(c.flushed, 0);
                    EXPECT_EQ(c.liveAfter, 0);
                }
            }
        }
    }
}

}  // namespace
