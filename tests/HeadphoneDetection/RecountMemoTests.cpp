#include <gtest/gtest.h>

#include <cstdint>

#include "OrvexCore/HeadphoneDetection/RecountMemo.hpp"

using orvex::RecountMemo;

// Recounts of a growing set: the keys below 100 stay, one key a recount is asked for once and
// never again. Every key asked for again finds its value, also after the merges, and what no
// recount asks for any more does not pile up.
TEST(RecountMemo, KeepsWhatRecountsAskForAgainAndForgetsTheRest) {
    RecountMemo<int64_t, int64_t> memo;
    for (int64_t recount = 0; recount < 2000; ++recount) {
        memo.beginRecount();
        for (int64_t key = 0; key < 100; ++key) {
            const int64_t* known = memo.find(key);
            if (recount == 0) {
                EXPECT_EQ(known, nullptr);
                memo.note(key, key * 7);
            } else {
                ASSERT_NE(known, nullptr) << recount << " " << key;
                EXPECT_EQ(*known, key * 7);
            }
        }
        const int64_t once = 1000 + recount;
        EXPECT_EQ(memo.find(once), nullptr);
        memo.note(once, 1);
        EXPECT_LE(memo.size(), 100u + 32u + 100u / 4u + 2u) << recount;
    }
}

TEST(RecountMemo, FindsTheEntryWhoseValueIsAccepted) {
    RecountMemo<int64_t, int64_t> memo;
    memo.beginRecount();
    memo.note(5, 1);
    memo.note(5, 2);
    memo.note(3, 9);
    const int64_t* two = memo.find(5, [](int64_t v) { return v == 2; });
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(*two, 2);
    EXPECT_EQ(memo.find(5, [](int64_t v) { return v == 4; }), nullptr);
    EXPECT_EQ(*memo.find(3), 9);
}
