/*
 * Checks the main queue, delayed tasks and the clock on virtual time, so no test waits for real.
 * Posted work is held by the scheduler until the test pumps it: runUntilIdle runs what is due now,
 * and advanceBy also moves the clock forward through later due times. Tests therefore post first,
 * pump next, and then compare the log with the expected order. Handles returned by delayed posts
 * can cancel the work as long as it has not run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"

namespace orvex {
namespace {

// GoogleTest builds a new fixture for each test, so the clock, the queue and the log start afresh.
class MainQueueTest : public ::testing::Test {
protected:
    TestEnvironment env;
    std::vector<std::string> log;
};

// Nested posts go to the end of the queue and do not run inside the post call: "a-end" precedes
// "b", and "c" and "d" come after it. The count of 4 is the two outer posts plus the two nested
// ones.
TEST_F(MainQueueTest, RunsInPostingOrderIncludingPostsFromRunningWork) {
    MainQueue::post([&] {
        log.push_back("a");
        MainQueue::post([&] { log.push_back("c"); });
        MainQueue::post([&] { log.push_back("d"); });
        log.push_back("a-end");
    });
    MainQueue::post([&] { log.push_back("b"); });
    EXPECT_TRUE(log.empty()) << "nothing runs until the scheduler is pumped";

    EXPECT_EQ(env.runUntilIdle(), 4u);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "a-end", "b", "c", "d"}));
    EXPECT_EQ(env.now(), VirtualScheduler::defaultStartDate) << "runUntilIdle leaves the clock alone";
}

TEST_F(MainQueueTest, StartsAtTheFixedDateAndClockFollowsTheScheduler) {
    EXPECT_DOUBLE_EQ(VirtualScheduler::defaultStartDate.timeIntervalSince1970(), 1767225600.0);
    EXPECT_EQ(Clock::now(), VirtualScheduler::defaultStartDate);
    env.advanceBy(2.5);
    EXPECT_EQ(Clock::now(), VirtualScheduler::defaultStartDate + 2.5);
}

TEST_F(MainQueueTest, DelayedWorkRunsAtItsDueTimeInDueThenPostingOrder) {
    const Date start = env.now();
    std::vector<double> at;
    auto record = [&](std::string name) {
        // The name is copied because the parameter is gone once record returns; the rest is
        // captured by reference and outlives the pumping.
        return [&, name] {
            log.push_back(name);
            at.push_back(Clock::now() - start);
        };
    };
    MainQueue::postAfter(2.0, record("two"));
    MainQueue::postAfter(1.0, record("one-a"));
    MainQueue::postAfter(1.0, record("one-b"));
    MainQueue::post(record("now"));

    env.advanceBy(0.999);
    EXPECT_EQ(log, (std::vector<std::string>{"now"}));
    env.advanceBy(5.0);
    EXPECT_EQ(log, (std::vector<std::string>{"now", "one-a", "one-b", "two"}));
    // The clock stops at each due time on its way to 5.999, so work due at 1.0 reads 1.0 and not
    // the time at which the advance ends.
    EXPECT_EQ(at, (std::vector<double>{0.0, 1.0, 1.0, 2.0}));
    EXPECT_EQ(env.now(), start + 5.999);
}

// Idle means that nothing is due at the current time. Work due a second later stays pending until
// the clock is moved.
TEST_F(MainQueueTest, RunUntilIdleLeavesFutureWorkPostedByRunningWork) {
    MainQueue::post([&] {
        log.push_back("first");
        MainQueue::postAfter(1.0, [&] { log.push_back("later"); });
    });
    env.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"first"}));
    EXPECT_EQ(env.scheduler().pendingCount(), 1u);
    EXPECT_EQ(env.scheduler().nextDueDate(), env.now() + 1.0);
    env.advanceBy(1.0);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "later"}));
}

TEST_F(MainQueueTest, CancelledWorkNeverRuns) {
    DelayedTask cancelled = MainQueue::postAfter(1.0, [&] { log.push_back("cancelled"); });
    DelayedTask viaCopy = MainQueue::postAfter(1.0, [&] { log.push_back("copy"); });
    DelayedTask kept = MainQueue::postAfter(1.0, [&] { log.push_back("kept"); });
    // Even a delay of zero waits for the pump, which leaves time to cancel it.
    DelayedTask immediate = MainQueue::postAfter(0.0, [&] { log.push_back("immediate"); });

    cancelled.cancel();
    // Copies of a handle refer to the same work: cancelling the copy also marks viaCopy as
    // cancelled.
    DelayedTask copy = viaCopy;
    copy.cancel();
    immediate.cancel();
    EXPECT_TRUE(viaCopy.isCancelled());
    EXPECT_FALSE(kept.isCancelled());
    // Cancelled work is not counted as pending: of four posts, three were cancelled.
    EXPECT_EQ(env.scheduler().pendingCount(), 1u);

    env.advanceBy(10.0);
    EXPECT_EQ(log, (std::vector<std::string>{"kept"}));
    kept.cancel();  // after it ran: harmless
    cancelled.cancel();
    // A default handle has no work behind it, and cancelling it does nothing.
    DelayedTask().cancel();
    env.advanceBy(10.0);
    EXPECT_EQ(log, (std::vector<std::string>{"kept"}));
}

TEST_F(MainQueueTest, CancellingFromEarlierWorkDueAtTheSameTimeStopsLaterWork) {
    // Declared before the first post so that its callback can capture it by reference. It is
    // assigned before the clock moves, so the callback finds the real handle.
    DelayedTask second;
    MainQueue::postAfter(1.0, [&] {
        log.push_back("first");
        second.cancel();
    });
    second = MainQueue::postAfter(1.0, [&] { log.push_back("second"); });
    env.advanceBy(1.0);
    EXPECT_EQ(log, (std::vector<std::string>{"first"}));
}

// Negative and NaN delays count as due at once, while an infinite delay does not come due.
// Advances that are negative, NaN or infinite, or that lead to an earlier date, leave the clock
// where it is.
TEST_F(MainQueueTest, OddDelaysAndAdvancesAreDefined) {
    const Date start = env.now();
    MainQueue::postAfter(-5.0, [&] { log.push_back("negative"); });
    MainQueue::postAfter(std::nan(""), [&] { log.push_back("nan"); });
    MainQueue::postAfter(std::numeric_limits<double>::infinity(), [&] { log.push_back("never"); });
    env.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"negative", "nan"}));

    for (double amount : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        env.advanceBy(amount);
        EXPECT_EQ(env.now(), start) << amount;
    }
    env.advanceTo(start - 100.0);
    EXPECT_EQ(env.now(), start);
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(MainQueueTest, RunawayRepostingFailsInsteadOfHanging) {
    // Each run posts the next one as due now, so the queue would never become idle; the limit
    // turns that endless loop into an exception.
    env.scheduler().setMaxItemsPerRun(1000);
    // Captures itself by reference, so it has to stay alive while the queue is pumped.
    std::function<void()> again = [&] { MainQueue::post(again); };
    MainQueue::post(again);
    EXPECT_THROW(env.runUntilIdle(), std::runtime_error);
}

TEST_F(MainQueueTest, TaskAfterSleepsOnTheMainQueueAndCanBeCancelled) {
    const Date start = env.now();
    std::vector<double> at;
    // The returned handle is dropped at once and the work still runs at 3.0: letting go of a
    // handle does not cancel.
    Task::after(3.0, [&] { at.push_back(Clock::now() - start); });
    DelayedTask deadline = Task::after(12.0, [&] { at.push_back(-1.0); });
    DelayedTask soon = Task::run([&] { at.push_back(Clock::now() - start); });

    env.advanceBy(5.0);
    // Cancelled at 5.0, before it is due at 12.0. The next advance reaches 25.0 and would add -1.0
    // if the cancel had no effect.
    deadline.cancel();
    env.advanceBy(20.0);
    // Having run is not the same as having been cancelled.
    EXPECT_FALSE(soon.isCancelled());
    EXPECT_EQ(at, (std::vector<double>{0.0, 3.0}));
}

struct Owner {
    int calls = 0;
    int lastValue = 0;
};

// The wrapped callable may take the owner as its first argument or leave it out; both forms are
// skipped once the owner has gone.
TEST_F(MainQueueTest, WeaklyDoesNothingOnceTheOwnerIsGone) {
    auto owner = std::make_shared<Owner>();
    int ownerless = 0;
    auto withOwner = weakly(std::weak_ptr<Owner>(owner), [](Owner& o, int value) {
        ++o.calls;
        o.lastValue = value;
    });
    auto withoutOwnerArg = weakly(std::weak_ptr<Owner>(owner), [&] { ++ownerless; });

    withOwner(7);
    withoutOwnerArg();
    EXPECT_EQ(owner->calls, 1);
    EXPECT_EQ(owner->lastValue, 7);
    EXPECT_EQ(ownerless, 1);

    std::weak_ptr<Owner> watch = owner;
    // The init-capture keeps its own copy of the wrapper, and mutable lets that copy be called as
    // a non-const object.
    Task::after(1.0, [call = withOwner]() mutable { call(9); });
    Task::after(1.0, withoutOwnerArg);
    owner.reset();
    EXPECT_TRUE(watch.expired()) << "the wrapper does not keep its owner alive";
    env.advanceBy(1.0);
    // Both tasks came due after the owner was released, so the count stays at the 1 from the
    // direct call.
    EXPECT_EQ(ownerless, 1);
}

}  // namespace
}  // namespace orvex
