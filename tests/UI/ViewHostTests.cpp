/*
 * Exercises ViewHost, which evaluates a view into a tree, keeps state between evaluations and
 * routes taps by title. State writes, object changes and published values mark the view for a
 * redraw that is done later, so several changes can share one evaluation. The tests read results
 * through the text dump, tap results, counters and logs filled by hooks. The fixture's
 * TestEnvironment supplies the queue and virtual clock, and the logs and values that views point
 * to are locals that outlive their host.
 */
#include <gtest/gtest.h>

#include "Platform/Runtime/TestEnvironment.hpp"
#include "Platform/UI/ViewHost.hpp"

using namespace orvex;
using namespace orvex::ui;

namespace {

class ViewHostTest : public ::testing::Test {
protected:
    TestEnvironment env;
};

// The signal goes out before the value changes. That works because observers redraw later, when
// the new value is in place; a redraw run inside send() would still read the old one.
struct Counter : ObservableObject {
    int value = 0;
    void increment() {
        objectWillChange().send();
        ++value;
    }
};

// Counts living instances, so a test can tell whether a state object was reused, made twice or
// leaked. The count is shared by the whole process and must be back at zero when a test ends.
struct Tracked {
    static inline int alive = 0;
    Tracked() { ++alive; }
    ~Tracked() { --alive; }
};

// A composite with a state object, a state value, an observed object and hooks.
struct CounterView {
    std::shared_ptr<Counter> counter;
    std::vector<std::string>* log;

    View body(ViewContext& ctx) const {
        // The factory runs just when this identity has no "tracked" object yet; later evaluations
        // get the stored one back, which keeps the count at one.
        auto tracked = ctx.stateObject<Tracked>("tracked", [] { return std::make_shared<Tracked>(); });
        auto taps = ctx.state<int>("taps", 0);
        // Reading the counter alone would not cause redraws; this call ties its change signal to
        // this view.
        ctx.observe(*counter);
        // The hooks capture copies of the pointer and the value, not this, so they don't depend on
        // the view value staying where it is.
        auto* lines = log;
        int value = counter->value;
        return VStack(Alignment::center, 8,
                      {TextVerbatim("count " + std::to_string(value)),
                       TextVerbatim("taps " + std::to_string(taps.get())),
                       Button("More", [taps] { taps.set(taps.get() + 1); })})
            .onAppear([lines] { lines->push_back("appear"); })
            .onChange(value, [lines, value] { lines->push_back("changed to " + std::to_string(value)); });
    }
};

}  // namespace

TEST_F(ViewHostTest, DumpPrintsOneNodePerLineWithPropertiesInFixedForms) {
    // The translation is set before the install so that Text("Reps") picks it up. The dump then
    // shows the translated text beside its key, while the verbatim "Reps" stays as written and has
    // no key.
    LocalizedStrings::shared()->setTranslation("Reps", "Wiederholungen");
    ViewHost host;
    host.install(ZStack(Alignment::topLeading,
                        {VStack(Alignment::center, 8,
                                {Text("%lld/%lld", {int64_t{3}, int64_t{10}})
                                     .font(Font::system(72, FontWeight::bold, FontDesign::rounded))
                                     .foregroundColor(Color(UIColor::label()))
                                     .contentTransition(ContentTransition::numericText()),
                                 ProgressView(3, 10).scaleEffect(1, 6)})
                             .tint(Color(UIColor(0.16, 0.55, 1.0, 1.0)))
                             .frame({.height = 120, .maxWidth = infinity})
                             .background(Shape::roundedRectangle(16, CornerStyle::continuous)
                                             .strokeBorder(Color::black().opacity(0.5), {.lineWidth = 2})),
                         Text("Reps").textCase(TextCase::uppercase).padding(16),
                         TextVerbatim("Reps")}));
    // Modifiers that wrap a view are printed as indented lines beneath it, ahead of its children.
    // Inherited values appear where they take effect: the tint set on the VStack is printed at the
    // ProgressView. Uppercase is recorded as a property and the text itself isn't altered.
    EXPECT_EQ(host.dump(),
              "ZStack alignment=topLeading\n"
              "  VStack alignment=center spacing=8\n"
              "    .frame height=120 maxWidth=infinity alignment=center\n"
              "    .background alignment=center\n"
              "      RoundedRectangle cornerRadius=16 style=continuous stroke=Color.black.opacity(0.5) "
              "strokePlacement=inside lineWidth=2 lineCap=butt lineJoin=miter miterLimit=10 dash=[]\n"
              "    Text \"3/10\" key=\"%lld/%lld\" font=system(size:72,weight:bold,design:rounded) color=UIColor.label\n"
              "      .contentTransition kind=numericText countsDown=false\n"
              "    ProgressView value=3 total=10 tint=UIColor(red: 0.16, green: 0.55, blue: 1.0, alpha: 1.0)\n"
              "      .scaleEffect x=1 y=6 anchor=center\n"
              "  Text \"Wiederholungen\" key=\"Reps\" case=uppercase\n"
              "    .padding edges=all length=16\n"
              "  Text \"Reps\"\n");
}

