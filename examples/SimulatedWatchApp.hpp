#pragma once

// The watch host app and its user, on the watch's side of the link: the app runs the kit's
// watch workout (`WatchWorkoutSessionManager`), and the user taps its buttons. Once the
// phone's configuration is in, the user taps Start on the watch; while the watch lifts, the
// wrist moves through the set's repetitions at 50 Hz (generated wrist motion fed to the
// watch's motion sensors) and the watch's own detector counts. With the script the user pauses
// and resumes in the first set and ends the second set early; each review the watch shows is
// answered with its count. Without automatic re-lift the user starts each next set on the watch.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexCore/HostAPI/PendingSetReview.hpp"
#include "OrvexCore/WristDetection/WristSample.hpp"
#include "Platform/Devices/WatchMotion.hpp"
#include "Platform/Link/LinkFaults.hpp"
#include "Simulation/SimulatedWatchPair.hpp"
#include "Platform/Runtime/Date.hpp"
#include "Platform/Runtime/RepeatingTimer.hpp"
#include "Platform/Runtime/Subscription.hpp"

namespace demo {

using orvex::testing::watchDeviceMotion;

// Pairs the phone with a reachable, activated watch that has the app, applies `faults` to the
// link, and brings up both ends: the phone's mirroring and the watch's two managers.
void bringUpWatchLink(const std::optional<orvex::LinkFaultPlan>& faults);
// One line with the faults that struck the link, by carrier and kind.
void printLinkFaults(std::FILE* out);
// Seconds of virtual time a watch workout of `config` may take, so a stuck run still ends.
double watchWorkoutTimeLimit(const orvex::WorkoutConfig& config);

class SimulatedWatchApp : public std::enable_shared_from_this<SimulatedWatchApp> {
public:
    // Lines show the time since `startedAt` (by default now).
    static std::shared_ptr<SimulatedWatchApp> create(const orvex::WorkoutConfig& config, std::FILE* out, bool script,
                                                     std::optional<orvex::Date> startedAt = std::nullopt);

    // Follows the watch's workout from now on.
    void start();
    // Sets the wrist performed repetitions in, and the watch's detector counts it reported.
    int64_t setsLifted() const { return setsLifted_; }

private:
    void stateChanged(const orvex::WorkoutState& state);
    void countChanged(int64_t count);
    void reviewShown(const std::optional<orvex::PendingSetReview>& review);
    void tapStartWhenReady();
    void moveWrist();
    void print(const std::string& line);

    std::FILE* out_ = stdout;
    bool script_ = false;
    orvex::WorkoutType type_ = orvex::WorkoutType::squat;
    int64_t reps_ = 0;
    int64_t sets_ = 0;
    double interval_ = 2.5;
    orvex::Date startedAt_;
    bool tappedStart_ = false;
    bool pausedOnce_ = false;
    bool endedEarlyOnce_ = false;
    std::optional<size_t> lastStateKind_;
    int64_t answeredReview_ = 0;
    // The wrist's motion of the set being lifted; kept across a pause.
    std::vector<orvex::WristSample> motion_;
    size_t position_ = 0;
    int64_t motionSet_ = 0;
    int64_t setsLifted_ = 0;
    double sensorTime_ = 0.0;
    std::shared_ptr<orvex::RepeatingTimer> wrist_;
    orvex::Subscription stateToken_, countToken_, reviewToken_, configToken_;
};

}  // namespace demo
