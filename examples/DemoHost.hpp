#pragma once

// The demo's host app: it owns one engine, acts as its delegate, moves the wearer's head
// (generated head motion through the earbuds, counted by the engine) or runs the simulated
// repetition source while a set is active (AirPods), or plays the watch app (watch), and prints
// what the engine reports. With a script it also acts as the user mid-workout: a pause and resume in the
// first set, a manual correction and a longer first rest. Without automatic re-lift it starts
// each next set itself ("Start Set").

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "OrvexCore/Core/MotionProcessor.hpp"
#include "OrvexCore/Core/WorkoutEngine.hpp"
#include "GeneratedHeadMotion.hpp"
#include "SimulatedWatchApp.hpp"

namespace demo {

// Where an AirPods workout's repetitions come from: generated head motion that the engine's
// detectors count, or the simulated source that reports repetitions at a fixed pace.
enum class DemoMotion { generated, simulated };

class DemoHost : public orvex::WorkoutEngineDelegate, public std::enable_shared_from_this<DemoHost> {
public:
    // Connects the configured device (earbuds in the ears, or a reachable watch), grants the
    // motion permission and makes the engine with this host as its delegate.
    // `motion` applies to AirPods only.
    static std::shared_ptr<DemoHost> create(const orvex::WorkoutConfig& config, std::FILE* out, bool script,
                                            DemoMotion motion = DemoMotion::generated);

    void start();
    // Records each set's generated head motion with its rest window into `dir` (which must
    // exist) as set-<n>.csv and set-<n>.csv.gz. False without generated head motion.
    bool recordSetsTo(const std::filesystem::path& dir);
    // Writes the last set's files.
    void finishRecording();
    bool isFinished() const { return finished_; }
    // The result once the workout completed; none when it was refused or cancelled.
    const std::optional<orvex::WorkoutResult>& result() const { return result_; }
    // One line per set of the result: counted repetitions, with generated motion also the
    // repetitions the head performed in the set.
    void printSetSummary(const orvex::WorkoutResult& result) const;

    void workoutEngineDidUpdateSession(orvex::WorkoutEngine& engine, const orvex::WorkoutSession& session) override;
    void workoutEngineDidCompleteWorkout(orvex::WorkoutEngine& engine, const orvex::WorkoutResult& result) override;
    void workoutEngineDidCancelWorkout(orvex::WorkoutEngine& engine,
                                       const std::optional<orvex::WorkoutResult>& result) override;
    void workoutEngineDidEncounterMotionPermissionError(orvex::WorkoutEngine& engine,
                                                        const orvex::OrvexError& error) override;
    void workoutEngineDidEndRest(orvex::WorkoutEngine& engine, bool automatically) override;
    void workoutEngineShouldLaunchWatchWithConfig(orvex::WorkoutEngine& engine,
                                                  const orvex::WorkoutConfig& config) override;
    void workoutEngineShouldSendWatchMessage(orvex::WorkoutEngine& engine, const orvex::Json& message) override;

private:
    // One user action, printed, a few seconds from now.
    void act(double delay, const char* what, void (orvex::WorkoutEngine::*operation)());
    void runScript(const orvex::WorkoutSession& session);

    std::FILE* out_ = stdout;
    bool script_ = false;
    bool pausedOnce_ = false;
    bool correctedOnce_ = false;
    bool extendedOnce_ = false;
    std::shared_ptr<SimulatedWatchApp> watch_;
    orvex::Date startedAt_;
    std::shared_ptr<orvex::WorkoutEngine> engine_;
    std::shared_ptr<orvex::MotionProcessor> motion_;        // simulated repetitions
    std::shared_ptr<GeneratedHeadMotion> headMotion_;      // generated head motion
    std::shared_ptr<SetCsvExport> csv_;                     // its recording, with --csv-dir
    std::optional<orvex::WorkoutResult> result_;
    bool finished_ = false;
};

}  // namespace demo
