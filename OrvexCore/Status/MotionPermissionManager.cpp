/*
 * Turns the system's motion authorization, the availability of headphone motion and the presence
 * of the usage description into one status, and turns a request into a success or a typed error. A
 * request tests availability first, then the usage description, then the authorization. Only an
 * undetermined authorization goes on to an activity query, whose callback reads the authorization
 * again. The free functions at the top supply the log names, the user-facing texts and the general
 * error form.
 */
#include "OrvexCore/Status/MotionPermissionManager.hpp"

#include <string>
#include <utility>

#include "OrvexCore/Model/OrvexError.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

using Status = MotionPermissionManager::PermissionStatus;
using Error = MotionPermissionManager::PermissionError;
using Result = MotionPermissionManager::PermissionResult;

namespace {

// Availability is not part of the system's answer, so notAvailable never comes from here;
// checkHeadphoneMotionPermission() adds it.
Status statusFromSystem(MotionAuthorizationStatus system) {
    switch (system) {
        case MotionAuthorizationStatus::notDetermined: return Status::notDetermined;
        case MotionAuthorizationStatus::restricted: return Status::restricted;
        case MotionAuthorizationStatus::denied: return Status::denied;
        case MotionAuthorizationStatus::authorized: return Status::authorized;
    }
    return Status::notDetermined;  // a value the system added later
}

}  // namespace

std::string_view caseName(Status status) {
    switch (status) {
        case Status::notDetermined: return "notDetermined";
        case Status::denied: return "denied";
        case Status::authorized: return "authorized";
        case Status::restricted: return "restricted";
        case Status::notAvailable: return "notAvailable";
    }
    // Reached only when the value matches no enumerator, for instance after a cast from an
    // integer.
    return "notDetermined";
}

std::string_view caseName(Error error) {
    switch (error) {
        case Error::notAvailable: return "notAvailable";
        case Error::denied: return "denied";
        case Error::missingUsageDescription: return "missingUsageDescription";
        case Error::restricted: return "restricted";
    }
    return "denied";
}

std::string_view errorDescription(Error error) {
    switch (error) {
        case Error::notAvailable: return "Motion tracking is not supported on this device";
        case Error::denied:
            return "Motion tracking permission has been denied. Please enable in Settings > Privacy & Security > "
                   "Motion & Fitness";
        case Error::missingUsageDescription:
            return "NSMotionUsageDescription is required in Info.plist for motion tracking. Please contact the app "
                   "developer to add this privacy usage description.";
        case Error::restricted: return "Motion tracking is restricted on this device";
    }
    return "";
}

std::string_view recoverySuggestion(Error error) {
    switch (error) {
        case Error::notAvailable: return "Try using a different device or workout configuration";
        case Error::denied: return "Go to Settings > Privacy & Security > Motion & Fitness and enable access for this app";
        case Error::missingUsageDescription:
            return "The app needs to be updated with proper privacy descriptions. Contact the app developer.";
        case Error::restricted: return "Motion tracking may be disabled by device restrictions or parental controls";
    }
    return "";
}

OrvexError toOrvexError(Error error) {
    // The code follows the order of the enumerators: notAvailable gives 0, denied 1,
    // missingUsageDescription 2, restricted 3. Inserting or reordering cases changes the codes
    // that receivers see.
    return OrvexError{MotionPermissionManager::errorDomain, static_cast<int64_t>(error), std::string(errorDescription(error))};
}

std::shared_ptr<MotionPermissionManager> MotionPermissionManager::shared() {
    static SharedInstance<MotionPermissionManager> instance(
        "MotionPermissionManager", [] { return std::make_shared<MotionPermissionManager>(); });
    return instance.get();
}

