/*
 * Renders the rep, set and timer cards through a ViewHost and compares the text dump of the view
 * tree, which shows figures, colours, bars and buttons as lines. Plain cards are built from values
 * alone, while the live rest card reads a FakeRest source and redraws on the simulated clock of
 * TestEnvironment or when the source announces a change. Buttons are pressed through the host,
 * which acts on the view installed last. Most checks pick a single line out of the dump with
 * lineWith, so they do not depend on the rest of the layout.
 */
#include <gtest/gtest.h>

#include <limits>

#include "OrvexUI/RepBox.hpp"
#include "OrvexUI/SetBox.hpp"
#include "OrvexUI/TimelineTimerBox.hpp"
#include "OrvexUI/TimerBox.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "Platform/UI/ViewHost.hpp"

using namespace orvex;
using namespace orvex::ui;

namespace {

// The first line of `dump` that holds `needle`, without its indent; empty when none does.
std::string lineWith(const std::string& dump, const std::string& needle) {
    // Works outwards from the match: back to the newline before it, past the indent, then forward
    // to the next newline. For "A\n  Text x\nB" and the needle "x", the match is at 9, the line
    // starts at 2, the indent moves that to 4, and "Text x" is returned.
    size_t at = dump.find(needle);
    if (at == std::string::npos) return "";
    size_t start = dump.rfind('\n', at);
    // A match on the first line has no newline before it, so the line starts at 0.
    start = start == std::string::npos ? 0 : start + 1;
    while (start < dump.size() && dump[start] == ' ') ++start;
    // On a last line without a newline, find gives npos and the length becomes huge. substr cuts
    // it at the end of the string, so the line is still whole.
    return dump.substr(start, dump.find('\n', at) - start);
}

const std::string kLabel = "UIColor.label";
const std::string kWarning = "UIColor.systemTeal";
const std::string kPrimary = "UIColor(red: 0.16, green: 0.55, blue: 1.0, alpha: 1.0)";

class CardsTest : public ::testing::Test {
protected:
    std::string render(View view) {
        host.install(std::move(view));
        return host.dump();
    }
    TestEnvironment env;
    ViewHost host;
};

// Stands in for the engine's rest timer. An empty timer means no rest is running and the
// configured time is used instead. Each completion check is stored with the instant it was given,
// so a test can count the redraws and see their times.
struct FakeRest : RestTimerSource {
    std::optional<RestTimerState> timer;
    int64_t rest = 60;
    std::vector<Date> checks;
    std::optional<RestTimerState> restTimerState() const override { return timer; }
    int64_t configuredRestTime() const override { return rest; }
    void checkForRestCompletion(Date at) override { checks.push_back(at); }
};

}  // namespace

TEST_F(CardsTest, CardIsACaptionedPanelOutlinedByItsActiveFlag) {
    // The count may pass the target: twelve of ten is shown as 12/10 and goes to the bar
    // unclamped. The whole tree is compared here once, which lets the later tests look at single
    // lines.
    EXPECT_EQ(render(RepBox{12, 10, false}),
              "ZStack alignment=topLeading\n"
              "  .frame maxWidth=infinity alignment=center\n"
              "  VStack alignment=center spacing=8\n"
              "    .frame maxWidth=infinity alignment=center\n"
              "    .frame maxWidth=infinity alignment=center\n"
              "    .frame height=120 alignment=center\n"
              "    .padding edges=all length=16\n"
              "    .background alignment=center\n"
              "      RoundedRectangle cornerRadius=16 style=continuous fill=UIColor.systemBackground.opacity(0.8)\n"
              "    .overlay alignment=center\n"
              "      RoundedRectangle cornerRadius=16 style=continuous stroke=UIColor.label strokePlacement=centered "
              "lineWidth=2 lineCap=butt lineJoin=miter miterLimit=10 dash=[]\n"
              "    Text \"12/10\" key=\"%lld/%lld\" font=system(size:72,weight:bold,design:rounded) color=UIColor.label\n"
              "      .contentTransition kind=numericText countsDown=false\n"
              "    ProgressView value=12 total=10 tint=" + kPrimary + "\n"
              "      .scaleEffect x=1 y=6 anchor=center\n"
              "      .frame maxWidth=infinity alignment=center\n"
              "  Text \"Reps\" font=system(size:16,weight:regular) weight=medium color=UIColor.secondaryLabel "
              "case=uppercase\n"
              "    .padding edges=all length=16\n");

    std::string active = render(SetBox{2, 4, true});
    // The active flag changes the outline's colour from label to primary and leaves its width and
    // dash as they were.
    EXPECT_EQ(lineWith(active, "stroke="),
              "RoundedRectangle cornerRadius=16 style=continuous stroke=" + kPrimary +
                  " strokePlacement=centered lineWidth=2 lineCap=butt lineJoin=miter miterLimit=10 dash=[]");
    EXPECT_NE(active.find("Text \"2/4\" key=\"%lld/%lld\""), std::string::npos);
    EXPECT_NE(active.find("Text \"Sets\""), std::string::npos);
}

