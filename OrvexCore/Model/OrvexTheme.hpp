#pragma once

// The colours and fonts the kit's screens draw with. OrvexDefaults holds the default of each,
// OrvexTheme is the value a host builds, and ThemeManager answers lookups for one theme.

#include <memory>
#include <optional>

#include "Platform/UI/UIColor.hpp"
#include "Platform/UI/UIFont.hpp"

namespace orvex {

// Each default is made once on first use and then shared: every call returns the same object.
namespace OrvexDefaults {
namespace Colors {
const UIColor& background();           // system background
const UIColor& primary();              // red 0.16, green 0.55, blue 1.0, alpha 1.0
const UIColor& textOnBackground();     // label
const UIColor& subtextOnBackground();  // secondary label
const UIColor& textOnPrimary();        // white
const UIColor& timerWarning();         // system teal
}  // namespace Colors
namespace Fonts {
const UIFont& title();    // system 20, semibold
const UIFont& body();     // system 16, regular
const UIFont& caption();  // system 12, regular
}  // namespace Fonts
}  // namespace OrvexDefaults

struct OrvexTheme {
    struct Colors {
        UIColor background;
        UIColor primary;
        UIColor textOnBackground;
        UIColor subtextOnBackground;
        UIColor textOnPrimary;
        UIColor timerWarning;

        // Each absent colour becomes a newly made colour of the default value: equal to the
        // OrvexDefaults member, but not the same object.
        explicit Colors(std::optional<UIColor> background = std::nullopt,
                        std::optional<UIColor> primary = std::nullopt,
                        std::optional<UIColor> textOnBackground = std::nullopt,
                        std::optional<UIColor> subtextOnBackground = std::nullopt,
                        std::optional<UIColor> textOnPrimary = std::nullopt,
                        std::optional<UIColor> timerWarning = std::nullopt);

        bool operator==(const Colors&) const = default;
    };

    struct Typography {
        UIFont titleFont;
        UIFont bodyFont;
        UIFont captionFont;

        // Each absent font becomes a newly made default: title 20 semibold, body 16 regular,
        // caption 12 regular.
        explicit Typography(std::optional<UIFont> titleFont = std::nullopt,
                            std::optional<UIFont> bodyFont = std::nullopt,
                            std::optional<UIFont> captionFont = std::nullopt);

        bool operator==(const Typography&) const = default;
    };

    Colors colors;
    std::optional<Typography> typography;  // a theme without typography is valid

    OrvexTheme(Colors colors, std::optional<Typography> typography)
        : colors(std::move(colors)), typography(std::move(typography)) {}

    bool operator==(const OrvexTheme&) const = default;
};

// Lookups into one theme, fixed for the manager's life: a new theme means a new manager, and
// whoever still holds the previous manager keeps the previous theme.
class ThemeManager {
public:
    using ColorKey = UIColor OrvexTheme::Colors::*;
    using FontKey = UIFont OrvexTheme::Typography::*;

    explicit ThemeManager(OrvexTheme theme) : theme_(std::move(theme)) {}

    // The process-wide manager the screens read; made on first use with the default colours
    // and no typography. setShared replaces it; resetShared drops it so the next shared() makes
    // a fresh default. Registered as "ThemeManager" with SharedInstances, so a TestEnvironment
    // resets it too.
    static std::shared_ptr<ThemeManager> shared();
    static void setShared(std::shared_ptr<ThemeManager> manager);
    static void resetShared();

    // color(&OrvexTheme::Colors::primary)
    UIColor color(ColorKey key) const { return theme_.colors.*key; }
    // Without typography every key gives OrvexDefaults::Fonts::body().
    UIFont font(FontKey key) const;
    OrvexTheme currentTheme() const { return theme_; }

    UIColor actionStart() const { return theme_.colors.primary; }
    UIColor actionPause() const { return theme_.colors.subtextOnBackground; }
    UIColor actionSkip() const { return theme_.colors.timerWarning; }

private:
    const OrvexTheme theme_;
};

}  // namespace orvex
