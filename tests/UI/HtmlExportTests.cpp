/*
 * Renders view trees to HTML and looks for exact fragments of the resulting markup and CSS. The
 * plain tests build a view, install it in a throwaway host and export its tree; the
 * HtmlExportScreen tests drive a real workout screen by taps, reps and virtual time, then export
 * the tree at the state reached. Since fragments are compared as text, the order of CSS properties
 * and the spacing of numbers in the exporter are part of what is checked.
 */
#include <gtest/gtest.h>

#include "Platform/UI/HtmlExport.hpp"
#include "Platform/UI/ViewHost.hpp"
#include "UI/WorkoutViewTestSupport.hpp"

using namespace orvex;
using namespace orvex::ui;
using namespace orvex::uitest;

namespace {

// The host lives just for this call, which is enough because the export returns a string of its
// own. Options left out mean the default screen and the light appearance.
std::string page(View view, HtmlExportOptions options = {}) {
    ViewHost host;
    host.install(std::move(view));
    return exportHtml(host.tree(), options);
}

bool has(const std::string& html, const std::string& fragment) { return html.find(fragment) != std::string::npos; }

}  // namespace

TEST(HtmlExport, IsOneSelfContainedPageOfTheScreensSize) {
    const std::string html = page(VStack(Alignment::leading, 12, {TextVerbatim("a"), Spacer()}));
    // Searching backwards from position 0 can match at the very start alone, so this is a
    // starts-with check.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_TRUE(has(html, "width:390px;height:844px;"));
    EXPECT_TRUE(has(html, "padding-top:47px;padding-bottom:34px;"));
    EXPECT_TRUE(has(html, "'DejaVu Sans'"));
    EXPECT_TRUE(has(html, "flex-direction:column;align-items:flex-start;gap:12px;"));
    // Each fragment is a way for a page to run code or load something from elsewhere; finding none
    // means the page can be opened without a network.
    for (const char* outside : {"<script", "http:", "https:", "src=", "<link", "@import", "url("}) {
        EXPECT_FALSE(has(html, outside)) << outside;
    }
}

TEST(HtmlExport, EscapesRunTimeTexts) {
    // Three routes into the page are covered: verbatim text, localized text and the title option,
    // which lands in the head instead of the body.
    const std::string html = page(VStack(Alignment::center, std::nullopt,
                                         {TextVerbatim("<script>alert('x')</script> & \"Co\""),
                                          Text("Tom & <Jerry>")}),
                                  {.title = "<t>"});
    EXPECT_FALSE(has(html, "<script"));
    EXPECT_TRUE(has(html, "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;Co&quot;"));
    EXPECT_TRUE(has(html, "Tom &amp; &lt;Jerry&gt;"));
    EXPECT_TRUE(has(html, "<title>&lt;t&gt;</title>"));
}

// A bar with nothing to measure draws empty; the tree keeps what it was given.
TEST(HtmlExport, BarsDrawTheirShareAndNothingWithoutATotal) {
    struct Case {
        double value, total;
        const char* width;
    };
    // The share is value over total, held between 0 and 100%: 1/4 gives 25%, 5/2 stops at 100% and
    // -1/4 at 0%. A total of zero or less gives 0% whatever the value, so 0/0 and 3/0 never reach
    // the CSS as nan or inf.
    const Case cases[] = {{1, 4, "width:25%"}, {0, 0, "width:0%"}, {3, 0, "width:0%"}, {5, 2, "width:100%"},
                          {-1, 4, "width:0%"}, {1, -4, "width:0%"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.width) + " " + std::to_string(c.value) + "/" + std::to_string(c.total));
        const std::string html = page(ProgressView(c.value, c.total));
        EXPECT_TRUE(has(html, std::string("class='fill' style=\"height:100%;") + c.width + ";"));
        EXPECT_FALSE(has(html, "nan"));
        EXPECT_FALSE(has(html, "inf"));
    }
}

