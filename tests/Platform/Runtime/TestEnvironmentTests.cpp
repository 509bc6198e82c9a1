/*
 * Checks that test environments are isolated from each other: shared instances, pending work and
 * the installed driver do not leak from one to the next. Scopes inside the tests end an
 * environment early, so what remains can be examined afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/SharedInstances.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"

namespace orvex {
namespace {

struct CounterService {
    static std::shared_ptr<CounterService> shared() {
        // The holder is a function static, built once per process; only the instance inside it is
        // dropped and made anew by the factory at the next get().
        static SharedInstance<CounterService> instance("CounterService",
                                                       [] { return std::make_shared<CounterService>(); });
        return instance.get();
    }
    int count = 0;
    Date createdAt = Clock::now();
};

TEST(TestEnvironmentTest, EachEnvironmentStartsWithFreshSharedInstances) {
    std::weak_ptr<CounterService> first;
    {
        TestEnvironment env;
        CounterService::shared()->count = 5;
        EXPECT_EQ(CounterService::shared()->count, 5);
        // Held weakly, since a strong reference would keep the instance alive past the
        // environment's end.
        first = CounterService::shared();
    }
    EXPECT_TRUE(first.expired()) << "the environment's end drops the instance";
    {
        TestEnvironment env(Date(1000.0));
        EXPECT_EQ(CounterService::shared()->count, 0);
        EXPECT_EQ(CounterService::shared()->createdAt, Date(1000.0));
    }
    auto names = SharedInstances::registeredNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "CounterService"), names.end());
}

TEST(TestEnvironmentTest, ResetsRunNewestFirstAndNamesAreReplaced) {
    std::string order;
    SharedInstances::registerReset("TestEnvironmentTest.A", [&] { order += "a"; });
    SharedInstances::registerReset("TestEnvironmentTest.B", [&] { order += "b"; });
    // Replaces the action but keeps A's place as the older entry, so B still runs first and the
    // result is "bA" rather than "Ab".
    SharedInstances::registerReset("TestEnvironmentTest.A", [&] { order += "A"; });
    SharedInstances::resetAll();
    EXPECT_EQ(order, "bA");
    // The registry outlives this test, while the blocks refer to the local order; nulls replace
    // them before it goes out of scope.
    SharedInstances::registerReset("TestEnvironmentTest.A", nullptr);
    SharedInstances::registerReset("TestEnvironmentTest.B", nullptr);
}

TEST(TestEnvironmentTest, RestoresThePreviousDriverAndDropsPendingWork) {
    auto before = RuntimeDriver::installed();
    bool ran = false;
    {
        TestEnvironment env;
        EXPECT_EQ(RuntimeDriver::installed().get(), &env.scheduler());
        MainQueue::postAfter(1.0, [&] { ran = true; });
    }
    EXPECT_EQ(RuntimeDriver::installed(), before);
    TestEnvironment next;
    // Goes well past the dropped block's one-second delay, so it would have run had it carried
    // over.
    next.advanceBy(10.0);
    EXPECT_FALSE(ran);
    EXPECT_EQ(next.now(), VirtualScheduler::defaultStartDate + 10.0);
}

}  // namespace
}  // namespace orvex
