/*
 * Checks a repetition goal that is one of four forms: fixed, range, open or none. One part covers
 * the values derived from each form, another its JSON, where the single key names the form and its
 * object holds the numbers. The last test covers the raw strings of the session ownership enum.
 */
#include <gtest/gtest.h>

#include "OrvexCore/Model/RepGoal.hpp"

using namespace orvex;

TEST(RepGoal, FromHintAndDerivedValues) {
    EXPECT_EQ(RepGoal::fromHint(std::nullopt), RepGoal::none());
    // Zero and negative hints count as no goal, so a fixed goal made from a hint starts at 1.
    EXPECT_EQ(RepGoal::fromHint(0), RepGoal::none());
    EXPECT_EQ(RepGoal::fromHint(-3), RepGoal::none());
    EXPECT_EQ(RepGoal::fromHint(1), RepGoal::fixed(1));
    EXPECT_EQ(RepGoal::fixed(7).legacyHint(), 7);
    EXPECT_NE(RepGoal::open(), RepGoal::none());

    // For range(5, 9) the rescue target is the lower bound, 5, and the cap the upper one, 9. It
    // has no single legacy hint, yet hasHint is true; fixed(12) gives 12 for all three.
    struct Case {
        RepGoal goal;
        std::optional<int64_t> hint, rescue, cap;
        bool hasHint, setModel;
    };
    for (const auto& c : {Case{RepGoal::fixed(12), 12, 12, 12, true, false},
                          Case{RepGoal::range(5, 9), std::nullopt, 5, 9, true, true},
                          Case{RepGoal::open(), std::nullopt, std::nullopt, std::nullopt, false, true},
                          Case{RepGoal::none(), std::nullopt, std::nullopt, std::nullopt, false, false}}) {
        EXPECT_EQ(c.goal.legacyHint(), c.hint);
        EXPECT_EQ(c.goal.rescueTarget(), c.rescue);
        EXPECT_EQ(c.goal.cap(), c.cap);
        EXPECT_EQ(c.goal.hasHint(), c.hasHint);
        EXPECT_EQ(c.goal.usesSetModel(), c.setModel);
    }
}

TEST(RepGoal, JsonForms) {
    struct Case { RepGoal goal; const char* text; };
    for (const auto& c : {Case{RepGoal::fixed(12), R"({"fixed":{"_0":12}})"},
                          Case{RepGoal::range(8, 10), R"({"range":{"lo":8,"hi":10}})"},
                          Case{RepGoal::open(), R"({"open":{}})"},
                          Case{RepGoal::none(), R"({"none":{}})"},
                          Case{RepGoal::range(9, 2), R"({"range":{"lo":9,"hi":2}})"}}) {
        EXPECT_EQ(json::dump(Json(c.goal)), c.text);
        EXPECT_EQ(json::parse(c.text).get<RepGoal>(), c.goal);
    }
    EXPECT_EQ(json::parse(R"({"open":{"extra":1}})").get<RepGoal>(), RepGoal::open());
    // Only keys that name a form are counted, so an unknown key beside one is ignored, while two
    // forms together, or none, are an error.
    EXPECT_EQ(json::parse(R"({"fixed":{"_0":3},"other":1})").get<RepGoal>(), RepGoal::fixed(3));
    for (const char* bad : {R"({"fixed":{"_0":12},"open":{}})", R"({"range":{"lo":8}})", R"({})",
                            R"({"fixed":{}})", R"({"fixed":{"_0":"x"}})", R"([1])"}) {
        EXPECT_THROW(json::parse(bad).get<RepGoal>(), DecodingError) << bad;
    }
    // The loop above already requires this text to throw; this block pins the wording of the
    // error.
    try {
        json::parse(R"({"fixed":{"_0":12},"open":{}})").get<RepGoal>();
    } catch (const DecodingError& e) {
        EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
    }
}

TEST(OrvexWatchSessionOwnership, ExactRawValues) {
    EXPECT_EQ(fromRawValue<OrvexWatchSessionOwnership>("host"), OrvexWatchSessionOwnership::hostProvided);
    // Matching is exact: a capital letter or an empty string gives no value, not a default.
    EXPECT_EQ(fromRawValue<OrvexWatchSessionOwnership>("Host"), std::nullopt);
    EXPECT_EQ(fromRawValue<OrvexWatchSessionOwnership>(""), std::nullopt);
    EXPECT_EQ(wireToken(OrvexWatchSessionOwnership::sdkOwned), "sdk");
}
