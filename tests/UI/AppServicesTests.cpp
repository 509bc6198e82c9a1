/*
 * Checks the shared AppServices against a TestEnvironment. Posted notifications reach their
 * observers when the environment drains its queue, not at the call that posts them, and a new
 * environment starts with a clean idle timer flag and list of opened addresses. Each test builds
 * its environment before it asks for the shared object.
 */
#include <gtest/gtest.h>

#include "Platform/Devices/AppServices.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"

using namespace orvex;

TEST(AppServicesTest, ActivationObserversRunOnTheMainQueueUntilTheirTokenGoes) {
    TestEnvironment env;
    auto app = AppServices::shared();
    std::vector<std::string> seen;
    app->addDidBecomeActiveObserver([&] { seen.push_back("kept"); });
    auto active = app->addObserver(AppServices::Notification::didBecomeActive, [&] { seen.push_back("active"); });
    auto resign = app->addObserver(AppServices::Notification::willResignActive, [&] { seen.push_back("resign"); });

    app->simulateDidBecomeActive();
    app->simulateWillResignActive();
    EXPECT_TRUE(seen.empty());
    env.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"kept", "active", "resign"}));

    // A notification already posted skips an observer removed before it runs.
    app->simulateDidBecomeActive();
    // Both ways of ending an observer are tried: cancel() on active, and the death of resign's
    // token as gone leaves its block.
    active.cancel();
    { auto gone = std::move(resign); }
    app->simulateWillResignActive();
    env.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"kept", "active", "resign", "kept"}));
}

TEST(AppServicesTest, IdleTimerAndOpenedAddressesStartCleanInEachTest) {
    // The second pass fails its first two checks if anything set in the first outlives that
    // environment.
    for (int run = 0; run < 2; ++run) {
        TestEnvironment env;
        auto app = AppServices::shared();
        EXPECT_FALSE(app->isIdleTimerDisabled());
        EXPECT_TRUE(app->openedURLs().empty());
        app->setIdleTimerDisabled(true);
        app->open("itms-watchs://");
        EXPECT_TRUE(app->isIdleTimerDisabled());
        EXPECT_EQ(app->openedURLs(), std::vector<std::string>{"itms-watchs://"});
    }
}
