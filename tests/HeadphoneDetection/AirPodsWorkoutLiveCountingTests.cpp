// A whole AirPods workout on virtual time, counted from generated head motion: the earbuds
// stream 50 samples a second, the engine's own motion processor counts them live, and each
// set ends when its live count reaches the target.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Engine/EngineTestSupport.hpp"
#include "HeadMotionDevice.hpp"
#include "Simulation/HeadMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::enginetest;
using namespace orvex::synth;

namespace {

class AirPodsWorkoutTest : public EngineTest {};

}  // namespace

TEST_F(AirPodsWorkoutTest, GeneratedSetsAreCountedIntoTheResult) {
    struct Case {
        const char* name;
        WorkoutType type;
        int64_t sets;
        int64_t reps;
    };
    const Case cases[] = {{"squats", WorkoutType::squat, 3, 6}, {"deadlifts", WorkoutType::deadlift, 2, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connectAirPods();
        const bool deadlift = c.type == WorkoutType::deadlift;
        // Each set: the target repetitions, then standing; a set that has reached its target
        // ends there, and the samples after it are only standing still.
        HeadMotionGenerator gen({.seed = deadlift ? 61u : 62u, .startPitch = 0.05});
        RepShape shape = deadlift ? RepShape::deadlift() : RepShape::squat();
        shape.jitter = 0.1;
        gen.stand(2);
        if (deadlift) gen.nod(1).stand(1).deadlifts(c.reps, shape);
        else gen.squats(c.reps, shape);
        gen.stand(1).nod(1, deadlift ? 0.15 : -0.15).stand(30);
        HeadMotionGenerator still({.seed = 63, .startPitch = 0.05});
        still.stand(1);

        auto engine = makeEngine(makeConfig(DeviceType::airpods, c.sets, c.reps, 10, 3, true, c.type));
        engine->startWorkout();
        env.runUntilIdle();

        // The earbuds stream all the time; each new active set replays the set from its start.
        size_t next = 0;
        bool wasActive = false;
        int64_t ticks = 0;
        while (delegate->results.empty() && ticks < 50 * 600) {
            const bool active = engine->session().state.is<WorkoutState::Active>();
            if (active && !wasActive) next = 0;
            wasActive = active;
            const HeadMotionSample& s =
                active && next < gen.samples().size() ? gen.samples()[next++] : still.samples()[0];
            SimulatedHeadphones::shared()->feed(deviceMotionOf(s));
            env.advanceBy(0.02);
            ++ticks;
        }
        env.runUntilIdle();

        ASSERT_EQ(delegate->results.size(), 1u);
        const WorkoutResult& result = delegate->results[0];
        EXPECT_EQ(result.status, WorkoutStatus::completed());
        EXPECT_EQ(result.totalRepsCompleted, c.sets * c.reps);
        ASSERT_EQ(static_cast<int64_t>(result.sets.size()), c.sets);
        for (const auto& set : result.sets) EXPECT_EQ(set.repsCompleted, c.reps) << "set " << set.setNumber;
        EXPECT_EQ(result.completionPercentage, 1.0);
        EXPECT_EQ(delegate->count("rep " + std::to_string(c.reps) + " set " + std::to_string(c.sets)), 1);

        engine.reset();
        delegate->results.clear();
        delegate->log.clear();
        env.runUntilIdle();
    }
}
