#pragma once

#include <cstdint>

#include "Platform/UI/View.hpp"

namespace orvex {

// The set number out of the sets of the workout.
struct SetBox {
    int64_t currentSetNumber = 0;
    int64_t totalSets = 0;
    bool isActive = false;

    ui::View body() const;
};

}  // namespace orvex