TEST_F(ViewHostTest, StateLivesOncePerIdentityAndChangesRedrawWithHooks) {
    auto counter = std::make_shared<Counter>();
    std::vector<std::string> log;
    {
        ViewHost host;
        host.install(CounterView{counter, &log});
        // Installing evaluates at once: the object exists and "appear" is logged before the queue
        // has run.
        EXPECT_EQ(Tracked::alive, 1);
        EXPECT_EQ(log, std::vector<std::string>{"appear"});

        // A state write and an object's change each redraw; the state object stays the same one.
        EXPECT_EQ(host.tap("More"), TapResult::tapped);
        // The queue isn't drained between the tap and these two calls, so all three changes are
        // pending together.
        counter->increment();
        counter->increment();
        env.runUntilIdle();
        EXPECT_NE(host.dump().find("Text \"taps 1\""), std::string::npos);
        EXPECT_NE(host.dump().find("Text \"count 2\""), std::string::npos);
        EXPECT_EQ(Tracked::alive, 1);
        EXPECT_EQ(host.evaluationCount(), 2u);  // one coalesced redraw for three changes
        // The change hook compares the values of two evaluations, here 0 and 2. The 1 in between
        // was never drawn, so it is never reported.
        EXPECT_EQ(log, (std::vector<std::string>{"appear", "changed to 2"}));

        // A root that no longer reaches the view drops its state; reinstalling starts afresh.
        host.install(TextVerbatim("gone"));
        EXPECT_EQ(Tracked::alive, 0);
        host.install(CounterView{counter, &log});
        EXPECT_NE(host.dump().find("Text \"taps 0\""), std::string::npos);
        EXPECT_EQ(log.back(), "appear");
    }
    EXPECT_EQ(Tracked::alive, 0);
    // The counter outlives the host here, so a subscription left behind would call into a
    // destroyed object.
    counter->increment();  // no host left to redraw
    env.runUntilIdle();
}

TEST_F(ViewHostTest, PublishedValuesRedrawAndTimelinesTickOnTheVirtualClock) {
    Published<int> level{1};
    // The start lies a quarter second ahead, so that ticks can be told from whole seconds since
    // the install.
    Date start = env.now() + 0.25;
    std::vector<double> entries;
    struct Timed {
        const Published<int>* level;
        Date start;
        std::vector<double>* entries;
        View body(ViewContext& ctx) const {
            // Observing the published value makes the later assignment redraw the view, apart from
            // the timeline's own ticks.
            ctx.observe(*level);
            auto* seen = entries;
            Date origin = start;
            int shown = level->get();
            return TimelineView(start, 1.0, [seen, origin, shown](Date d) {
                seen->push_back(d - origin);
                return TextVerbatim(std::to_string(shown));
            });
        }
    };
    ViewHost host;
    host.install(Timed{&level, start, &entries});
    env.advanceBy(2.5);  // ticks at start + 1 and start + 2
    level = 7;
    env.runUntilIdle();
    // The install draws with the start date itself, giving 0, although the clock hasn't reached
    // it. Ticks at 1.25 and 2.25 seconds after the install give 1 and 2. The redraw for level 7
    // comes at 2.5 seconds but reuses the last tick's date, so it adds 2 again and not 2.25.
    EXPECT_EQ(entries, (std::vector<double>{0, 1, 2, 2}));
    EXPECT_NE(host.dump().find("Text \"7\""), std::string::npos);
}

