#pragma once

// A stand-in for the watch user and the watch app, played by the demo host (the workout object
// path): it runs its own
// countdown, reports that the user lifts, counts the repetitions at the exercise's pace and
// follows the events the engine hands out for it. Its reports go to the phone through
// `toPhone` (over the link); without one, straight to the engine. While the phone collects
// sets, it records each finished set from generated wrist motion in the watch's CSV schema
// (in the second set's rest the wrist moves on for two repetitions more), analyses the rest
// window and, once the window is over, delivers the CSV with its rest verdict.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "OrvexCore/Core/WorkoutEngine.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Runtime/DelayedTask.hpp"
#include "Platform/Runtime/RepeatingTimer.hpp"

namespace demo {

class WatchStandIn : public std::enable_shared_from_this<WatchStandIn> {
public:
    // `liftDuringRest`: in the second rest the user starts lifting early (the watch's lifting
    // event during a rest, then again after its countdown).
    using ToPhone = std::function<void(const std::string& event, const orvex::Json& payload)>;
    static std::shared_ptr<WatchStandIn> create(std::weak_ptr<orvex::WorkoutEngine> engine,
                                                     const orvex::WorkoutConfig& config, std::FILE* out,
                                                     bool liftDuringRest, ToPhone toPhone = nullptr);

    // The phone asked to launch the watch workout.
    void launch();
    // One event dictionary from the engine.
    void receive(const orvex::Json& message);

private:
    void countdownThenLift(double extraDelay);
    void sendLifting();
    void startCounting();
    void stopCounting();
    void countRepetition();
    void after(double seconds, void (WatchStandIn::*step)());
    void recordSet(int64_t setNumber, int64_t reps);
    void reportLifting();

    std::weak_ptr<orvex::WorkoutEngine> engine_;
    ToPhone toPhone_;
    std::string workoutType_;
    std::FILE* out_ = stdout;
    orvex::WorkoutType type_ = orvex::WorkoutType::squat;
    double countdown_ = 0.0;
    double interval_ = 2.5;
    bool liftDuringRest_ = false;
    int64_t count_ = 0;
    int64_t setReps_ = 0;  // the set's highest count
    int64_t rests_ = 0;
    std::shared_ptr<orvex::RepeatingTimer> counter_;
    orvex::DelayedTask pending_;
};

}  // namespace demo
