#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "OrvexConnectivity/Phone/WatchLaunchError.hpp"
#include "OrvexCore/HostAPI/OrvexWorkout.hpp"

namespace orvex {

// Switches `workout` to the watch, launches the watch app with its configuration and starts
// it. `isLaunchingWatch` reads true meanwhile; a failure is published as `watchLaunchError`
// and handed to `completion`, and the workout stays on the watch, not started. The completion
// runs on the main queue, after `start()` on success.
void launchWatchAndStart(const std::shared_ptr<OrvexWorkout>& workout,
                         std::function<void(const std::optional<PhoneLinkFailure>& failure)> completion = nullptr);

}  // namespace orvex
