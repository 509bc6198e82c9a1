#pragma once

// The card every figure of the workout screen sits in, and the parts its figures share.

#include <cstdint>
#include <string>

#include "OrvexCore/Model/OrvexTheme.hpp"
#include "Platform/UI/View.hpp"

namespace orvex {

// The theme the screen's cards and header draw with, read at each evaluation: the process-wide
// one that hosts set through the SDK.
std::shared_ptr<ThemeManager> screenTheme();
ui::Color themeColor(ThemeManager::ColorKey key);

// A rounded panel with an upper-case caption in its top-left corner over `content`.
struct WorkoutBox {
    std::string title;
    ui::View content;
    bool isActive = false;

    ui::View body() const;
};

namespace cards {

// "%d:%02d" of whole seconds: 90 is "1:30", 600 is "10:00"; zero or less is "0:00".
std::string timeText(int64_t seconds);
// The large figure's font: system `size`, bold, rounded.
ui::Font figureFont(double size);
// Figure drawn in the timer-warning colour at 10 seconds or fewer.
ui::Color warningColor(int64_t remainingSeconds);
// Linear bar tinted with the theme's primary, six times as tall, full width.
ui::View progressBar(double value, double total);
// Figure over bar, centred, full width.
ui::View figureStack(double spacing, ui::View figure, ui::View bar);
// "3/10" as a localized count key, 72 points, numeric transition, bar of current out of total;
// a count below zero shows as 0.
ui::View countDisplay(int64_t current, int64_t total);

}  // namespace cards

}  // namespace orvex
