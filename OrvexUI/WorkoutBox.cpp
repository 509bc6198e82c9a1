/*
 * Supplies the card frame and the shared drawing helpers used by the figures on the workout
 * screen. Colours and the caption font are looked up in the shared theme each time a view is
 * built, so nothing is cached here. A count goes through countDisplay, which stacks figure over
 * bar, and WorkoutBox then puts the result in a panel with a caption.
 */
#include "OrvexUI/WorkoutBox.hpp"

#include <algorithm>
#include <cstdio>

namespace orvex {

using namespace ui;

std::shared_ptr<ThemeManager> screenTheme() { return ThemeManager::shared(); }

ui::Color themeColor(ThemeManager::ColorKey key) { return ui::Color(screenTheme()->color(key)); }

View WorkoutBox::body() const {
    auto theme = screenTheme();
    auto panel = Shape::roundedRectangle(16, CornerStyle::continuous);
    Color outline = themeColor(isActive ? &OrvexTheme::Colors::primary : &OrvexTheme::Colors::textOnBackground);
    // The fixed 120 height sits inside 16 of padding on each side, so a panel is 152 tall whatever
    // its figure, which keeps stacked cards equal.
    View contentLayer = content.frame({.maxWidth = infinity})
                            .frame({.height = 120})
                            .padding(16)
                            .background(panel.fill(themeColor(&OrvexTheme::Colors::background).opacity(0.8)))
                            .overlay(panel.stroke(outline, {.lineWidth = 2}));
    View caption = TextVerbatim(title)
                       .font(Font(theme->font(&OrvexTheme::Typography::captionFont)))
                       .fontWeight(FontWeight::medium)
                       .foregroundColor(themeColor(&OrvexTheme::Colors::subtextOnBackground))
                       .textCase(TextCase::uppercase)
                       .padding(16);
    return ZStack(Alignment::topLeading, {contentLayer, caption}).frame({.maxWidth = infinity});
}

namespace cards {

std::string timeText(int64_t seconds) {
    // A host's unchecked rest may be negative: nothing left reads as 0:00.
    if (seconds <= 0) return "0:00";
    // Minutes of the largest int64_t take 18 digits, so the text needs 22 bytes with its
    // terminator and cannot be cut short. 125 seconds gives 2:05.
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

Font figureFont(double size) { return Font::system(size, FontWeight::bold, FontDesign::rounded); }

Color warningColor(int64_t remainingSeconds) {
    // Zero and negative values count as warning too.
    if (remainingSeconds <= 10) return Color(screenTheme()->actionSkip());
    return themeColor(&OrvexTheme::Colors::textOnBackground);
}

View progressBar(double value, double total) {
    return ProgressView(value, total)
        .tint(themeColor(&OrvexTheme::Colors::primary))
        .scaleEffect(1, 6, Alignment::center)
        .frame({.maxWidth = infinity});
}

View figureStack(double spacing, View figure, View bar) {
    return VStack(Alignment::center, spacing, {std::move(figure), std::move(bar)}).frame({.maxWidth = infinity});
}

View countDisplay(int64_t current, int64_t total) {
    // Counts a host passes unchecked never show below zero.
    current = std::max<int64_t>(current, 0);
    total = std::max<int64_t>(total, 0);
    // Only the lower end is limited: 12 of 10 stays 12/10, while -1 of 10 becomes 0/10.
    View figure = Text("%lld/%lld", {current, total})
                      .font(figureFont(72))
                      .foregroundColor(themeColor(&OrvexTheme::Colors::textOnBackground))
                      .contentTransition(ContentTransition::numericText(false));
    return figureStack(8, figure, progressBar(static_cast<double>(current), static_cast<double>(total)));
}

}  // namespace cards

}  // namespace orvex
