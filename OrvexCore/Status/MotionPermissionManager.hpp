#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Devices/AppBundle.hpp"
#include "Platform/Devices/HeadphoneMotion.hpp"
#include "Platform/Devices/MotionActivity.hpp"

namespace orvex {

struct OrvexError;

// Decides whether the kit may use head motion and, when the user has not been asked yet, raises
// the system prompt. It keeps no state of its own: every decision reads the system again.
class MotionPermissionManager {
public:
    enum class PermissionStatus { notDetermined, denied, authorized, restricted, notAvailable };
    enum class PermissionError { notAvailable, denied, missingUsageDescription, restricted };

    // success, or failure with an error.
    struct PermissionResult {
        std::optional<PermissionError> error;

        static PermissionResult success() { return {}; }
        static PermissionResult failure(PermissionError e) { return {e}; }
        bool isSuccess() const { return !error.has_value(); }
        bool operator==(const PermissionResult&) const = default;
    };
    using Completion = std::function<void(PermissionResult)>;

    static constexpr const char* usageDescriptionKey = "NSMotionUsageDescription";
    // Domain of the errors in their general form (toOrvexError).
    static constexpr const char* errorDomain = "OrvexCore.MotionPermissionManager.PermissionError";

    static std::shared_ptr<MotionPermissionManager> shared();
    // nullptr collaborators get the defaults: a new headphone motion source, a new activity
    // manager, the host app's main bundle (read afresh on every decision).
    MotionPermissionManager(std::shared_ptr<HeadphoneMotionSource> headphoneMotionManager = nullptr,
                            std::shared_ptr<MotionActivityManager> activityManager = nullptr,
                            std::shared_ptr<Bundle> mainBundle = nullptr);

    // No prompt, no log line.
    PermissionStatus checkHeadphoneMotionPermission() const;
    // Decides at once where it can (the completion then runs on the caller's thread before this
    // returns), else raises the prompt (the completion then runs later on the main queue).
    // The completion is called exactly once.
    void requestHeadphoneMotionPermission(Completion completion);
    void requestHeadphoneMotionPermissionViaActivityManager(Completion completion);

    const std::shared_ptr<HeadphoneMotionSource>& headphoneMotionManager() const { return headphoneMotionManager_; }
    const std::shared_ptr<MotionActivityManager>& activityManager() const { return activityManager_; }

private:
    bool hasUsageDescription() const;

    std::shared_ptr<HeadphoneMotionSource> headphoneMotionManager_;
    std::shared_ptr<MotionActivityManager> activityManager_;
    std::shared_ptr<Bundle> mainBundle_;
};

using PermissionStatus = MotionPermissionManager::PermissionStatus;
using PermissionError = MotionPermissionManager::PermissionError;

// Case names: "notDetermined", "denied", ...
std::string_view caseName(MotionPermissionManager::PermissionStatus status);
std::string_view caseName(MotionPermissionManager::PermissionError error);
std::string_view errorDescription(MotionPermissionManager::PermissionError error);
std::string_view recoverySuggestion(MotionPermissionManager::PermissionError error);
// The error as the engine's callbacks carry it: errorDomain, the case's position as its code,
// the description as its text.
OrvexError toOrvexError(MotionPermissionManager::PermissionError error);

}  // namespace orvex
