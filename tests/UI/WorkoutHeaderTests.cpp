/*
 * Checks the workout header and the two button styles by reading the text dump that ViewHost makes
 * of the view tree. The fixture builds a header whose device buttons write their names into taps,
 * so one test can look at both the drawing and the callbacks. Colours come from the shared
 * ThemeManager, which one test replaces between two installs. The style test uses bare buttons and
 * compares the dump before, during and after a press.
 */
#include <gtest/gtest.h>

#include "OrvexCore/Model/OrvexTheme.hpp"
#include "OrvexUI/DeviceSelectionButtonStyle.hpp"
#include "OrvexUI/SecondaryButtonStyle.hpp"
#include "OrvexUI/WorkoutHeader.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "Platform/UI/ViewHost.hpp"

using namespace orvex;
using namespace orvex::ui;

namespace {

const std::string kPrimary = "UIColor(red: 0.16, green: 0.55, blue: 1.0, alpha: 1.0)";

class HeaderTest : public ::testing::Test {
protected:
    // The callbacks capture the fixture, so a header must not be tapped after the fixture is gone.
    // Watch and AirPods each take two separate flags, available and selected, and all four
    // combinations are allowed.
    WorkoutHeader header(std::string status, bool watchAvailable, bool watchSelected, bool airPodsAvailable,
                         bool airPodsSelected) {
        return WorkoutHeader{std::move(status),
                             WorkoutType::bicepCurl,
                             [this] { taps.push_back("watch"); },
                             [this] { taps.push_back("airpods"); },
                             watchAvailable,
                             watchSelected,
                             airPodsAvailable,
                             airPodsSelected};
    }
    TestEnvironment env;
    ViewHost host;
    std::vector<std::string> taps;
};

}  // namespace

TEST_F(HeaderTest, NamesTheExerciseOverTheStatusAndTheTwoDeviceButtons) {
    // Availability picks the icon and selection picks the capsule, independently of each other.
    // The watch is selected but unavailable, so it has the slashed icon on a filled capsule with
    // white content. The AirPods are available but not selected, so they have the plain icon, a
    // primary outline and primary content.
    host.install(header("Ready to Start", false, true, true, false));
    EXPECT_EQ(host.dump(),
              "VStack alignment=center spacing=16\n"
              "  VStack alignment=center spacing=8\n"
              "    Text \"Bicep Curl\" font=title2 weight=medium color=UIColor.label\n"
              "    Text \"Ready to Start\" font=headline color=UIColor.secondaryLabel\n"
              "  HStack alignment=center spacing=16\n"
              "    Button style=DeviceSelectionButtonStyle\n"
              "      VStack alignment=center spacing=2\n"
              "        .font value=caption2\n"
              "        .padding edges=horizontal length=10\n"
              "        .padding edges=vertical length=8\n"
              "        .background alignment=center\n"
              "          Capsule style=continuous fill=" + kPrimary + "\n"
              "        .foregroundColor value=UIColor(red: 1.0, green: 1.0, blue: 1.0, alpha: 1.0)\n"
              "        Image systemName=\"applewatch.slash\" font=callout\n"
              "        Text \"Watch\" key=\"Watch\" font=caption2\n"
              "    Button style=DeviceSelectionButtonStyle\n"
              "      VStack alignment=center spacing=2\n"
              "        .font value=caption2\n"
              "        .padding edges=horizontal length=10\n"
              "        .padding edges=vertical length=8\n"
              "        .background alignment=center\n"
              "          Capsule style=continuous stroke=" + kPrimary + " strokePlacement=inside lineWidth=1.5 "
              "lineCap=butt lineJoin=miter miterLimit=10 dash=[]\n"
              "            .background alignment=center\n"
              "              Capsule style=continuous fill=Color.clear\n"
              "        .foregroundColor value=" + kPrimary + "\n"
              "        Image systemName=\"headphones\" font=callout\n"
              "        Text \"AirPods\" key=\"AirPods\" font=caption2\n");

    // Unavailable devices stay tappable; an empty status leaves its line out.
    host.install(header("", false, false, false, true));
    std::string dump = host.dump();
    // The status is the one text drawn in the headline font, so the absence of that font proves
    // that the whole line is gone and not merely empty.
    EXPECT_EQ(dump.find("font=headline"), std::string::npos);
    EXPECT_NE(dump.find("Image systemName=\"headphones.slash\""), std::string::npos);
    EXPECT_EQ(host.tap("AirPods"), TapResult::tapped);
    EXPECT_EQ(host.tap("Watch"), TapResult::tapped);
    // The order matches the taps, which shows that each button calls its own callback and no
    // other.
    EXPECT_EQ(taps, (std::vector<std::string>{"airpods", "watch"}));
}

