#include "Platform/Runtime/Clock.hpp"

#include <chrono>

namespace orvex {

// Placeholder until the scheduler drivers land.
Date Clock::now() {
    using namespace std::chrono;
    return Date(duration<double>(system_clock::now().time_since_epoch()).count());
}

}  // namespace orvex
