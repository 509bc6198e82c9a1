/*
 * Supplies the default colours and fonts, fills the gaps in a host's theme with equal values, and
 * keeps the one shared ThemeManager. Defaults live in function-local statics, made on first call.
 * The shared manager sits in a mutex-guarded slot where null means "not made yet": shared fills
 * it, setShared overwrites it and a reset empties it.
 */
#include "OrvexCore/Model/OrvexTheme.hpp"

#include <mutex>

#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

namespace {

// These makers serve both OrvexDefaults and the theme constructors, so a default changed here
// changes in both places. The system colours have no maker and are named in each place, so they
// must be edited together.
UIColor makePrimary() { return UIColor(0.16, 0.55, 1.0, 1.0); }
UIFont makeTitle() { return UIFont::systemFont(20, UIFont::Weight::semibold); }
UIFont makeBody() { return UIFont::systemFont(16, UIFont::Weight::regular); }
UIFont makeCaption() { return UIFont::systemFont(12, UIFont::Weight::regular); }

}  // namespace

namespace OrvexDefaults {
namespace Colors {
const UIColor& background() {
    static const UIColor c = UIColor::systemBackground();
    return c;
}
const UIColor& primary() {
    static const UIColor c = makePrimary();
    return c;
}
const UIColor& textOnBackground() {
    static const UIColor c = UIColor::label();
    return c;
}
const UIColor& subtextOnBackground() {
    static const UIColor c = UIColor::secondaryLabel();
    return c;
}
const UIColor& textOnPrimary() {
    static const UIColor c = UIColor::white();
    return c;
}
const UIColor& timerWarning() {
    static const UIColor c = UIColor::systemTeal();
    return c;
}
}  // namespace Colors
namespace Fonts {
const UIFont& title() {
    static const UIFont f = makeTitle();
    return f;
}
const UIFont& body() {
    static const UIFont f = makeBody();
    return f;
}
const UIFont& caption() {
    static const UIFont f = makeCaption();
    return f;
}
}  // namespace Fonts
}  // namespace OrvexDefaults

// Parameters share their names with the members. Inside the initialisers the name means the
// parameter, so each member is set from its own optional or, when that is empty, from a new
// default.
OrvexTheme::Colors::Colors(std::optional<UIColor> background, std::optional<UIColor> primary,
                           std::optional<UIColor> textOnBackground,
                           std::optional<UIColor> subtextOnBackground,
                           std::optional<UIColor> textOnPrimary, std::optional<UIColor> timerWarning)
    : background(background ? *background : UIColor::systemBackground()),
      primary(primary ? *primary : makePrimary()),
      textOnBackground(textOnBackground ? *textOnBackground : UIColor::label()),
      subtextOnBackground(subtextOnBackground ? *subtextOnBackground : UIColor::secondaryLabel()),
      textOnPrimary(textOnPrimary ? *textOnPrimary : UIColor::white()),
      timerWarning(timerWarning ? *timerWarning : UIColor::systemTeal()) {}

OrvexTheme::Typography::Typography(std::optional<UIFont> titleFont, std::optional<UIFont> bodyFont,
                                   std::optional<UIFont> captionFont)
    : titleFont(titleFont ? *titleFont : makeTitle()),
      bodyFont(bodyFont ? *bodyFont : makeBody()),
      captionFont(captionFont ? *captionFont : makeCaption()) {}

UIFont ThemeManager::font(FontKey key) const {
    // The key is a pointer to member, applied to the typography once it is known to exist. Without
    // typography there is nothing to apply it to, so even a title key gives the body font.
    if (theme_.typography) return (*theme_.typography).*key;
    return OrvexDefaults::Fonts::body();
}

namespace {

// The shared manager's slot. Registered with SharedInstances on first use, so a test
// environment's reset drops a replaced manager as well as a made one.
struct SharedTheme {
    std::mutex mutex;
    std::shared_ptr<ThemeManager> manager;

    SharedTheme() {
        SharedInstances::registerReset("ThemeManager", [this] {
            // Declared before the guard so that it is destroyed after it: the mutex is released
            // first, and if this was the last reference the manager's destructor runs outside the
            // lock.
            std::shared_ptr<ThemeManager> dropped;
            std::lock_guard<std::mutex> guard(mutex);
            dropped = std::move(manager);
        });
    }
};

SharedTheme& sharedTheme() {
    static SharedTheme* holder = new SharedTheme();  // never destroyed: resets may run at exit
    return *holder;
}

}  // namespace

std::shared_ptr<ThemeManager> ThemeManager::shared() {
    auto& s = sharedTheme();
    std::lock_guard<std::mutex> guard(s.mutex);
    // The test and the creation happen under one lock, so threads racing on the first call all
    // receive the same manager.
    if (!s.manager) s.manager = std::make_shared<ThemeManager>(OrvexTheme(OrvexTheme::Colors(), std::nullopt));
    return s.manager;
}

void ThemeManager::setShared(std::shared_ptr<ThemeManager> manager) {
    auto& s = sharedTheme();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Storing null is allowed and means a fresh default on the next shared call. Callers that
    // already hold the old manager keep it alive through their own pointer.
    s.manager = std::move(manager);
}

void ThemeManager::resetShared() { setShared(nullptr); }

}  // namespace orvex