TEST_F(ViewHostTest, TapsHonourDisabledStateAndLaterLayers) {
    struct Case {
        const char* name;
        View view;
        TapResult expected;
    };
    int taps = 0;
    auto go = [&taps] { ++taps; };
    View button = Button("Go", go);
    // A later layer covers a button when it can take touches and fills the space: a colour does,
    // even at half opacity, and so does a stack holding a filled shape. Clear colour, text,
    // spacers, a fixed frame and layers without hit testing let the tap through. A button that
    // itself refuses hit testing is reported as not found, while a disabled one is found and
    // reported as disabled.
    std::vector<Case> cases = {
        {"plain", button, TapResult::tapped},
        {"disabled container", VStack(Alignment::center, {}, {button}).disabled(true), TapResult::disabled},
        {"covered by a later colour", ZStack(Alignment::center, {button, Color::black().opacity(0.5)}),
         TapResult::covered},
        {"covered by a later stack holding a filled shape",
         ZStack(Alignment::center,
                {button, ZStack(Alignment::center, {Shape::capsule().fill(Color::orange()), TextVerbatim("x")})}),
         TapResult::covered},
        {"over its own backdrop", ZStack(Alignment::center, {Color::black(), button}), TapResult::tapped},
        {"a later text or spacer column does not cover",
         ZStack(Alignment::center, {button, VStack(Alignment::center, {}, {Spacer(), TextVerbatim("x")})}),
         TapResult::tapped},
        {"clear colour", ZStack(Alignment::center, {button, Color::clear()}), TapResult::tapped},
        {"later layer without hit testing",
         ZStack(Alignment::center, {button, View(Color::black()).allowsHitTesting(false)}), TapResult::tapped},
        {"inside a layer without hit testing", ZStack(Alignment::center, {button.allowsHitTesting(false)}),
         TapResult::notFound},
        {"covered by an overlay", button.overlay(Color::white()), TapResult::covered},
        {"fixed-size colour covers nothing", ZStack(Alignment::center, {button, View(Color::black()).frame({.width = 10})}),
         TapResult::tapped},
        {"top one of two takes it", ZStack(Alignment::center, {Button("Go", {}).disabled(true), button}),
         TapResult::tapped},
        {"no such title", Button("Stop", go), TapResult::notFound},
    };
    for (auto& c : cases) {
        ViewHost host;
        host.install(c.view);
        taps = 0;
        EXPECT_EQ(host.tap("Go"), c.expected) << c.name;
        // The result and the action must agree: the action runs once for a tap that lands and not
        // at all for the other results.
        EXPECT_EQ(taps, c.expected == TapResult::tapped ? 1 : 0) << c.name;
    }
}

