/*
 * Passes the host's static calls on to the shared analytics, data-collection manager, headless
 * coordinator, theme holder and logger. The one value kept here is the watch session ownership, in
 * a slot made on first use. The convenience overloads reduce to the fuller ones: a bool becomes a
 * log level, and a theme becomes a new theme holder. Log lines follow the level change, so the new
 * level decides whether they appear.
 */
#include "OrvexCore/HostAPI/OrvexSDK.hpp"

#include <mutex>
#include <utility>

#include "OrvexCore/DataCollection/DataCollectionManager.hpp"
#include "OrvexCore/HostAPI/HeadlessWorkoutCoordinator.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {
namespace {

// The ownership lives for the process; a test environment puts it back to sdkOwned.
struct OwnershipSlot {
    // The reset keeps a pointer to this slot, so the slot must stay at one address for as long as
    // resets can run; the static in ownership() provides that.
    OwnershipSlot() {
        SharedInstances::registerReset("OrvexSDK.watchSessionOwnership",
                                       [this] { value = OrvexWatchSessionOwnership::sdkOwned; });
    }
    OrvexWatchSessionOwnership value = OrvexWatchSessionOwnership::sdkOwned;
};

// A function-local static is built on first use, once even under a race, so the registration does
// not depend on the order in which globals of different source files are initialised.
OwnershipSlot& ownership() {
    static OwnershipSlot slot;
    return slot;
}

// Each theme gets a new holder and the current one is not edited, so code that kept an earlier
// pointer goes on seeing the earlier theme.
std::shared_ptr<ThemeManager> makeThemeManager(const OrvexTheme& theme) { return std::make_shared<ThemeManager>(theme); }

}  // namespace

std::shared_ptr<ThemeManager> OrvexSDK::themeManager() { return ThemeManager::shared(); }

void OrvexSDK::setThemeManager(std::shared_ptr<ThemeManager> manager) { ThemeManager::setShared(std::move(manager)); }

void OrvexSDK::initialize(const std::string& apiKey, OrvexAnalytics::Completion completion) {
    OrvexAnalytics::shared()->initialize(apiKey, std::move(completion));
}

void OrvexSDK::initialize(const std::string& apiKey, OrvexWatchSessionOwnership watchSessionOwnership,
                          OrvexAnalytics::Completion completion) {
    // Set before the call so that code run during initialisation, the completion included, reads
    // the new ownership. It is not put back if initialisation fails, and a later two-argument call
    // leaves it unchanged.
    ownership().value = watchSessionOwnership;
    initialize(apiKey, std::move(completion));
}

OrvexWatchSessionOwnership OrvexSDK::watchSessionOwnership() { return ownership().value; }

OrvexLogLevel OrvexSDK::logLevel() { return OrvexLogger::logLevel(); }

void OrvexSDK::setLogLevel(OrvexLogLevel level) {
    // Must come before the announcement: on a change from none to verbose, a line written first
    // would still be judged by none.
    OrvexLogger::setLogLevel(level);
    // The severity of each announcement follows the level, so minimal speaks through error and
    // standard through warning.
    switch (level) {
        case OrvexLogLevel::none:
            break;
        case OrvexLogLevel::minimal:
            OrvexLogger::error("🔇 Orvex SDK Log Level: minimal (errors only)");
            break;
        case OrvexLogLevel::standard:
            OrvexLogger::warning("⚙️ Orvex SDK Log Level: standard (errors + warnings)");
            break;
        case OrvexLogLevel::verbose:
            OrvexLogger::info("📢 Orvex SDK Log Level: verbose (errors + warnings + info)");
            break;
        case OrvexLogLevel::debug:
            OrvexLogger::info("🚀 Orvex SDK Log Level: debug (all logs)");
            OrvexLogger::debug("Debug logging will show motion processing, connectivity, and detailed workout events");
            break;
    }
}

bool OrvexSDK::enableDebugLogging() { return logLevel() == OrvexLogLevel::debug; }

// The earlier level is not remembered: switching off from none or verbose also ends at standard.
void OrvexSDK::setEnableDebugLogging(bool enabled) {
    setLogLevel(enabled ? OrvexLogLevel::debug : OrvexLogLevel::standard);
}

void OrvexSDK::configure(OrvexLogLevel logLevel) {
    setLogLevel(logLevel);
    // Always written as info, unlike the announcement before it, whose severity follows the level.
    OrvexLogger::info(std::string("🔧 Orvex SDK Configured - ") + sdkInfo);
}

void OrvexSDK::configure(bool debugMode) { configure(debugMode ? OrvexLogLevel::debug : OrvexLogLevel::standard); }

void OrvexSDK::configure(const OrvexTheme& theme, OrvexLogLevel logLevel) {
    setThemeManager(makeThemeManager(theme));
    setLogLevel(logLevel);
    OrvexLogger::info(std::string("🎨 Orvex SDK Configured with custom theme - ") + sdkInfo);
}

void OrvexSDK::configure(const OrvexTheme& theme, bool debugMode) {
    configure(theme, debugMode ? OrvexLogLevel::debug : OrvexLogLevel::standard);
}

void OrvexSDK::updateTheme(const OrvexTheme& theme) {
    setThemeManager(makeThemeManager(theme));
    OrvexLogger::info("🎨 Orvex SDK Theme Updated");
}

bool OrvexSDK::isFeedbackSheetEnabled() {
    // The local pointer keeps the manager alive while its lock is held; being declared before the
    // guard, it is released after the unlock.
    auto manager = DataCollectionManager::shared();
    std::lock_guard<RecursiveLock> guard(manager->lock);
    return manager->feedbackSheetServerEnabled;
}

void OrvexSDK::recordSetReview(int64_t setIndex, const SetReviewVerdict& verdict) {
    DataCollectionManager::shared()->recordSetReview(setIndex, verdict);
}

void OrvexSDK::discardSet(int64_t setIndex) { DataCollectionManager::shared()->discardSet(setIndex); }

// Nothing is checked or converted here: the token, a missing exercise and the counts reach the
// manager as the caller gave them.
void OrvexSDK::_deliverWatchSetCSV(int64_t setIndex, const Bytes& csvData, const std::string& restVerdictToken,
                                   int64_t restExtraReps, const std::optional<std::string>& exercise, int64_t reps) {
    DataCollectionManager::shared()->deliverWatchSetCSV(setIndex, csvData, restVerdictToken, restExtraReps, exercise,
                                                        reps);
}

void OrvexSDK::_headlessWorkoutStarted() { HeadlessWorkoutCoordinator::shared()->headlessWorkoutStarted(); }

void OrvexSDK::_headlessSetStarted(const std::string& exercise, int64_t targetReps, int64_t setIndex) {
    HeadlessWorkoutCoordinator::shared()->headlessSetStarted(exercise, targetReps, setIndex);
}

// The answer is the coordinator's own: the same set sent twice within one bracket gives true, then
// false.
bool OrvexSDK::_headlessSetEnded(const std::string& exercise, int64_t reps, int64_t targetReps, Date startedAt,
                                 double duration, int64_t setIndex) {
    return HeadlessWorkoutCoordinator::shared()->headlessSetEnded(exercise, reps, targetReps, startedAt, duration, setIndex);
}

void OrvexSDK::_headlessSetCancelled(int64_t setIndex) {
    HeadlessWorkoutCoordinator::shared()->headlessSetCancelled(setIndex);
}

// Harmless to repeat: once the bracket is closed, by an earlier message or the idle timeout,
// another end does nothing.
void OrvexSDK::_headlessWorkoutEnded() { HeadlessWorkoutCoordinator::shared()->headlessWorkoutEnded(); }

}  // namespace orvex
