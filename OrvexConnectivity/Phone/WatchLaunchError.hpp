#pragma once

#include <string>
#include <variant>

#include "Platform/Link/LinkError.hpp"

namespace orvex {

// Why the watch app could not be brought up with a workout.
struct WatchLaunchError {
    enum class Reason { watchNotReachable, watchAppNotInstalled, noReadySignal };
    Reason reason = Reason::noReadySignal;

    std::string localizedDescription() const {
        switch (reason) {
            case Reason::watchNotReachable:
                return "Your Apple Watch is not reachable. Open the app on your watch and keep it nearby.";
            case Reason::watchAppNotInstalled:
                return "The watch app is not installed on your Apple Watch.";
            case Reason::noReadySignal:
                break;
        }
        return "The watch app did not respond. Open it on your watch and try again.";
    }
    bool operator==(const WatchLaunchError&) const = default;
};

// What a phone-end operation can fail with: a launch error, which the workout screen shows as
// it is, or a link error.
struct PhoneLinkFailure {
    std::variant<WatchLaunchError, LinkError> error;

    bool isWatchLaunchError() const { return std::holds_alternative<WatchLaunchError>(error); }
    std::string localizedDescription() const {
        return std::visit([](const auto& e) { return e.localizedDescription(); }, error);
    }
    bool operator==(const PhoneLinkFailure&) const = default;
};

}  // namespace orvex
