/*
 * Checks the order in which serial queues run their blocks, and that the lock types work with the
 * standard guards. Posted blocks wait in the environment's scheduler until a test drains it,
 * advances time or calls sync, so the log shows a repeatable order. The lock test needs neither
 * the fixture nor a virtual clock.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Lock.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"

namespace orvex {
namespace {

class SerialQueueTest : public ::testing::Test {
protected:
    // Declared before queue so that the test scheduler is in place when the queue is built and
    // outlives it.
    TestEnvironment env;
    SerialQueue queue{"com.orvex.RawSetRecorder"};
    std::vector<std::string> log;
};

TEST_F(SerialQueueTest, RunsItsWorkInPostingOrderInterleavedWithTheMainQueue) {
    EXPECT_EQ(queue.label(), "com.orvex.RawSetRecorder");
    SerialQueue other("com.orvex.RawSetUploader");
    queue.async([&] {
        log.push_back("q1");
        EXPECT_TRUE(queue.isCurrent());
        EXPECT_FALSE(other.isCurrent());
        // Posted while q1 runs, by which time q2 is already waiting, so q3 comes last.
        queue.async([&] { log.push_back("q3"); });
    });
    MainQueue::post([&] {
        log.push_back("main");
        EXPECT_FALSE(queue.isCurrent());
    });
    other.async([&] { log.push_back("other"); });
    queue.async([&] { log.push_back("q2"); });
    EXPECT_TRUE(log.empty());

    env.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"q1", "main", "other", "q2", "q3"}));
}

TEST_F(SerialQueueTest, SyncRunsAfterTheQueuesPendingWorkAndReturnsItsResult) {
    std::vector<int> samples;
    // The index is captured by value because the blocks run after the loop has ended.
    for (int i = 0; i < 3; ++i) queue.async([&samples, i] { samples.push_back(i); });
    queue.asyncAfter(1.0, [&] { samples.push_back(99); });
    MainQueue::post([&] { log.push_back("main"); });

    // Runs the three due appends first, but neither waits for the delayed block nor touches the
    // main queue; those two are the pending count below.
    std::vector<int> snapshot = queue.sync([&] { return samples; });
    EXPECT_EQ(snapshot, (std::vector<int>{0, 1, 2})) << "appends posted before the snapshot are in it";
    EXPECT_TRUE(log.empty()) << "other queues' work stays pending";
    EXPECT_EQ(env.scheduler().pendingCount(), 2u);
}

TEST_F(SerialQueueTest, SyncFromInsideTheSameQueueRunsInline) {
    queue.async([&] {
        log.push_back("outer");
        // Has to run inline: queued behind the outer block, it would wait for a block that is
        // itself waiting for it.
        queue.sync([&] {
            EXPECT_TRUE(queue.isCurrent());
            log.push_back("inner");
        });
        log.push_back("outer-end");
    });
    env.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner", "outer-end"}));
    EXPECT_EQ(queue.sync([] { return 5; }), 5);
}

TEST_F(SerialQueueTest, AsyncAfterRunsAtItsDueTimeUnlessCancelled) {
    const Date start = env.now();
    std::vector<double> at;
    queue.asyncAfter(12.0, [&] { at.push_back(Clock::now() - start); });
    DelayedTask cancelled = queue.asyncAfter(5.0, [&] { at.push_back(-1.0); });
    cancelled.cancel();
    // Passes the cancelled block's due time of 5.0 but stops short of 12.0, so an empty list
    // proves the cancellation too.
    env.advanceBy(11.9);
    EXPECT_TRUE(at.empty());
    env.advanceBy(0.1);
    EXPECT_EQ(at, (std::vector<double>{12.0}));
}

TEST_F(SerialQueueTest, WorkPostedBeforeTheQueueIsDestroyedStillRuns) {
    {
        SerialQueue shortLived("com.orvex.Temporary");
        // The block captures the fixture's log and not the queue, so it can run after shortLived
        // is gone.
        shortLived.async([&] { log.push_back("ran"); });
    }
    env.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"ran"}));
}

TEST(LockTest, LocksWorkWithStandardGuardsAndTheRecursiveOneReenters) {
    Lock lock;
    {
        std::lock_guard<Lock> guard(lock);
        EXPECT_FALSE(lock.try_lock());
    }
    // A successful try_lock takes ownership, so it must be unlocked before withLock can acquire
    // the lock again.
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
    EXPECT_EQ(lock.withLock([] { return 3; }), 3);

    RecursiveLock recursive;
    std::lock_guard<RecursiveLock> outer(recursive);
    std::unique_lock<RecursiveLock> inner(recursive);
    EXPECT_TRUE(inner.owns_lock());
    EXPECT_TRUE(recursive.try_lock());
    // Undoes only the try_lock, the third level; the two guards release their own levels at scope
    // end.
    recursive.unlock();
}

}  // namespace
}  // namespace orvex