TEST(HtmlExport, LayersShapesShadowsAndColoursBecomeCss) {
    // One shape value serves both the fill and the stroke laid over it, so the two share the same
    // 16-point corners.
    auto card = Shape::roundedRectangle(16, CornerStyle::continuous);
    View view = ZStack(Alignment::topTrailing,
                       {View(Color(UIColor::systemBackground())).ignoresSafeArea(),
                        TextVerbatim("x")
                            .foregroundColor(Color(UIColor::label()))
                            .padding(8)
                            .background(View(card.fill(Color::orange()))
                                            .overlay(card.stroke(Color::black(), {.lineWidth = 2}))
                                            .shadow(Color::black().opacity(0.1), 8, 0, 4))
                            .opacity(0.5),
                        View(Shape::capsule().strokeBorder(Color::white(), {.lineWidth = 1.5})).frame({.width = 40, .height = 20})});
    const std::string light = page(view);
    EXPECT_TRUE(has(light, "display:grid;place-items:start end;"));
    EXPECT_TRUE(has(light, "grid-area:1/1;"));
    // The negative margins undo the page's 47px and 34px safe area padding, which is how a layer
    // that ignores the safe area reaches the screen's edges.
    EXPECT_TRUE(has(light, "background:rgba(255,255,255,1);margin-top:-47px;margin-bottom:-34px;"));
    EXPECT_TRUE(has(light, "color:rgba(0,0,0,1);"));
    EXPECT_TRUE(has(light, "border-radius:16px;background:rgba(255,149,0,1);"));
    // A stroke is centred on the outline, so its width of 2 is split into 1px outside and 1px
    // inside, drawn as two shadows that take no room in the layout.
    EXPECT_TRUE(has(light, "box-shadow:0 0 0 1px rgba(0,0,0,1),inset 0 0 0 1px rgba(0,0,0,1);"));
    // The radius of 8 becomes a CSS blur of 4px, half of it; the offsets 0 and 4 pass through
    // unchanged.
    EXPECT_TRUE(has(light, "filter:drop-shadow(0px 4px 4px rgba(0,0,0,0.1));"));
    EXPECT_TRUE(has(light, "opacity:0.5;"));
    EXPECT_TRUE(has(light, "padding:8px;"));
    // Unlike stroke, strokeBorder lies wholly inside the shape, so the full 1.5px is one inset
    // shadow.
    EXPECT_TRUE(has(light, "border-radius:9999px;box-shadow:inset 0 0 0 1.5px rgba(255,255,255,1);"));
    EXPECT_TRUE(has(light, "width:40px;height:20px;"));

    // The same view is exported again: system colours are resolved at export from the appearance
    // option, so background and label swap black and white without the view being rebuilt.
    const std::string dark = page(view, {.appearance = Appearance::dark});
    EXPECT_TRUE(has(dark, "background:rgba(0,0,0,1);margin-top"));
    EXPECT_TRUE(has(dark, "color:rgba(255,255,255,1);"));
}

TEST(HtmlExport, TextStylesSymbolsAndButtons) {
    const std::string html = page(VStack(
        Alignment::center, 8,
        {Text("Headline").font(Font::headline()), Text("Big").font(Font::system(180, FontWeight::bold, FontDesign::rounded)),
         SystemImage("play.fill").font(Font::title2()), SystemImage("no.such.symbol"),
         Button("Go", [] {}).buttonStyle(BuiltInButtonStyle::borderedProminent).controlSize(ControlSize::large).tint(Color::orange()),
         Button("Off", [] {}).disabled(true)}));
    EXPECT_TRUE(has(html, "font-size:17px;font-weight:600;"));
    EXPECT_TRUE(has(html, "font-size:180px;font-weight:700;font-family:'DejaVu Sans',sans-serif;"));
    EXPECT_TRUE(has(html, "font-size:22px;"));
    EXPECT_TRUE(has(html, "<svg class='sym' viewBox='0 0 24 24' width='1.2em' height='1.2em' aria-label='play.fill'>"));
    // A name with no drawing of its own still yields a labelled symbol, with a circle in its
    // place, so the gap shows in the picture instead of vanishing.
    EXPECT_TRUE(has(html, "aria-label='no.such.symbol'><circle"));
    // The prominent style fills the button with the tint and puts white text on it.
    EXPECT_TRUE(has(html, "background:rgba(255,149,0,1);color:white;border-radius:12px;"));
    EXPECT_TRUE(has(html, "justify-content:center;padding:14px 20px;"));
    EXPECT_TRUE(has(html, "opacity:0.4;"));
    EXPECT_EQ(textStyleSize("caption2"), 11);
    EXPECT_EQ(textStyleSize("largeTitle"), 34);
}

class HtmlExportScreen : public WorkoutViewTest {};

