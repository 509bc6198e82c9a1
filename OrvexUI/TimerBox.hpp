#pragma once

#include <cstdint>
#include <functional>

#include "Platform/UI/View.hpp"

namespace orvex {

// A rest countdown for hosts' own screens. With controls it shows the time left, the time gone as
// a bar, and Pause (Resume while paused) and Skip; without, the whole rest and an empty bar.
struct TimerBox {
    int64_t remaining = 0;
    int64_t total = 0;
    bool isActive = false;
    bool showControls = false;
    bool isPaused = false;
    std::function<void()> onPause;
    std::function<void()> onResume;
    std::function<void()> onSkip;

    ui::View body() const;
};

}  // namespace orvex