TEST_F(ViewHostTest, ConfirmationDialogShowsWhileItsBindingIsTrue) {
    struct Screen {
        std::vector<std::string>* chosen;
        View body(ViewContext& ctx) const {
            // The same state handle is the dialog's binding and is captured by the buttons, so
            // they all read and write one flag.
            auto shown = ctx.state<bool>("shown", false);
            auto* log = chosen;
            return Button("Open", [shown] { shown.set(true); })
                .confirmationDialog("End?", Visibility::visible, shown,
                                    {{"Save", std::nullopt, [log] { log->push_back("save"); }},
                                     {"Cancel", ButtonRole::cancel,
                                      [log, shown] { log->push_back(shown.get() ? "still shown" : "closed first"); }}});
        }
    };
    std::vector<std::string> chosen;
    ViewHost host;
    host.install(Screen{&chosen});
    EXPECT_NE(host.dump().find(".confirmationDialog title=\"End?\" titleVisibility=visible presented=false\n"),
              std::string::npos);
    // The dialog's buttons can't be reached until it is presented, though its modifier is already
    // in the tree.
    EXPECT_EQ(host.tap("Save"), TapResult::notFound);

    host.tap("Open");
    // The dump shows the new state without the test draining the queue. The dialog's buttons are
    // listed under the modifier, ahead of the button's own label.
    EXPECT_EQ(host.dump(),
              "Button style=automatic\n"
              "  .confirmationDialog title=\"End?\" titleVisibility=visible presented=true\n"
              "    Button\n      Text \"Save\" key=\"Save\"\n"
              "    Button role=cancel\n      Text \"Cancel\" key=\"Cancel\"\n"
              "  Text \"Open\" key=\"Open\"\n");
    EXPECT_EQ(host.tap("Open"), TapResult::covered);  // the dialog takes every touch
    EXPECT_EQ(host.tap("Cancel"), TapResult::tapped);
    // The binding is already false when the button's action runs, so an action that sets it to
    // true again would not be overwritten by the closing.
    EXPECT_EQ(chosen, std::vector<std::string>{"closed first"});
    EXPECT_NE(host.dump().find("presented=false"), std::string::npos);

    host.tap("Open");
    // Dismissing clears the binding without running a button's action, not even Cancel's, so
    // chosen keeps its single entry. The second call finds no dialog and returns false.
    EXPECT_TRUE(host.dismissDialog());
    EXPECT_NE(host.dump().find("presented=false"), std::string::npos);
    EXPECT_FALSE(host.dismissDialog());
    EXPECT_EQ(chosen.size(), 1u);
}

namespace {

// Draws its label dimmed while held, and says so in the tree.
struct DimWhilePressed : ButtonStyle {
    std::string name() const override { return "DimWhilePressed"; }
    // The body is built again when the press state changes, so the look follows isPressed and the
    // style needs no state of its own.
    View makeBody(const ButtonStyleConfiguration& c) const override {
        return c.label.padding(4).opacity(c.isPressed ? 0.5 : 1.0);
    }
};

}  // namespace

TEST_F(ViewHostTest, PressAndReleaseDriveTheButtonStyle) {
    int taps = 0;
    ViewHost host;
    // Style and control size are set on the container and inherited by the buttons in it.
    host.install(VStack(Alignment::center, {}, {Button("Hold", [&] { ++taps; }), Button("Other", {})})
                     .buttonStyle(std::make_shared<DimWhilePressed>())
                     .controlSize(ControlSize::large));
    EXPECT_NE(host.dump().find("Button style=DimWhilePressed controlSize=large\n    Text \"Hold\" key=\"Hold\"\n"
                               "      .padding edges=all length=4\n      .opacity value=1\n"),
              std::string::npos);
    // A press only marks the button as held; the action waits for the release, which is why taps
    // is still 0 after the redraw.
    EXPECT_EQ(host.press("Hold"), TapResult::tapped);
    env.runUntilIdle();
    std::string held = host.dump();
    EXPECT_NE(held.find("Button style=DimWhilePressed controlSize=large pressed=true\n"), std::string::npos);
    EXPECT_NE(held.find(".opacity value=0.5\n"), std::string::npos);
    EXPECT_EQ(taps, 0);
    EXPECT_EQ(host.release(), TapResult::tapped);
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(host.dump().find("pressed=true"), std::string::npos);
    // The first release ended the hold, so there is nothing left to let go and the action doesn't
    // run twice.
    EXPECT_EQ(host.release(), TapResult::notFound);
}
