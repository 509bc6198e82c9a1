/*
 * Holds the code of a failed link operation and turns it into a number or an English sentence. The
 * code is the only field, so two errors are equal exactly when their codes are.
 */
#pragma once

#include <string>

namespace orvex {

// Why a link operation failed; the codes are those of the platform's watch-session errors.
struct LinkError {
    enum class Code : int {
        genericError = 7001,
        sessionNotActivated = 7004,
        deviceNotPaired = 7005,
        watchAppNotInstalled = 7006,
        notReachable = 7007,
        messageReplyTimedOut = 7012,
        deliveryFailed = 7014,
        remoteSessionUnavailable = 7100,
    };

    Code code = Code::genericError;

    int rawValue() const { return static_cast<int>(code); }
    std::string localizedDescription() const;
    bool operator==(const LinkError&) const = default;
};

// Defined in a header, so it must be inline for several sources to include it.
inline std::string LinkError::localizedDescription() const {
    switch (code) {
        case Code::sessionNotActivated: return "The session has not been activated.";
        case Code::deviceNotPaired: return "The counterpart device is not paired.";
        case Code::watchAppNotInstalled: return "The counterpart app is not installed.";
        case Code::notReachable: return "The counterpart device is not reachable.";
        case Code::messageReplyTimedOut: return "The message reply took too long.";
        case Code::deliveryFailed: return "The payload could not be delivered.";
        case Code::remoteSessionUnavailable: return "No remote workout session is mirrored.";
        // Shares the closing sentence with values outside the enumeration. With no default label,
        // compilers can warn when a new code lacks its case.
        case Code::genericError: break;
    }
    return "The operation could not be completed.";
}

}  // namespace orvex