// Values a host passes unchecked: no figure is negative or malformed.
TEST_F(CardsTest, FiguresNeverShowNegativeOrMalformedNumbers) {
    struct Case {
        View view;
        const char* figure;
    };
    // The fourth TimerBox value decides which number is the figure: the remaining time when true,
    // the total when false. That is why 30 of -10 gives 0:00 with it off. The smallest int64 is
    // included because a subtraction such as 60 minus that value does not fit in the type. In the
    // count cards each side is floored by itself, so 2 of -1 gives 2/0.
    const Case cases[] = {
        {TimerBox{-5, 60, false, true, false, {}, {}, {}}, "Text \"0:00\""},
        {TimerBox{30, -10, false, false, false, {}, {}, {}}, "Text \"0:00\""},
        {TimerBox{std::numeric_limits<int64_t>::min(), 60, false, true, false, {}, {}, {}}, "Text \"0:00\""},
        {TimerBox{-70, std::numeric_limits<int64_t>::min(), false, false, false, {}, {}, {}}, "Text \"0:00\""},
        {RepBox{-3, -3, false}, "Text \"0/0\""},
        {RepBox{0, -3, false}, "Text \"0/0\""},
        {SetBox{2, -1, false}, "Text \"2/0\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.figure);
        const std::string dump = render(c.view);
        EXPECT_NE(dump.find(c.figure), std::string::npos) << dump;
        // A minus sign could turn up in three places: at the start of a figure, after the colon of
        // a time, or after the slash of a count. Each is ruled out separately, since a match for
        // the expected figure alone would not exclude a second, bad one.
        EXPECT_EQ(dump.find("Text \"-"), std::string::npos) << dump;
        EXPECT_EQ(dump.find(":-"), std::string::npos) << dump;
        EXPECT_EQ(dump.find("/-"), std::string::npos) << dump;
    }
    auto rest = std::make_shared<FakeRest>();
    // With no timer set, the card falls back on the configured rest, which must be floored at zero
    // too.
    rest->rest = -10;
    EXPECT_NE(render(TimelineTimerBox{rest, false}).find("Text \"0:00\""), std::string::npos);
}

TEST_F(CardsTest, TimerBoxFiguresColoursBarsAndButtons) {
    struct Case {
        int64_t remaining, total;
        bool showControls;
        std::string figure;
        std::string bar;
    };
    // The warning colour begins at ten seconds left, so 10 has it and 11 does not. The bar shows
    // elapsed time: 60 - 10 = 50 and 60 - 11 = 49. Without controls the card shows the full 1:00
    // in the larger font with an empty bar, and the remaining 42 is ignored.
    const Case cases[] = {
        {10, 60, true, "Text \"0:10\" font=system(size:64,weight:bold,design:rounded) color=" + kWarning,
         "ProgressView value=50 total=60"},
        {11, 60, true, "Text \"0:11\" font=system(size:64,weight:bold,design:rounded) color=" + kLabel,
         "ProgressView value=49 total=60"},
        {600, 600, true, "Text \"10:00\" font=system(size:64,weight:bold,design:rounded) color=" + kLabel,
         "ProgressView value=0 total=600"},
        {42, 60, false, "Text \"1:00\" font=system(size:72,weight:bold,design:rounded) color=" + kLabel,
         "ProgressView value=0 total=60"},
    };
    for (const auto& c : cases) {
        std::string dump = render(TimerBox{c.remaining, c.total, false, c.showControls, false, {}, {}, {}});
        // Cuts the bare time out of the expected line to use as the needle. The time starts at
        // index 6, after the opening quote, and for 0:10 the closing quote is at 10, so four
        // characters are taken. A wrong colour or font then shows up as a difference, not as a
        // missing line.
        EXPECT_EQ(lineWith(dump, "Text \"" + c.figure.substr(6, c.figure.find('"', 6) - 6)), c.figure) << c.remaining;
        EXPECT_EQ(lineWith(dump, "ProgressView").substr(0, c.bar.size()), c.bar) << c.remaining;
        EXPECT_EQ(dump.find("Button") != std::string::npos, c.showControls) << c.remaining;
    }

    std::vector<std::string> calls;
    // Builds a paused or running card whose callbacks write their names into calls. Without
    // withResume the resume callback is an empty function.
    auto box = [&](bool paused, bool withResume) {
        return TimerBox{30, 60, true, true, paused, [&] { calls.push_back("pause"); },
                        withResume ? std::function<void()>([&] { calls.push_back("resume"); }) : nullptr,
                        [&] { calls.push_back("skip"); }};
    };
    std::string paused = render(box(true, true));
    EXPECT_EQ(lineWith(paused, "Button style=borderedProminent"),
              "Button style=borderedProminent controlSize=small tint=" + kPrimary);
    // The space after "bordered" is needed to keep the needle from meaning the borderedProminent
    // button.
    EXPECT_EQ(lineWith(paused, "Button style=bordered "), "Button style=bordered controlSize=small tint=" + kPrimary);
    // Pause and Resume take each other's place, so a paused card offers no Pause to tap.
    EXPECT_EQ(host.tap("Pause"), TapResult::notFound);
    EXPECT_EQ(host.tap("Resume"), TapResult::tapped);
    EXPECT_EQ(host.tap("Skip"), TapResult::tapped);
    render(box(false, true));
    EXPECT_EQ(host.tap("Pause"), TapResult::tapped);
    render(box(true, false));
    // The button is still there and reports a tap, but calls gains no second "resume".
    EXPECT_EQ(host.tap("Resume"), TapResult::tapped);  // no callback: nothing happens
    EXPECT_EQ(calls, (std::vector<std::string>{"resume", "skip", "pause"}));
}

TEST_F(CardsTest, LiveRestCardTicksFromTheTimersStartAndChecksTheRestEachRedraw) {
    auto rest = std::make_shared<FakeRest>();
    Date start = env.now();
    rest->timer = RestTimerState(start, 90, std::nullopt, false, std::nullopt, std::nullopt);
    // The card is first drawn between two whole seconds, which shows that its ticks are counted
    // from the timer's start and not from the moment it appears.
    env.advanceBy(0.4);
    std::string dump = render(TimelineTimerBox{rest, true});
    EXPECT_EQ(lineWith(dump, "Text \"1:30\""),
              "Text \"1:30\" font=system(size:72,weight:bold,design:rounded) color=" + kLabel);
    EXPECT_EQ(lineWith(dump, "ProgressView").substr(0, 30), "ProgressView value=0 total=90 ");
    EXPECT_TRUE(lineWith(dump, "TimelineView").ends_with(" interval=1"));

    env.advanceBy(80.0);  // a redraw at every whole second since the start
    // The first drawing makes one check and the ticks at seconds 1 to 80 make eighty more, 81 in
    // all. The clock now stands at 80.4, so the last check belongs to second 80, and 90 - 80
    // leaves the 0:10 that turns the figure to the warning colour.
    ASSERT_EQ(rest->checks.size(), 81u);
    EXPECT_EQ(rest->checks.back() - start, 80.0);
    dump = host.dump();
    EXPECT_EQ(lineWith(dump, "Text \"0:10\""),
              "Text \"0:10\" font=system(size:72,weight:bold,design:rounded) color=" + kWarning);
    EXPECT_EQ(lineWith(dump, "ProgressView").substr(0, 31), "ProgressView value=80 total=90 ");

    // Paused without a stored time left: 0:00, warning colour, full bar. The object's change redraws.
    rest->timer = RestTimerState(start, 90, 120.0, true, start + 5, std::nullopt);
    rest->objectWillChange().send();
    env.runUntilIdle();
    dump = host.dump();
    EXPECT_EQ(lineWith(dump, "Text \"0:00\""),
              "Text \"0:00\" font=system(size:72,weight:bold,design:rounded) color=" + kWarning);
    EXPECT_EQ(lineWith(dump, "ProgressView").substr(0, 33), "ProgressView value=120 total=120 ");

    // Outside a rest: the configured rest, no timeline, no transition, no more checks.
    rest->timer.reset();
    rest->objectWillChange().send();
    env.runUntilIdle();
    // Counted only after the pending redraw has run, so that the five seconds that follow can show
    // that no tick is left.
    size_t checks = rest->checks.size();
    env.advanceBy(5);
    dump = host.dump();
    EXPECT_EQ(rest->checks.size(), checks);
    EXPECT_EQ(dump.find("TimelineView"), std::string::npos);
    EXPECT_EQ(lineWith(dump, "Text \"1:00\""),
              "Text \"1:00\" font=system(size:72,weight:bold,design:rounded) color=" + kLabel);
    EXPECT_EQ(dump.find("contentTransition"), std::string::npos);
}
