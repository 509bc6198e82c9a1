#pragma once

#include <memory>
#include <optional>

#include "OrvexCore/Model/TimerStates.hpp"
#include "Platform/UI/ObservableObject.hpp"
#include "Platform/UI/View.hpp"

namespace orvex {

// What the live rest card reads of the screen's view model.
class RestTimerSource : public ui::ObservableObject {
public:
    // The engine's rest timer, absent outside a rest.
    virtual std::optional<RestTimerState> restTimerState() const = 0;
    // The configured rest of the session, whole seconds.
    virtual int64_t configuredRestTime() const = 0;
    // The engine's date-based check of the rest.
    virtual void checkForRestCompletion(Date at) = 0;
};

// The rest card of the workout screen: during a rest it redraws once a second from the timer's
// start and lets the engine check, at each redraw, whether the rest is over.
struct TimelineTimerBox {
    std::shared_ptr<RestTimerSource> viewModel;
    bool isActive = false;

    ui::View body(ui::ViewContext& context) const;
};

}  // namespace orvex
