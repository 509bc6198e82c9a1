// The demo's generated head motion, counted by a real engine on virtual time: every set reaches
// its target from the motion alone, and a track too short for its target ends its set early so
// the workout still completes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Engine/EngineTestSupport.hpp"
// The example host is a program, not a library: its feeder is compiled into this test.
#include "examples/GeneratedHeadMotion.hpp"

using namespace orvex;
using namespace orvex::enginetest;

namespace {

class GeneratedHeadMotionTest : public EngineTest {
protected:
    struct Run {
        std::vector<WorkoutResult> results;
        std::vector<demo::GeneratedHeadMotion::SetTrack> tracks;
        std::vector<RecordingDelegate::Entry> log;
    };

    Run run(WorkoutType type, int64_t sets, int64_t reps, int64_t extraReps) {
        connectAirPods();
        std::FILE* out = std::tmpfile();
        auto engine = makeEngine(makeConfig(DeviceType::airpods, sets, reps, 5, 3, true, type));
        auto motion = demo::GeneratedHeadMotion::create(engine, type, 1, out, extraReps);
        motion->start();
        engine->startWorkout();
        for (int i = 0; delegate->results.empty() && i < 2 * 600; ++i) env.advanceBy(0.5);
        env.advanceBy(15.0);
        motion->stop();
        Run r{delegate->results, motion->sets(), delegate->log};
        engine.reset();
        delegate->results.clear();
        delegate->log.clear();
        env.runUntilIdle();
        if (out) std::fclose(out);
        return r;
    }
};

}  // namespace

TEST_F(GeneratedHeadMotionTest, EverySetIsCountedToItsTargetFromTheMotion) {
    struct Case {
        const char* name;
        WorkoutType type;
        int64_t sets, reps;
    };
    for (const Case& c : {Case{"squats", WorkoutType::squat, 2, 6}, Case{"deadlifts", WorkoutType::deadlift, 2, 5}}) {
        SCOPED_TRACE(c.name);
        const Run r = run(c.type, c.sets, c.reps, demo::GeneratedHeadMotion::defaultExtraReps);
        ASSERT_EQ(r.results.size(), 1u);
        EXPECT_EQ(r.results[0].status, WorkoutStatus::completed());
        EXPECT_EQ(r.results[0].totalRepsCompleted, c.sets * c.reps);
        ASSERT_EQ(static_cast<int64_t>(r.tracks.size()), c.sets);
        for (const auto& t : r.tracks) {
            SCOPED_TRACE("set " + std::to_string(t.setNumber));
            EXPECT_EQ(t.generated, c.reps + demo::GeneratedHeadMotion::defaultExtraReps);
            EXPECT_FALSE(t.endedEarly);
            // Nothing is counted before the head reached its bottom; the set ends soon after.
            EXPECT_GE(t.performed, c.reps);
            EXPECT_LE(t.performed, c.reps + 1);
        }
    }
}

TEST_F(GeneratedHeadMotionTest, ATrackThatRunsOutEndsItsSetEarly) {
    const Run r = run(WorkoutType::squat, 2, 6, -2);
    ASSERT_EQ(r.results.size(), 1u);
    ASSERT_EQ(r.results[0].sets.size(), 2u);
    for (const auto& set : r.results[0].sets) EXPECT_EQ(set.repsCompleted, 4) << "set " << set.setNumber;
    ASSERT_EQ(r.tracks.size(), 2u);
    for (const auto& t : r.tracks) {
        EXPECT_TRUE(t.endedEarly);
        EXPECT_EQ(t.generated, 4);
        EXPECT_EQ(t.performed, 4);
    }
}

TEST_F(GeneratedHeadMotionTest, TheSameSeedRepeatsTheWorkoutExactly) {
    const Run first = run(WorkoutType::squat, 2, 5, demo::GeneratedHeadMotion::defaultExtraReps);
    const Run second = run(WorkoutType::squat, 2, 5, demo::GeneratedHeadMotion::defaultExtraReps);
    ASSERT_EQ(first.log.size(), second.log.size());
    ASSERT_FALSE(first.log.empty());
    // The second run starts later on the same clock.
    const double offset = second.log[0].at - first.log[0].at;
    for (size_t i = 0; i < first.log.size(); ++i) {
        EXPECT_EQ(first.log[i].text, second.log[i].text) << i;
        EXPECT_NEAR(first.log[i].at + offset, second.log[i].at, 1e-9) << i;
    }
}