// A null bundle stays null here, unlike the other two collaborators; hasUsageDescription()
// resolves it at each call.
MotionPermissionManager::MotionPermissionManager(std::shared_ptr<HeadphoneMotionSource> headphoneMotionManager,
                                                 std::shared_ptr<MotionActivityManager> activityManager,
                                                 std::shared_ptr<Bundle> mainBundle)
    : headphoneMotionManager_(headphoneMotionManager ? std::move(headphoneMotionManager) : HeadphoneMotionSource::make()),
      activityManager_(activityManager ? std::move(activityManager) : std::make_shared<MotionActivityManager>()),
      mainBundle_(std::move(mainBundle)) {}

bool MotionPermissionManager::hasUsageDescription() const {
    auto bundle = mainBundle_ ? mainBundle_ : Bundle::main();
    // Only the key's presence counts; its value is not looked at, so an empty text passes too.
    return bundle->objectForInfoDictionaryKey(usageDescriptionKey).has_value();
}

Status MotionPermissionManager::checkHeadphoneMotionPermission() const {
    if (!headphoneMotionManager_->isDeviceMotionAvailable()) return Status::notAvailable;
    // PermissionStatus has no case for a missing description, so it appears as denied here. A
    // request tests the key itself and can therefore report missingUsageDescription instead.
    if (!hasUsageDescription()) return Status::denied;
    return statusFromSystem(MotionActivityManager::authorizationStatus());
}

void MotionPermissionManager::requestHeadphoneMotionPermission(Completion completion) {
    if (!headphoneMotionManager_->isDeviceMotionAvailable()) {
        completion(Result::failure(Error::notAvailable));
        return;
    }
    // This must come before any activity query: the system terminates an app that reaches for
    // motion data without this Info.plist key.
    if (!hasUsageDescription()) {
        completion(Result::failure(Error::missingUsageDescription));
        return;
    }
    // The check repeats both tests above, so a denied status at this point normally comes from the
    // system's own authorization.
    Status status = checkHeadphoneMotionPermission();
    OrvexLogger::debug("Headphone motion status check: " + std::string(caseName(status)));
    switch (status) {
        case Status::notDetermined:
            OrvexLogger::debug("Headphone motion permission not determined, requesting...");
            // The completion is handed over here, so this branch must not call it itself; the
            // query's callback does.
            requestHeadphoneMotionPermissionViaActivityManager(std::move(completion));
            return;
        case Status::denied:
            OrvexLogger::warning("Headphone motion permission denied");
            completion(Result::failure(Error::denied));
            return;
        case Status::authorized:
            OrvexLogger::debug("Headphone motion permission already authorized");
            completion(Result::success());
            return;
        case Status::restricted:
            OrvexLogger::warning("Headphone motion permission restricted");
            completion(Result::failure(Error::restricted));
            return;
        // Met only if headphone motion became unavailable between the first test and the status
        // check.
        case Status::notAvailable:
            completion(Result::failure(Error::notAvailable));
            return;
    }
}

void MotionPermissionManager::requestHeadphoneMotionPermissionViaActivityManager(Completion completion) {
    // An empty query (from now to now): its only purpose is to make the system ask the user.
    Date now = Clock::now();
    // The callback owns the completion and does not capture this manager, so it stays valid even
    // if the manager is destroyed while the user is still answering.
    activityManager_->queryActivityStarting(
        now, now, nullptr,
        [completion = std::move(completion)](const std::optional<std::vector<MotionActivity>>&,
                                             const std::optional<DeviceError>&) {
            // The query's activities and error are both ignored; only the authorization read now
            // decides. A query that ends in an error still gives success when the status is
            // authorized.
            MotionAuthorizationStatus status = MotionActivityManager::authorizationStatus();
            OrvexLogger::debug("After headphone activity query, new status: " + caseName(status));
            switch (status) {
                case MotionAuthorizationStatus::authorized: completion(Result::success()); return;
                case MotionAuthorizationStatus::restricted: completion(Result::failure(Error::restricted)); return;
                // Covers notDetermined as well as denied: a prompt that left no decision is
                // reported as denied. Nothing is remembered, so a later request that still finds
                // notDetermined queries again.
                default: completion(Result::failure(Error::denied)); return;
            }
        });
}

}  // namespace orvex
