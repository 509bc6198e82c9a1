#pragma once

// The demo's host app: it takes an engine from the facade (Orvex::createEngine) and acts as its
// delegate, or takes an OrvexWorkout (Orvex::createWorkout), which keeps the engine, and follows
// the object's published values instead. With AirPods it moves the wearer's head (generated head
// motion through the earbuds, counted by the kit) or runs the simulated repetition source while
// a set is active. With the watch the facade wires the engine or the object to the kit's watch
// side, run by the simulated watch app, whose user plays the script on the watch; the host
// launches the watch app and starts once it is up. With a script (AirPods) the host acts as the
// user mid-workout: a pause and resume in the first set, a manual correction and a longer first
// rest. Without automatic re-lift it starts each next set itself ("Start Set"). With the
// feedback sheet on it answers each set's review a moment after it comes (confirmed, corrected,
// dismissed, in turn), except the last set's, which it leaves.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "OrvexConnectivity/Phone/WatchLaunchError.hpp"
#include "OrvexCore/Engine/MotionProcessor.hpp"
#include "OrvexCore/Engine/WorkoutEngine.hpp"
#include "OrvexCore/HostAPI/OrvexWorkout.hpp"
#include "Platform/Runtime/Subscription.hpp"
#include "GeneratedHeadMotion.hpp"
#include "SimulatedWatchApp.hpp"

namespace demo {

// Where an AirPods workout's repetitions come from: generated head motion that the engine's
// detectors count, or the simulated source that reports repetitions at a fixed pace.
enum class DemoMotion { generated, simulated };

// How the host drives the workout: as the engine's delegate, or through the workout object.
enum class DemoApi { engine, workout };

class DemoHost : public orvex::WorkoutEngineDelegate, public std::enable_shared_from_this<DemoHost> {
public:
    // Connects the configured device (earbuds in the ears, or a reachable watch), grants the
    // motion permission and makes the engine with this host as its delegate.
    // `motion` applies to AirPods only. With the workout API the object owns the engine and is
    // its delegate; the host prints one line per turn in which a published value changed.
    // With the watch, its side runs in this process over the link, with `linkFaults` if given.
    static std::shared_ptr<DemoHost> create(const orvex::WorkoutConfig& config, std::FILE* out, bool script,
                                            DemoMotion motion = DemoMotion::generated,
                                            DemoApi api = DemoApi::engine,
                                            const std::optional<orvex::LinkFaultPlan>& linkFaults = std::nullopt);

    void start();
    // Records each set's generated head motion with its rest window into `dir` (which must
    // exist) as set-<n>.csv and set-<n>.csv.gz. False without generated head motion.
    bool recordSetsTo(const std::filesystem::path& dir);
    // Writes the last set's files.
    void finishRecording();
    // The recording, once recordSetsTo() made one.
    const SetCsvExport* recording() const { return csv_.get(); }
    bool isFinished() const { return finished_; }
    // The result once the workout completed; none when it was refused or cancelled.
    const std::optional<orvex::WorkoutResult>& result() const { return result_; }
    // One line per set of the result: counted repetitions, with generated motion also the
    // repetitions the head performed in the set.
    void printSetSummary(const orvex::WorkoutResult& result) const;
    // With link faults: what struck and that the phone applied each watch event once.
    void printLinkSummary() const;

    void workoutEngineDidUpdateSession(orvex::WorkoutEngine& engine, const orvex::WorkoutSession& session) override;
    void workoutEngineDidCompleteWorkout(orvex::WorkoutEngine& engine, const orvex::WorkoutResult& result) override;
    void workoutEngineDidCancelWorkout(orvex::WorkoutEngine& engine,
                                       const std::optional<orvex::WorkoutResult>& result) override;
    void workoutEngineDidEncounterMotionPermissionError(orvex::WorkoutEngine& engine,
                                                        const orvex::OrvexError& error) override;
    void workoutEngineDidEndRest(orvex::WorkoutEngine& engine, bool automatically) override;
    void workoutEngineSetReadyForReviewLiveRepCountDeadline(orvex::WorkoutEngine& engine, int64_t setNumber,
                                                            int64_t liveRepCount, orvex::Date deadline) override;

private:
    enum class Tap { pause, resume, oneMore, restLonger, startSet };

    // The workout as the host sees it: the engine's session, or the object's published values.
    orvex::WorkoutSession session() const;
    // One user action a few seconds from now, printed as it happens; dropped when
    // `stillMeant` no longer holds by then.
    void act(double delay, const char* what, Tap tap, bool (*stillMeant)(const orvex::WorkoutSession&));
    void perform(Tap tap);
    void launchFailed(const orvex::PhoneLinkFailure& failure);
    void runScript(const orvex::WorkoutSession& session);
    // The user's answer to a set's review (from either API): sent before the deadline, or none
    // for the last set.
    void answerReview(int64_t setNumber, int64_t liveRepCount, std::optional<orvex::Date> deadline);
    // What both APIs do when the workout changed: drive the stand-in motion, print, run the script.
    void showSession(const orvex::WorkoutSession& session, const std::string& extra);
    // Workout API: follows the object's values, one pass per main-queue turn with a change.
    void followWorkout();
    void publishedChanged();
    static std::string progressLine(int64_t set, int64_t sets, int64_t reps, int64_t target, const std::string& state);
    void printLine(const std::string& line);

    std::FILE* out_ = stdout;
    bool script_ = false;
    bool pausedOnce_ = false;
    bool correctedOnce_ = false;
    bool extendedOnce_ = false;
    size_t shownSets_ = 0;  // finished sets whose final count has been printed
    std::string lastLine_;
    orvex::Date startedAt_;
    class CountedReps;
    std::shared_ptr<CountedReps> counted_;
    std::shared_ptr<SimulatedWatchApp> watchApp_;  // with the watch: the kit's own watch side
    bool faulty_ = false;                          // the link has a fault plan
    std::shared_ptr<orvex::WorkoutEngine> engine_;          // engine API: the host owns the engine
    std::shared_ptr<orvex::OrvexWorkout> workout_;          // workout API: the object owns it
    orvex::Subscription changes_;
    bool changePending_ = false;
    bool wasResting_ = false;  // a rest was published at the last pass
    int64_t reviewedSets_ = 0;  // the highest set whose review the host has seen
    std::shared_ptr<orvex::MotionProcessor> motion_;        // simulated repetitions (AirPods)
    std::shared_ptr<GeneratedHeadMotion> headMotion_;      // generated head motion
    std::shared_ptr<SetCsvExport> csv_;                     // its recording, with --csv-dir
    std::optional<orvex::WorkoutResult> result_;
    bool finished_ = false;
};

}  // namespace demo
