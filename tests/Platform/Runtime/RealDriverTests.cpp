#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/RealDriver.hpp"
#include "Platform/Runtime/RepeatingTimer.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Runtime/VirtualScheduler.hpp"

namespace orvex {
namespace {

// The one place that waits on real time: it checks the wall-clock driver itself. Every wait is
// bounded by a generous timeout and ends as soon as its condition holds.
class RealDriverTest : public ::testing::Test {
protected:
    void SetUp() override { previous = RuntimeDriver::install(driver); }
    void TearDown() override { RuntimeDriver::install(previous); }

    std::shared_ptr<RealDriver> driver = std::make_shared<RealDriver>();
    std::shared_ptr<RuntimeDriver> previous;
    static constexpr double generousTimeout = 10.0;
};

TEST_F(RealDriverTest, RunsPostsDelaysTimersAndSerialQueues) {
    const std::thread::id mainThread = std::this_thread::get_id();
    std::vector<std::string> log;  // touched on the main thread only
    bool offMain = false;
    int ticks = 0;
    bool delayedRan = false;
    const Date start = Clock::now();
    double delayedAfter = 0.0;

    MainQueue::post([&] {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        log.push_back("post");
        MainQueue::post([&] { log.push_back("nested"); });
    });
    MainQueue::postAfter(0.02, [&] {
        delayedRan = true;
        delayedAfter = Clock::now() - start;
    });
    DelayedTask cancelled = MainQueue::postAfter(0.01, [&] { log.push_back("cancelled"); });
    cancelled.cancel();
    auto timer = RepeatingTimer::schedule(0.01, [&](RepeatingTimer& self) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        if (++ticks == 3) self.invalidate();
    });

    SerialQueue queue("com.orvex.RealDriverTest");
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> queued;
    for (int i = 0; i < 5; ++i) {
        queue.async([&, i] {
            std::lock_guard<std::mutex> guard(mutex);
            offMain = offMain || std::this_thread::get_id() != mainThread;
            queued.push_back(i);
            changed.notify_all();
        });
    }
    queue.asyncAfter(0.01, [&] {
        MainQueue::post([&] { log.push_back("from-queue"); });
    });
    EXPECT_EQ(queue.sync([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return queued.size();
    }), 5u);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::duration<double>(generousTimeout),
                                     [&] { return queued.size() == 5; }));
        EXPECT_TRUE(offMain);
        EXPECT_EQ(queued, (std::vector<int>{0, 1, 2, 3, 4}));
    }

    bool done = driver->runMainLoopUntil(
        [&] { return delayedRan && ticks == 3 && log.size() == 3; }, generousTimeout);
    ASSERT_TRUE(done);
    EXPECT_GE(delayedAfter, 0.02);
    EXPECT_EQ(log, (std::vector<std::string>{"post", "nested", "from-queue"}));
    EXPECT_FALSE(timer->isValid());

    MainQueue::post([&] { driver->stopMainLoop(); });
    EXPECT_TRUE(driver->runMainLoop(generousTimeout));
}

TEST_F(RealDriverTest, LoopReturnsAtTheTimeoutWhenTheConditionNeverHolds) {
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(driver->runMainLoopUntil([] { return false; }, 0.01));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(10));
}

// Queued work that holds the last reference to an owner whose destructor posts again (an engine
// stopping its timers): destroying the driver must destroy every capture exactly once, whether
// its destructor posts through the main queue or straight into the driver being destroyed.
TEST(RealDriverShutdownTest, DestroyedWithWorkQueuedWhoseDestructorsPostMore) {
    struct Counts {
        int made = 0;
        int gone = 0;
    };
    // Each owner's destructor posts a task holding the next owner, `depth` times over.
    struct Owner {
        Counts& counts;
        RuntimeDriver& dying;
        int depth;
        bool direct;
        Owner(Counts& c, RuntimeDriver& d, int n, bool straight) : counts(c), dying(d), depth(n), direct(straight) {
            ++counts.made;
        }
        ~Owner() {
            ++counts.gone;
            if (depth == 0) return;
            auto next = std::make_shared<Owner>(counts, dying, depth - 1, direct);
            auto fn = [next] {};
            if (direct) {
                dying.scheduleOnMain(0.0, ScheduledWork{fn, DelayedTask{}});
            } else {
                MainQueue::post(fn);
            }
        }
    };

    Counts counts;
    auto successor = std::make_shared<VirtualScheduler>();
    std::shared_ptr<RuntimeDriver> previous;
    {
        auto driver = std::make_shared<RealDriver>();
        previous = RuntimeDriver::install(driver);
        for (bool direct : {false, true}) {
            for (int i = 0; i < 10; ++i) {
                auto owner = std::make_shared<Owner>(counts, *driver, 3, direct);
                MainQueue::postAfter(i % 2 == 0 ? 0.0 : 5.0, [owner] {});
            }
        }
        // The driver goes with its work still queued; the slot held the last reference.
        RuntimeDriver::install(successor);
    }
    // Posts through the main queue reach the driver now installed; posts into the dying one are
    // dropped, destroying what they hold.
    EXPECT_EQ(successor->pendingCount(), 10u);
    successor->discardPending();
    EXPECT_EQ(counts.made, 80);
    EXPECT_EQ(counts.gone, counts.made);
    RuntimeDriver::install(previous);
}

// At exit the installed driver still holds queued work. Its captures must never be destroyed
// by tearing that driver down while they can still reach it: the child ends with 3 if they are.
TEST(RealDriverShutdownTest, ExitWithWorkQueuedNeverHandsOutADyingDriver) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Poster {
        RuntimeDriver* driver = nullptr;
        ~Poster() {
            if (RuntimeDriver::installed().get() == driver) std::_Exit(3);
            MainQueue::post([] {});
        }
    };
    EXPECT_EXIT(
        {
            auto driver = std::make_shared<RealDriver>();
            RuntimeDriver::install(driver);
            auto poster = std::make_shared<Poster>();
            poster->driver = driver.get();
            MainQueue::post([poster] {});
            poster.reset();
            driver.reset();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvex
