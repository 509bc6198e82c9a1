#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/Model/OrvexTheme.hpp"
#include "OrvexCore/Model/RepGoal.hpp"
#include "OrvexCore/DataCollection/OrvexAnalytics.hpp"
#include "OrvexCore/DataCollection/SetReviewVerdict.hpp"
#include "Platform/Foundation/Bytes.hpp"
#include "Platform/Runtime/Date.hpp"

namespace orvex {

// The kit's static entry points for hosts: initialisation, log level, theme, set reviews, watch
// recordings, and the headless messages that the phone end of the watch link hands on. Every
// forwarder reaches the shared analytics object, data-collection manager or headless
// coordinator. Nothing here throws.
//
// The theme holder and the ownership are plain process-wide values: callers must not change
// them from two threads at once. The theme holder is made once, also under a race.
class OrvexSDK {
public:
    OrvexSDK() = delete;

    static constexpr const char* version = "1.0.0";
    static constexpr const char* buildNumber = "1";
    static constexpr const char* sdkInfo = "Orvex SDK v1.0.0 (1)";

    // The shared theme holder, made on first read with the default theme (no typography).
    static std::shared_ptr<ThemeManager> themeManager();
    static void setThemeManager(std::shared_ptr<ThemeManager> manager);

    static void initialize(const std::string& apiKey, OrvexAnalytics::Completion completion);
    // Stores the ownership first, then initialises as the two-argument form does.
    static void initialize(const std::string& apiKey, OrvexWatchSessionOwnership watchSessionOwnership,
                           OrvexAnalytics::Completion completion);
    // sdkOwned until an initialisation sets it.
    static OrvexWatchSessionOwnership watchSessionOwnership();

    // The logger's level. Setting it stores the level first, then announces it in a line that
    // the new level shows (none writes nothing); the announcement is written on every set.
    static OrvexLogLevel logLevel();
    static void setLogLevel(OrvexLogLevel level);
    // True exactly at debug; setting false selects standard.
    static bool enableDebugLogging();
    static void setEnableDebugLogging(bool enabled);

    static void configure(OrvexLogLevel logLevel);
    static void configure(bool debugMode);
    // Replaces the theme holder, sets the level, then says so.
    static void configure(const OrvexTheme& theme, OrvexLogLevel logLevel);
    static void configure(const OrvexTheme& theme, bool debugMode);
    // Replaces the theme holder; the level stays.
    static void updateTheme(const OrvexTheme& theme);

    // Read under the data-collection manager's lock.
    static bool isFeedbackSheetEnabled();

    static void recordSetReview(int64_t setIndex, const SetReviewVerdict& verdict);
    static void discardSet(int64_t setIndex);
    static void _deliverWatchSetCSV(int64_t setIndex, const Bytes& csvData, const std::string& restVerdictToken,
                                    int64_t restExtraReps, const std::optional<std::string>& exercise, int64_t reps);

    // The headless messages, called by the phone end of the watch link on any thread.
    static void _headlessWorkoutStarted();
    static void _headlessSetStarted(const std::string& exercise, int64_t targetReps, int64_t setIndex);
    // False when the set was not recorded (an unknown exercise, or its index already was).
    static bool _headlessSetEnded(const std::string& exercise, int64_t reps, int64_t targetReps, Date startedAt,
                                  double duration, int64_t setIndex);
    static void _headlessSetCancelled(int64_t setIndex);
    static void _headlessWorkoutEnded();
};

}  // namespace orvex
