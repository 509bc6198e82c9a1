/*
 * Draws the rest card from a shared timer source. With no timer it shows the configured rest and
 * an empty bar; during a rest a once-a-second timeline recomputes the figure and bar from a copy
 * of the timer state.
 */
#include "OrvexUI/TimelineTimerBox.hpp"

#include <algorithm>
#include <cmath>

#include "OrvexUI/WorkoutBox.hpp"

namespace orvex {

using namespace ui;

namespace {

// Drops the fraction, so 89.9 gives 89. Clamping comes before the cast because converting a double
// outside the int64_t range is undefined; NaN and infinities give 0.
int64_t wholeSecondsTruncated(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    return static_cast<int64_t>(std::clamp(seconds, -9.0e18, 9.0e18));
}

View liveRest(const std::shared_ptr<RestTimerSource>& source) {
    auto timer = source->restTimerState();
    if (!timer) {
        int64_t rest = source->configuredRestTime();
        View figure = TextVerbatim(cards::timeText(rest))
                          .font(cards::figureFont(72))
                          .foregroundColor(themeColor(&OrvexTheme::Colors::textOnBackground));
        return cards::figureStack(8, figure, cards::progressBar(0, static_cast<double>(rest)));
    }
    RestTimerState state = *timer;
    return TimelineView(state.startDate, 1.0, [source, state](Date tick) {
        // The state was copied when the body was evaluated, so this tick still draws from that
        // copy whatever the check does.
        source->checkForRestCompletion(tick);
        // remainingTime already gives the stored paused time (0 when absent) while paused.
        int64_t remaining = std::max<int64_t>(wholeSecondsRoundedUp(state.remainingTime(tick)), 0);
        int64_t total = wholeSecondsTruncated(state.originalDuration);
        View figure = TextVerbatim(cards::timeText(remaining))
                          .font(cards::figureFont(72))
                          .foregroundColor(cards::warningColor(remaining))
                          .contentTransition(ContentTransition::numericText(false));
        // With 90 in total and 30 left, 60 is gone. The inner max keeps the upper bound at 0 or
        // more, as std::clamp requires.
        double gone = static_cast<double>(std::clamp<int64_t>(total - remaining, 0, std::max<int64_t>(total, 0)));
        return cards::figureStack(8, figure, cards::progressBar(gone, static_cast<double>(total)));
    });
}

}  // namespace

View TimelineTimerBox::body(ViewContext& context) const {
    if (!viewModel) return WorkoutBox{"Rest", View(), isActive};
    context.observe(*viewModel);
    return WorkoutBox{"Rest", liveRest(viewModel), isActive};
}

}  // namespace orvex
