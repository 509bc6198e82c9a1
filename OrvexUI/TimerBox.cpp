/*
 * Builds a rest card purely from the values its host passes in; nothing here counts down or keeps
 * state. The host supplies new values to move the figure, and taps go back to it through the three
 * callbacks.
 */
#include "OrvexUI/TimerBox.hpp"

#include "OrvexUI/WorkoutBox.hpp"

namespace orvex {

using namespace ui;

namespace {

View timerDisplay(const TimerBox& box) {
    if (!box.showControls) {
        View figure = TextVerbatim(cards::timeText(box.total))
                          .font(cards::figureFont(72))
                          .foregroundColor(themeColor(&OrvexTheme::Colors::textOnBackground));
        return cards::figureStack(8, figure, cards::progressBar(0, static_cast<double>(box.total)));
    }
    View figure = TextVerbatim(cards::timeText(box.remaining))
                      .font(cards::figureFont(64))
                      .foregroundColor(cards::warningColor(box.remaining))
                      .contentTransition(ContentTransition::numericText(false));
    // Both values become double before the subtraction, so extreme host values cannot overflow
    // int64_t; 90 in total with 30 remaining gives 60.
    View bar = cards::progressBar(static_cast<double>(box.total) - static_cast<double>(box.remaining),
                                  static_cast<double>(box.total));
    Color primary = themeColor(&OrvexTheme::Colors::primary);
    bool paused = box.isPaused;
    // The callbacks are copied because the button closures can run after `box`, a reference, is
    // gone.
    auto onPause = box.onPause;
    auto onResume = box.onResume;
    auto onSkip = box.onSkip;
    View toggle = Button(paused ? "Resume" : "Pause",
                         [paused, onPause, onResume] {
                             // `paused` is the value at drawing time, so it matches the title on
                             // the button; an unset callback makes the tap do nothing.
                             const auto& action = paused ? onResume : onPause;
                             if (action) action();
                         })
                      .buttonStyle(BuiltInButtonStyle::borderedProminent)
                      .controlSize(ControlSize::small)
                      .tint(primary);
    View skip = Button("Skip",
                       [onSkip] {
                           if (onSkip) onSkip();
                       })
                    .buttonStyle(BuiltInButtonStyle::bordered)
                    .controlSize(ControlSize::small)
                    .tint(primary);
    return VStack(Alignment::center, 6, {figure, bar, HStack(Alignment::center, 8, {toggle, skip})})
        .frame({.maxWidth = infinity});
}

}  // namespace

View TimerBox::body() const { return WorkoutBox{"Rest", timerDisplay(*this), isActive}; }

}  // namespace orvex
