/*
 * Lays out the exercise name, the status line and the two device buttons at the top of the workout
 * screen. It holds no changing state: the flags it is given decide how the buttons look, and taps
 * go out through the callbacks.
 */
#include "OrvexUI/WorkoutHeader.hpp"

#include "OrvexUI/DeviceSelectionButtonStyle.hpp"
#include "OrvexUI/WorkoutBox.hpp"

namespace orvex {

using namespace ui;

namespace {

// `isEnabled` is only handed to the style and does not disable the button, so a tap on an
// unavailable device still reaches `action`; an unset action is ignored.
View deviceButton(const std::string& symbol, const std::string& title, std::function<void()> action,
                  bool isSelected, bool isEnabled) {
    View label = VStack(Alignment::center, 2,
                        {SystemImage(symbol).font(Font::callout()), Text(title).font(Font::caption2())});
    return Button(label,
                  [action] {
                      if (action) action();
                  })
        .buttonStyle(std::make_shared<DeviceSelectionButtonStyle>(isSelected, isEnabled,
                                                                  themeColor(&OrvexTheme::Colors::primary),
                                                                  themeColor(&OrvexTheme::Colors::textOnPrimary)));
}

}  // namespace

View WorkoutHeader::body() const {
    View status = statusText.empty() ? View()
                                     : TextVerbatim(statusText)
                                           .font(Font::headline())
                                           .foregroundColor(themeColor(&OrvexTheme::Colors::subtextOnBackground));
    View titles = VStack(Alignment::center, 8,
                         {TextVerbatim(displayName(workoutType))
                              .font(Font::title2())
                              .fontWeight(FontWeight::medium)
                              .foregroundColor(themeColor(&OrvexTheme::Colors::textOnBackground)),
                          status});
    // Symbol and fill come from separate flags: a watch that is selected but unavailable shows the
    // slashed symbol in a filled capsule.
    View buttons = HStack(Alignment::center, 16,
                          {deviceButton(isWatchAvailable ? "applewatch" : "applewatch.slash", "Watch", onWatchTap,
                                        isWatchSelected, isWatchAvailable),
                           deviceButton(isAirPodsAvailable ? "headphones" : "headphones.slash", "AirPods",
                                        onAirPodsTap, isAirPodsSelected, isAirPodsAvailable)});
    return VStack(Alignment::center, 16, {titles, buttons});
}

}  // namespace orvex
