/*
 * Builds the callbacks that carry the watch's set events into the phone's workout engine or into
 * OrvexSDK, and installs them on the phone end of the link. Each builder returns a closure, which
 * the manager keeps in a handler slot and runs on the main queue. A report of the exercise can
 * also send an answer back to the watch.
 */
#include "OrvexConnectivity/Phone/WatchSetEventHandlers.hpp"

#include <utility>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/HostAPI/OrvexSDK.hpp"
#include "Platform/Foundation/RawValue.hpp"

namespace orvex {

// The weak pointer is locked for each event, so the engine stays alive through the call but is not
// kept alive between events.
WatchSetEventHandlers::CountHandler WatchSetEventHandlers::repDetected(std::weak_ptr<WorkoutEngine> engine) {
    return [engine = std::move(engine)](int64_t count) {
        OrvexLogger::info("🎯 iPhone received watch detector rep count=" + std::to_string(count));
        if (auto e = engine.lock()) e->handleWatchRepCount(count);
    };
}

std::function<void()> WatchSetEventHandlers::endSetEarly(std::weak_ptr<WorkoutEngine> engine) {
    return [engine = std::move(engine)] {
        OrvexLogger::info("🛑 iPhone received watch end-set-early");
        if (auto e = engine.lock()) e->endSetEarly();
    };
}

WatchSetEventHandlers::ReviewHandler WatchSetEventHandlers::reviewVerdict() {
    return [](int64_t setIndex, const std::string& token, std::optional<int64_t> reps) {
        OrvexLogger::info("📥 iPhone received watch review verdict set=" + std::to_string(setIndex) +
                          " verdict=" + token + " reps=" + (reps ? std::to_string(*reps) : std::string("nil")));
        // Stays empty until a token matches. The unknown branch returns, so the dereference at the
        // end has a value.
        std::optional<SetReviewVerdict> verdict;
        if (token == "actual") {
            verdict = SetReviewVerdict::actual(reps.value_or(0));
        } else if (token == "dismissed") {
            verdict = SetReviewVerdict::dismissed();
        } else {
            OrvexLogger::warning("Unknown watch review verdict token: " + token);
            return;
        }
        OrvexSDK::recordSetReview(setIndex, *verdict);
    };
}

WatchSetEventHandlers::TypeReportHandler WatchSetEventHandlers::typeReport(std::weak_ptr<WorkoutEngine> engine) {
    return [engine = std::move(engine)](const std::string& reported) {
        auto e = engine.lock();
        if (!e) return;
        // Read from the engine at each report, so the comparison uses the exercise the session has
        // now, not the one it had at registration.
        const std::string phone(rawValue(e->session().config.workoutType));
        if (reported == phone) return;
        OrvexLogger::warning("⚠️ Watch reported workoutType=" + reported + " but phone has " + phone +
                             " — pushing correction");
        // The manager picks the event name: the watch gets "confirmWorkoutType" if this exercise
        // was the last one sent, else "correctWorkoutType".
        PhoneConnectivityManager::shared()->confirmWorkoutTypeToWatch(phone);
    };
}

WatchSetEventHandlers::CountHandler WatchSetEventHandlers::repCountReset(std::weak_ptr<WorkoutEngine> engine) {
    return [engine = std::move(engine)](int64_t count) {
        OrvexLogger::info("🔄 iPhone received watch rep-count reset to " + std::to_string(count));
        if (auto e = engine.lock()) e->handleWatchRepCountReset(count);
    };
}

WatchSetEventHandlers::SetCSVHandler WatchSetEventHandlers::setCSV() {
    return [](int64_t setIndex, const Bytes& csvData, const std::string& restVerdict, int64_t restExtraReps,
              const std::optional<std::string>& exercise, int64_t reps) {
        OrvexLogger::info("📥 iPhone received watch CSV for set " + std::to_string(setIndex) + " (" +
                          std::to_string(csvData.size()) + " bytes)");
        OrvexSDK::_deliverWatchSetCSV(setIndex, csvData, restVerdict, restExtraReps, exercise, reps);
    };
}

// The weak pointer is copied into four of the closures. Calling this again with another engine
// redirects those events to it, because a slot holds one callback.
void WatchSetEventHandlers::registerFor(PhoneConnectivityManager& phone, std::weak_ptr<WorkoutEngine> engine) {
    phone.setWatchRepDetectedHandler(repDetected(engine));
    phone.setWatchEndSetEarlyHandler(endSetEarly(engine));
    phone.setWatchReviewVerdictHandler(reviewVerdict());
    phone.setWatchTypeReportHandler(typeReport(engine));
    phone.setWatchRepCountResetHandler(repCountReset(engine));
    phone.setWatchSetCSVHandler(setCSV());
}

}  // namespace orvex
