/*
 * Checks a value holder that tells its subscribers about each assignment. Subscribing calls back
 * at once with the current value, and later assignments call back before they return. The
 * subscription token decides how long this lasts: cancelling, destroying or overwriting it ends
 * the deliveries. The tests collect what arrives in vectors, and the last one repeats the pattern
 * from several threads.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Runtime/Published.hpp"

namespace orvex {
namespace {

TEST(PublishedTest, DeliversTheCurrentValueThenEveryAssignment) {
    Published<std::string> state("ready");
    std::vector<std::string> seen;
    Subscription token = state.subscribe([&](const std::string& value) { seen.push_back(value); });
    EXPECT_EQ(seen, (std::vector<std::string>{"ready"}));

    state = "active";
    state.set("active");  // equal values are delivered too
    state.set("paused");
    EXPECT_EQ(seen, (std::vector<std::string>{"ready", "active", "active", "paused"}));
    EXPECT_EQ(state.get(), "paused");
    EXPECT_EQ(state.value(), "paused");
}

// The first subscriber leaves before 3 is assigned and the second before 4, so each list ends with
// the last value sent while its token was alive.
TEST(PublishedTest, DestroyingOrCancellingTheTokenUnsubscribes) {
    Published<int> value(1);
    std::vector<int> first;
    std::vector<int> second;
    std::optional<Subscription> firstToken = value.subscribe([&](int v) { first.push_back(v); });
    Subscription secondToken = value.subscribe([&](int v) { second.push_back(v); });
    value = 2;
    firstToken.reset();
    value = 3;
    secondToken.cancel();
    EXPECT_FALSE(secondToken.isActive());
    value = 4;
    EXPECT_EQ(first, (std::vector<int>{1, 2}));
    EXPECT_EQ(second, (std::vector<int>{1, 2, 3}));

    Subscription moved = value.subscribe([&](int v) { first.push_back(v); });
    // Moving the token carries the subscription along, so 5 still arrives. Assigning an empty
    // token over it then unsubscribes, and 6 does not.
    Subscription target = std::move(moved);
    value = 5;
    target = Subscription();
    value = 6;
    EXPECT_EQ(first, (std::vector<int>{1, 2, 4, 5}));
}

TEST(PublishedTest, CallbacksMayUnsubscribeAndAssignFromInside) {
    Published<int> value(0);
    std::vector<int> seen;
    std::vector<int> other;
    Subscription self;
    Subscription victim;
    // The first delivery, with 0, comes during subscribe, before self holds its token; the cancel
    // therefore waits for 1.
    self = value.subscribe([&](int v) {
        seen.push_back(v);
        if (v == 1) {
            self.cancel();    // its own token
            victim.cancel();  // a later subscriber in the same delivery
        }
    });
    victim = value.subscribe([&](int v) { other.push_back(v); });
    Subscription echo = value.subscribe([&](int v) {
        // Assigns from inside the delivery of 1. The nested delivery of 2 fails the condition, so
        // it does not recurse. By then self and victim are cancelled, so neither sees 2.
        if (v == 1) value = 2;
    });
    value = 1;
    EXPECT_EQ(seen, (std::vector<int>{0, 1}));
    EXPECT_EQ(other, (std::vector<int>{0}));
    EXPECT_EQ(value.get(), 2);
}

TEST(PublishedTest, TokensMayOutliveThePublishedValue) {
    Subscription token;
    {
        Published<int> shortLived(1);
        token = shortLived.subscribe([](int) {});
    }
    // The token must cope with its source having been destroyed and do nothing here.
    token.cancel();
    SUCCEED();
}

TEST(PublishedTest, ConcurrentReadsAssignmentsAndSubscriptionsAreSafe) {
    Published<int> value(0);
    // Atomic because four threads assign to the value and the callback may run on more than one of
    // them at once.
    std::atomic<int> delivered{0};
    Subscription token = value.subscribe([&](int) { delivered.fetch_add(1); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&value, t] {
            for (int i = 0; i < 500; ++i) {
                value = t * 1000 + i;
                (void)value.get();
                // Ends with each pass of the loop, so subscribers come and go while other threads
                // are delivering.
                Subscription temporary = value.subscribe([](int) {});
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // One delivery on subscribing plus 500 from each of four threads gives 2001; none may be lost
    // or merged, even for equal values.
    EXPECT_EQ(delivered.load(), 1 + 4 * 500);
}

}  // namespace
}  // namespace orvex