// The exit dialog is drawn while presented, as a sheet of its buttons over the screen.
TEST_F(HtmlExportScreen, PresentedDialogIsDrawnOverTheScreen) {
    showAirPods();
    tap("Start Workout");
    env.advanceBy(3);
    // Reps are fed straight to the engine, so the queue has to be drained before the tree is read.
    rep(*model->engine());
    env.runUntilIdle();
    EXPECT_FALSE(has(exportHtml(screen.tree()), "class='dialog'"));
    tap("Finish");
    const std::string html = exportHtml(screen.tree());
    EXPECT_TRUE(has(html, "<div class='dialog-title'>End Your Workout?</div>"));
    EXPECT_TRUE(has(html, "color:rgba(255,59,48,1)\">Exit Without Saving</div>"));
    EXPECT_TRUE(has(html, "font-weight:600\">Cancel</div>"));
    EXPECT_TRUE(has(html, "Save &amp; Exit"));
    // The countdown's dim takes no touches in the picture either.
    tap("Cancel");
    // Cancelling resumes through a fresh countdown, not straight into the set, which is why the
    // dim layer is there to be checked.
    EXPECT_TRUE(state().is<WorkoutState::Countdown>());
    EXPECT_TRUE(has(exportHtml(screen.tree()), "pointer-events:none;"));
}

// The panel's row gives every button an equal share, padding included; a long figure breaks
// within the column instead of widening the page.
TEST_F(HtmlExportScreen, RowButtonsShareTheWidthEquallyAndLongWordsBreak) {
    showAirPods(2, 2, 3);
    tap("Start Workout");
    env.advanceBy(3);
    rep(*model->engine());
    rep(*model->engine());
    env.runUntilIdle();
    // Two reps finish the set in this setup. The check stops the test here if they don't, as the
    // count of three buttons below holds for the resting panel alone.
    ASSERT_TRUE(state().is<WorkoutState::Resting>());
    const std::string html = exportHtml(screen.tree());
    // A share starts from nothing: the buttons' own padding lies inside them, not on the share.
    const std::string share = "<div class='button' style=\"flex:1 1 0;min-width:0;";
    size_t shares = 0;
    for (size_t at = html.find(share); at != std::string::npos; at = html.find(share, at + 1)) {
        ++shares;
        // The slice ends at the first '>' after the match, so it holds this button's opening tag
        // only and padding on elements inside it doesn't count.
        const std::string style = html.substr(at, html.find('>', at) - at);
        EXPECT_EQ(style.find("padding"), std::string::npos) << style;
    }
    EXPECT_EQ(shares, 3u);  // Skip, Pause, Finish
    EXPECT_TRUE(has(html, ".t{white-space:pre-wrap;overflow-wrap:anywhere;"));
    EXPECT_TRUE(has(html, "height:120px;overflow:hidden;"));  // the card keeps a broken figure inside
}

// On a phone too short for the column the page bounds it by the screen: the cards' region gives
// way and scrolls, and the column around it may reach half its padding into the insets.
TEST_F(HtmlExportScreen, OnAShortPhoneTheCardsRegionGivesWayInsideTheScreen) {
    showAirPods();
    // A small screen without a bottom inset replaces the default size, leaving less height than
    // the column wants.
    const std::string html = exportHtml(screen.tree(), {.width = 375, .height = 667, .safeTop = 20, .safeBottom = 0});
    EXPECT_TRUE(has(html, ".safe{box-sizing:border-box;height:100%;display:grid;grid-template-rows:minmax(0,1fr);"));
    EXPECT_TRUE(has(html, "<div class='scroll' style=\"align-self:stretch;flex:0 1 auto;min-height:0;display:flex;"
                          "flex-direction:column;overflow-x:hidden;overflow-y:auto;min-height:0;"));
    // With 16px of padding above and below, 32px in all, half comes to the 16px added to the
    // limit.
    EXPECT_TRUE(has(html, "display:flex;flex-direction:column;box-sizing:border-box;padding:16px;max-height:calc(100% + 16px);"));
    EXPECT_TRUE(has(html, "grid-template-rows:minmax(0,1fr);"));

    // A rest shows the region from its end, where the active rest card is.
    tap("Start Workout");
    env.advanceBy(3);
    for (int i = 0; i < 10; ++i) rep(*model->engine());
    env.runUntilIdle();
    ASSERT_TRUE(state().is<WorkoutState::Resting>());
    // A reversed column starts scrolled to its end in CSS, so the page opens on the last card
    // without needing a script.
    EXPECT_TRUE(has(exportHtml(screen.tree()), "flex-direction:column-reverse;overflow-x:hidden;overflow-y:auto;"));
}
