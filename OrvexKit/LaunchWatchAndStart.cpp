/*
 * Starts a workout on the watch from the phone and keeps the workout's state in step: marked as
 * launching before the request, then either started or given the error when the answer comes. The
 * caller's completion is called last, once that state is settled.
 */
#include "OrvexKit/LaunchWatchAndStart.hpp"

#include "OrvexConnectivity/Phone/PhoneConnectivityManager.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexKit/Orvex.hpp"

namespace orvex {

void launchWatchAndStart(const std::shared_ptr<OrvexWorkout>& workout,
                         std::function<void(const std::optional<PhoneLinkFailure>& failure)> completion) {
    // Without a workout the call ends here and completion is not called.
    if (!workout) return;
    OrvexLogger::info("🚀 Launching Watch app and starting workout");
    workout->updateDevice(DeviceType::watch);
    workout->setIsLaunchingWatch(true);
    workout->setWatchLaunchError(std::nullopt);
    // The caller's reference keeps the workout alive until the launch has answered.
    PhoneConnectivityManager::shared()->startWorkoutOnWatch(
        workout->config(),
        [workout, completion = std::move(completion)](const std::optional<PhoneLinkFailure>& failure) {
            if (failure) {
                OrvexLogger::error("❌ Failed to launch Watch app: " + failure->localizedDescription());
                workout->setWatchLaunchError(toOrvexError(*failure));
                // The error is set before the flag falls, so code watching the flag finds it in
                // place.
                workout->setIsLaunchingWatch(false);
            } else {
                OrvexLogger::info("✅ Watch app launched successfully");
                workout->start();
                workout->setIsLaunchingWatch(false);
            }
            if (completion) completion(failure);
        });
}

}  // namespace orvex
