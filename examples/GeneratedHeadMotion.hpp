#pragma once

// The wearer's head, for an AirPods workout: generated head motion streamed through the
// simulated earbuds at 50 Hz, so the engine's own motion processor counts the repetitions.
// While a set is active each tick feeds the next sample of that set's track (squats, or
// deadlifts that start and end at the bar); the rest of the time, a pause included, the head
// stands still. A track holds a few repetitions more than the target, since the engine ends the
// set at the target; a track that runs out first ends its set early, so a workout always ends.
// Seeded: the same configuration gives the same samples and counts.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "OrvexCore/Engine/WorkoutEngine.hpp"
#include "Platform/Runtime/Date.hpp"
#include "Platform/Runtime/RepeatingTimer.hpp"
#include "SetCsvExport.hpp"
#include "Simulation/HeadMotionGenerator.hpp"

namespace demo {

class GeneratedHeadMotion : public std::enable_shared_from_this<GeneratedHeadMotion> {
public:
    static constexpr double sampleInterval = 1.0 / orvex::synth::HeadMotionGenerator::sampleRate;
    // Repetitions in a track beyond the set's target.
    static constexpr int64_t defaultExtraReps = 3;

    // Generated motion exists for squats and deadlifts only.
    static bool supports(orvex::WorkoutType type) {
        return type == orvex::WorkoutType::squat || type == orvex::WorkoutType::deadlift;
    }

    // What one set's track held and how much of it the head performed before the set ended.
    struct SetTrack {
        int64_t setNumber = 0;
        int64_t generated = 0;  // repetitions in the track
        int64_t performed = 0;  // of those, the ones whose bottom (pitch extreme) was fed before the set ended
        bool endedEarly = false;
    };

    // What the head follows: the workout as its host sees it (none once it is gone), and the
    // way to end a set whose track ran out.
    struct Workout {
        std::function<std::optional<orvex::WorkoutSession>()> session;
        std::function<void()> endSetEarly;
    };

    // `extraReps` below 0 gives tracks shorter than the target (none shorter than empty).
    static std::shared_ptr<GeneratedHeadMotion> create(std::weak_ptr<orvex::WorkoutEngine> engine,
                                                       orvex::WorkoutType type, uint64_t seed, std::FILE* out,
                                                       int64_t extraReps = defaultExtraReps);
    static std::shared_ptr<GeneratedHeadMotion> create(Workout workout, orvex::WorkoutType type, uint64_t seed,
                                                       std::FILE* out, int64_t extraReps = defaultExtraReps);
    ~GeneratedHeadMotion();

    // Streams from now on, one sample per tick, on the installed driver's clock.
    void start();
    void stop();
    // Also hands every streamed sample to `csv` (--csv-dir).
    void recordSetsTo(std::shared_ptr<SetCsvExport> csv) { csv_ = std::move(csv); }

    // The head motion of one set, `reps` repetitions framed the way this host frames a set.
    static orvex::synth::HeadMotionGenerator setTrack(orvex::WorkoutType type, uint64_t seed, int64_t setNumber,
                                                      int64_t reps);

    const std::vector<SetTrack>& sets() const { return sets_; }
    const SetTrack* track(int64_t setNumber) const;

private:
    struct Private {};

public:
    GeneratedHeadMotion(Private, Workout workout, orvex::WorkoutType type, uint64_t seed, std::FILE* out,
                        int64_t extraReps);

private:
    void tick();
    void feed(const orvex::synth::HeadMotionSample& sample, const orvex::WorkoutSession& session);

    Workout workout_;
    orvex::WorkoutType type_;
    uint64_t seed_;
    std::FILE* out_;
    int64_t extraReps_;
    std::optional<orvex::synth::HeadMotionGenerator> track_;  // the current set's
    size_t next_ = 0;
    orvex::synth::HeadMotionGenerator standing_;
    size_t nextStanding_ = 0;
    std::vector<SetTrack> sets_;
    std::shared_ptr<orvex::RepeatingTimer> timer_;
    std::shared_ptr<SetCsvExport> csv_;
    orvex::Date startedAt_;
};

}  // namespace demo
