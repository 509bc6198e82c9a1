#pragma once

#include <functional>
#include <string>

#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "Platform/UI/View.hpp"

namespace orvex {

// The top of the workout screen: the exercise, the status line under it (left out when empty)
// and the two device buttons. Availability picks each button's symbol, selection its fill; the
// two are independent, and neither button is ever disabled.
struct WorkoutHeader {
    std::string statusText;
    WorkoutType workoutType = WorkoutType::squat;
    std::function<void()> onWatchTap;
    std::function<void()> onAirPodsTap;
    bool isWatchAvailable = false;
    bool isWatchSelected = false;
    bool isAirPodsAvailable = false;
    bool isAirPodsSelected = false;

    ui::View body() const;
};

}  // namespace orvex
