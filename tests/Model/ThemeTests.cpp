/*
 * Checks theme colours and fonts, their defaults, and the manager that hands them out. Colours and
 * fonts compare by value, but copies also share an identity, which the tests use to tell whether a
 * result is the very object supplied or merely an equal one. A theme fills its gaps with defaults,
 * a manager looks values up in its theme, and one shared manager can be replaced or reset. That
 * shared manager outlives a single test, so tests that touch it use the fixture.
 */
#include <gtest/gtest.h>

#include "OrvexCore/Model/OrvexTheme.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"

using namespace orvex;

namespace {

// Resets the shared manager on both sides: before, so that a test does not see an earlier
// replacement, and after, so that its own replacement does not leak out.
class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override { ThemeManager::resetShared(); }
    void TearDown() override { ThemeManager::resetShared(); }
};

}  // namespace

TEST(UIValues, EqualityIsByValueIdentityBySharing) {
    UIColor a(0.16, 0.55, 1.0, 1.0);
    UIColor b(0.16, 0.55, 1.0, 1.0);
    UIColor copy = a;
    EXPECT_EQ(a, b);
    // Equal components are not enough for identity: a and b were built separately, while copy
    // shares what a holds.
    EXPECT_FALSE(a.isSameObject(b));
    EXPECT_TRUE(a.isSameObject(copy));
    EXPECT_NE(a, UIColor(0.16, 0.55, 1.0, 0.5));
    EXPECT_EQ(UIColor::label(), UIColor::label());
    EXPECT_NE(UIColor::label(), UIColor::secondaryLabel());
    EXPECT_NE(UIColor::systemBackground(), UIColor::white());
    EXPECT_EQ(UIColor::white(), UIColor(1.0, 1.0, 1.0, 1.0));
    EXPECT_EQ(a.description(), "UIColor(red: 0.16, green: 0.55, blue: 1.0, alpha: 1.0)");

    auto f = UIFont::systemFont(20, UIFont::Weight::semibold);
    EXPECT_EQ(f, UIFont::systemFont(20, UIFont::Weight::semibold));
    // Each systemFont call makes a new object, even for the same size and weight.
    EXPECT_FALSE(f.isSameObject(UIFont::systemFont(20, UIFont::Weight::semibold)));
    EXPECT_NE(f, UIFont::systemFont(20, UIFont::Weight::regular));
    EXPECT_NE(f, UIFont::systemFont(16, UIFont::Weight::semibold));
}

TEST(OrvexDefaults, MadeOnceAndShared) {
    // Repeated calls return the same object, unlike UIFont::systemFont, so identity checks against
    // these defaults are meaningful.
    EXPECT_TRUE(OrvexDefaults::Colors::primary().isSameObject(OrvexDefaults::Colors::primary()));
    EXPECT_TRUE(OrvexDefaults::Fonts::body().isSameObject(OrvexDefaults::Fonts::body()));
    EXPECT_EQ(OrvexDefaults::Colors::primary(), UIColor(0.16, 0.55, 1.0, 1.0));
    EXPECT_EQ(OrvexDefaults::Colors::background(), UIColor::systemBackground());
    EXPECT_EQ(OrvexDefaults::Colors::textOnBackground(), UIColor::label());
    EXPECT_EQ(OrvexDefaults::Colors::subtextOnBackground(), UIColor::secondaryLabel());
    EXPECT_EQ(OrvexDefaults::Colors::textOnPrimary(), UIColor::white());
    EXPECT_EQ(OrvexDefaults::Colors::timerWarning(), UIColor::systemTeal());
    EXPECT_EQ(OrvexDefaults::Fonts::title(), UIFont::systemFont(20, UIFont::Weight::semibold));
    EXPECT_EQ(OrvexDefaults::Fonts::body(), UIFont::systemFont(16, UIFont::Weight::regular));
    EXPECT_EQ(OrvexDefaults::Fonts::caption(), UIFont::systemFont(12, UIFont::Weight::regular));
}

