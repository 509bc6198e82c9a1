#pragma once

#include <cstdint>

#include "Platform/UI/View.hpp"

namespace orvex {

// Repetitions of the current set out of the target; the bar is not clamped, so 12 of 10 is full.
struct RepBox {
    int64_t currentSetRepsCompleted = 0;
    int64_t totalReps = 0;
    bool isActive = false;

    ui::View body() const;
};

}  // namespace orvex