TEST_F(HeaderTest, ThemeIsReadAtEachRedraw) {
    host.install(header("Lifting", true, false, true, false));
    // Replaces the theme that all views share. Just the primary colour is given, as pure red, and
    // the other parts are left unset.
    ThemeManager::setShared(std::make_shared<ThemeManager>(
        OrvexTheme(OrvexTheme::Colors(std::nullopt, UIColor(1, 0, 0, 1)), std::nullopt)));
    // Neither device is selected here, so the theme's primary colour appears as an outline on both
    // buttons. The header is built again from the same values, which leaves the theme as the sole
    // cause of a difference.
    host.install(header("Lifting", true, false, true, false));
    EXPECT_NE(host.dump().find("stroke=UIColor(red: 1.0, green: 0.0, blue: 0.0, alpha: 1.0)"), std::string::npos);
    // A single leftover of the default primary would mean that some part of the header had kept a
    // colour from before the change.
    EXPECT_EQ(host.dump().find(kPrimary), std::string::npos);
}

TEST_F(HeaderTest, OnlyTheSecondaryStyleShowsThePress) {
    struct Case {
        std::shared_ptr<const ButtonStyle> style;
        const char* releasedOpacity;
        const char* pressedOpacity;
    };
    Color accent = Color(UIColor::systemTeal());
    // Null opacities mark a style that must not react to a press at all. They also choose the
    // branch in the loop below, so the two must be null or set together.
    const Case cases[] = {
        {std::make_shared<SecondaryButtonStyle>(accent), ".opacity value=1\n", ".opacity value=0.7\n"},
        {std::make_shared<DeviceSelectionButtonStyle>(false, true, accent, Color::white()), nullptr, nullptr},
    };
    for (const auto& c : cases) {
        host.install(Button("Finish", [] {}).buttonStyle(c.style));
        // Kept as the reference for both the pressed look and the look after the release.
        std::string released = host.dump();
        host.press("Finish");
        std::string pressed = host.dump();
        if (c.pressedOpacity) {
            EXPECT_NE(released.find(c.releasedOpacity), std::string::npos) << c.style->name();
            EXPECT_NE(pressed.find(c.pressedOpacity), std::string::npos) << c.style->name();
        } else {
            EXPECT_EQ(released.find(".opacity"), std::string::npos);
            // The look is the same; only the button's own pressed flag differs.
            std::string same = pressed;
            // Removes the pressed flag, 13 characters with its leading space, so that the rest can
            // be compared exactly. If the flag were missing, find would give npos and replace
            // would throw, so the test also needs the host to have registered the press.
            same.replace(same.find(" pressed=true"), 13, "");
            EXPECT_EQ(same, released);
        }
        host.release();
        // Letting go must bring back the first dump in full, with no opacity or flag left behind.
        EXPECT_EQ(host.dump(), released) << c.style->name();
    }
    // The secondary look takes taps inside its outline.
    host.install(Button("Skip", [] {}).buttonStyle(std::make_shared<SecondaryButtonStyle>(accent)));
    // The indent is part of the needle: the rounded rectangle has to sit directly beneath the
    // content shape, and a rectangle used for an outline elsewhere would not match.
    EXPECT_NE(host.dump().find("    .contentShape\n      RoundedRectangle cornerRadius=8 style=continuous\n"),
              std::string::npos);
}
