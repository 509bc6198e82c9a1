#pragma once

#include <functional>

#include "Platform/Runtime/DelayedTask.hpp"

namespace orvex {

// The main thread's queue. Work runs one item at a time, first in first out, also when posted
// from inside running work (it then runs after the current item returns). Tasks posted to the
// main actor, blocks on the main dispatch queue, run-loop timers and sleeping tasks all land here.
class MainQueue {
public:
    static void post(std::function<void()> fn);
    // Runs `fn` on the main queue after `seconds` (negative or NaN: as soon as possible).
    static DelayedTask postAfter(double seconds, std::function<void()> fn);
};

}  // namespace orvex