TEST(OrvexTheme, AbsentColoursAndFontsBecomeNewDefaults) {
    UIColor red(1.0, 0.0, 0.0, 1.0);
    // Arguments are matched by position and primary comes second, hence the leading nullopt. The
    // other colours were not given and fall back to their defaults.
    OrvexTheme::Colors colors(std::nullopt, red);
    EXPECT_TRUE(colors.primary.isSameObject(red));
    EXPECT_EQ(colors.background, OrvexDefaults::Colors::background());
    EXPECT_EQ(colors.textOnBackground, OrvexDefaults::Colors::textOnBackground());
    EXPECT_EQ(colors.subtextOnBackground, OrvexDefaults::Colors::subtextOnBackground());
    EXPECT_EQ(colors.textOnPrimary, OrvexDefaults::Colors::textOnPrimary());
    EXPECT_EQ(colors.timerWarning, OrvexDefaults::Colors::timerWarning());

    OrvexTheme::Colors one, two;
    // Default-built colours are equal in value, yet each theme holds its own objects, shared
    // neither with another theme nor with OrvexDefaults.
    EXPECT_EQ(one, two);
    EXPECT_FALSE(one.primary.isSameObject(two.primary));
    EXPECT_FALSE(one.primary.isSameObject(OrvexDefaults::Colors::primary()));

    OrvexTheme::Typography typography;
    EXPECT_EQ(typography.titleFont, UIFont::systemFont(20, UIFont::Weight::semibold));
    EXPECT_EQ(typography.bodyFont, OrvexDefaults::Fonts::body());
    EXPECT_EQ(typography.captionFont, OrvexDefaults::Fonts::caption());
}

TEST(ThemeManager, LookupsByKey) {
    UIColor teal(0.0, 0.5, 0.5, 1.0), grey(0.5, 0.5, 0.5, 1.0), blue(0.0, 0.0, 1.0, 1.0);
    // Three distinct colours are set and the rest left empty, so the identity checks below show
    // which field each action reads; a mix-up could not pass through equal values.
    ThemeManager manager(OrvexTheme(OrvexTheme::Colors(std::nullopt, blue, std::nullopt, grey, std::nullopt, teal),
                                    OrvexTheme::Typography()));
    // The key is a pointer to a member, so a lookup picks the field at compile time and a misspelt
    // name does not compile.
    EXPECT_TRUE(manager.color(&OrvexTheme::Colors::primary).isSameObject(blue));
    EXPECT_TRUE(manager.actionStart().isSameObject(blue));
    EXPECT_TRUE(manager.actionPause().isSameObject(grey));
    EXPECT_TRUE(manager.actionSkip().isSameObject(teal));
    EXPECT_EQ(manager.font(&OrvexTheme::Typography::titleFont), UIFont::systemFont(20, UIFont::Weight::semibold));
    EXPECT_EQ(manager.font(&OrvexTheme::Typography::captionFont), UIFont::systemFont(12));
    EXPECT_TRUE(manager.currentTheme().colors.timerWarning.isSameObject(teal));

    // Without typography, each of the three keys gives the shared body font, so even a title comes
    // out at 16 regular and not 20 semibold. With a default Typography, as above, it would be 20
    // semibold.
    ThemeManager plain(OrvexTheme(OrvexTheme::Colors(), std::nullopt));
    for (auto key : {&OrvexTheme::Typography::titleFont, &OrvexTheme::Typography::bodyFont,
                     &OrvexTheme::Typography::captionFont}) {
        EXPECT_TRUE(plain.font(key).isSameObject(OrvexDefaults::Fonts::body()));
    }
}

TEST_F(ThemeTest, SharedManagerIsMadeOnceReplacedAndReset) {
    auto first = ThemeManager::shared();
    EXPECT_EQ(first, ThemeManager::shared());
    // Two pointers to one manager compare equal by address; the theme itself is compared by value.
    EXPECT_EQ(first->currentTheme().colors, OrvexTheme::Colors());
    EXPECT_FALSE(first->currentTheme().typography.has_value());

    UIColor pink(1.0, 0.4, 0.7, 1.0);
    auto custom = std::make_shared<ThemeManager>(OrvexTheme(OrvexTheme::Colors(std::nullopt, pink), std::nullopt));
    ThemeManager::setShared(custom);
    EXPECT_EQ(ThemeManager::shared(), custom);
    EXPECT_EQ(first->actionStart(), OrvexDefaults::Colors::primary());  // an old holder keeps its theme

    ThemeManager::resetShared();
    auto fresh = ThemeManager::shared();
    // Both earlier managers are still held by local pointers, so a new one cannot reuse their
    // addresses and the comparison is reliable.
    EXPECT_NE(fresh, custom);
    EXPECT_NE(fresh, first);
    EXPECT_EQ(fresh->actionStart(), OrvexDefaults::Colors::primary());
}

TEST_F(ThemeTest, TestEnvironmentResetsAReplacedManager) {
    auto custom = std::make_shared<ThemeManager>(OrvexTheme(OrvexTheme::Colors(), OrvexTheme::Typography()));
    // The custom theme has typography and the default one does not, which is how the inner block
    // tells that the manager was really reset.
    ThemeManager::setShared(custom);
    {
        // Constructing the environment is what resets the manager; the checks follow without any
        // further call.
        TestEnvironment env;
        EXPECT_NE(ThemeManager::shared(), custom);
        EXPECT_FALSE(ThemeManager::shared()->currentTheme().typography.has_value());
    }
}
