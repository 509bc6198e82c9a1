/*
 * Drives repeating timers on a virtual clock, so tick times can be compared exactly instead of
 * within a tolerance. A test schedules a timer, moves time through the fixture's environment, then
 * checks the recorded ticks, the next fire date or the pending count. Scheduled ticks run only
 * while the environment advances or drains; a direct fire runs at once.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/RepeatingTimer.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"

namespace orvex {
namespace {

class RepeatingTimerTest : public ::testing::Test {
protected:
    TestEnvironment env;
    // Must stay below env: members initialise in declaration order, and this one reads env's
    // clock.
    Date start = env.now();
    std::vector<double> ticks;  // seconds after start

    std::shared_ptr<RepeatingTimer> recordingTimer(double interval) {
        return RepeatingTimer::schedule(interval, [this](RepeatingTimer&) { ticks.push_back(Clock::now() - start); });
    }
};

TEST_F(RepeatingTimerTest, TicksAtExactMultiplesOfTheInterval) {
    auto timer = recordingTimer(1.0);
    EXPECT_TRUE(timer->isValid());
    EXPECT_EQ(timer->fireDate(), start + 1.0);
    env.advanceBy(3.5);
    EXPECT_EQ(ticks, (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(timer->fireDate(), start + 4.0);

    // Its grid begins at its own scheduling time, 3.5: it ticks at 3.75 and 4.0, so the next date
    // is 4.25.
    auto fast = RepeatingTimer::schedule(0.25, [&](RepeatingTimer&) {});
    env.advanceBy(0.5);
    EXPECT_EQ(ticks, (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
    EXPECT_EQ(fast->fireDate(), start + 3.5 + 0.75);
}

TEST_F(RepeatingTimerTest, FireRunsAtOnceAndKeepsTheSchedule) {
    auto timer = recordingTimer(1.0);
    env.advanceBy(0.5);
    timer->fire();
    EXPECT_EQ(ticks, (std::vector<double>{0.5}));
    // The clock goes from 0.5 to 2.0. Had fire() restarted the interval, the next tick would come
    // at 1.5.
    env.advanceBy(1.5);
    EXPECT_EQ(ticks, (std::vector<double>{0.5, 1.0, 2.0}));

    timer->invalidate();
    timer->fire();
    EXPECT_EQ(ticks.size(), 3u) << "an invalid timer does not fire";
}

TEST_F(RepeatingTimerTest, InvalidatingInsideItsOwnTickStopsIt) {
    int count = 0;
    auto timer = RepeatingTimer::schedule(1.0, [&](RepeatingTimer& self) {
        if (++count == 3) self.invalidate();
    });
    env.advanceBy(10.0);
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(env.scheduler().pendingCount(), 0u);
}

TEST_F(RepeatingTimerTest, InvalidateReleasesTheBlockAndTheMainQueueLetsGoOfTheTimer) {
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watchCapture = captured;
    auto timer = RepeatingTimer::schedule(1.0, [captured](RepeatingTimer&) { ++*captured; });
    // Leaves the block's copy as the sole owner, so watchCapture expires exactly when the block is
    // released.
    captured.reset();
    std::weak_ptr<RepeatingTimer> watchTimer = timer;
    timer.reset();
    env.advanceBy(2.0);
    ASSERT_FALSE(watchTimer.expired()) << "a valid timer is kept by the main queue";
    EXPECT_EQ(*watchCapture.lock(), 2);

    watchTimer.lock()->invalidate();
    EXPECT_TRUE(watchCapture.expired());
    env.runUntilIdle();
    EXPECT_TRUE(watchTimer.expired());
}

TEST_F(RepeatingTimerTest, NoCatchUpBurstAfterTheClockJumpsPastSeveralTicks) {
    auto timer = recordingTimer(1.0);
    env.advanceBy(1.0);
    // The ticks due at 2, 3, 4 and 5 collapse into one late tick at 5.5, and the next one returns
    // to the original grid at 6.0.
    env.scheduler().jumpBy(4.5);  // the main thread was busy until start + 5.5
    env.runUntilIdle();
    EXPECT_EQ(ticks, (std::vector<double>{1.0, 5.5}));
    EXPECT_EQ(timer->fireDate(), start + 6.0);
    env.advanceBy(1.0);
    EXPECT_EQ(ticks, (std::vector<double>{1.0, 5.5, 6.0}));
}

TEST_F(RepeatingTimerTest, NonPositiveIntervalsAreClampedToTheMinimum) {
    auto timer = RepeatingTimer::schedule(0.0, [](RepeatingTimer& self) { self.invalidate(); });
    EXPECT_DOUBLE_EQ(timer->timeInterval(), RepeatingTimer::minimumInterval);
    env.advanceBy(1.0);
    EXPECT_FALSE(timer->isValid());
}

struct Countdown : std::enable_shared_from_this<Countdown> {
    int remaining = 3;
    std::shared_ptr<RepeatingTimer> timer;
    void start() {
        // weak_from_this() is empty until a shared_ptr owns the object, so this cannot move into
        // the constructor. Holding the owner weakly also avoids a cycle, since the countdown owns
        // the timer.
        timer = RepeatingTimer::schedule(1.0, weakly(weak_from_this(), [](Countdown& self, RepeatingTimer& t) {
                                             if (--self.remaining < 1) t.invalidate();
                                         }));
    }
};

TEST_F(RepeatingTimerTest, AWeaklyHeldOwnerEndsItsCountdown) {
    auto countdown = std::make_shared<Countdown>();
    countdown->start();
    // Three ticks take remaining from 3 to 0; the two further seconds would bring it to -2 if the
    // timer went on.
    env.advanceBy(5.0);
    EXPECT_EQ(countdown->remaining, 0);
    EXPECT_FALSE(countdown->timer->isValid());
}

}  // namespace
}  // namespace orvex
