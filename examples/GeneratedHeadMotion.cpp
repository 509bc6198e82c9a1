/*
 * Streams made-up head motion into the simulated earbuds, one sample per timer tick. start()
 * schedules the timer, and tick() asks for the workout's session and picks the sample: the next
 * one of the current set's track while a set is active, otherwise one from a looping standing
 * track. feed() stamps it and passes it on, first to the CSV export if there is one. When a track
 * is used up the set is ended through the Workout callbacks, and sets_ keeps what each set held
 * and performed.
 */
#include "GeneratedHeadMotion.hpp"

#include <algorithm>
#include <utility>

#include "Platform/Devices/DeviceMotion.hpp"
#include "Platform/Devices/HeadphoneMotion.hpp"
#include "Platform/Runtime/Clock.hpp"

namespace demo {

using namespace orvex;
using namespace orvex::synth;

namespace {

constexpr double standingPitch = 0.05;  // rad, the head's pitch standing upright
constexpr double standingLoopSeconds = 10.0;

}  // namespace

std::shared_ptr<GeneratedHeadMotion> GeneratedHeadMotion::create(std::weak_ptr<WorkoutEngine> engine,
                                                                 WorkoutType type, uint64_t seed, std::FILE* out,
                                                                 int64_t extraReps) {
    // Both callbacks hold the engine weakly; once it is gone the session is empty and tick() feeds
    // nothing.
    Workout workout{[engine] {
                        auto e = engine.lock();
                        return e ? std::optional<WorkoutSession>(e->session()) : std::nullopt;
                    },
                    [engine] {
                        if (auto e = engine.lock()) e->endSetEarly();
                    }};
    return create(std::move(workout), type, seed, out, extraReps);
}

std::shared_ptr<GeneratedHeadMotion> GeneratedHeadMotion::create(Workout workout, WorkoutType type, uint64_t seed,
                                                                 std::FILE* out, int64_t extraReps) {
    return std::make_shared<GeneratedHeadMotion>(Private{}, std::move(workout), type, seed, out, extraReps);
}

// The Private tag lets std::make_shared use a public constructor while outside code still has to
// go through create(). The standing track takes seed * 1000 and set n takes seed * 1000 + n, so
// with seed 7 standing uses 7000 and set 2 uses 7002.
GeneratedHeadMotion::GeneratedHeadMotion(Private, Workout workout, WorkoutType type, uint64_t seed, std::FILE* out,
                                         int64_t extraReps)
    : workout_(std::move(workout)),
      type_(type),
      seed_(seed),
      out_(out),
      extraReps_(extraReps),
      standing_({.seed = seed * 1000, .startPitch = standingPitch}) {
    standing_.stand(standingLoopSeconds);
}

GeneratedHeadMotion::~GeneratedHeadMotion() { stop(); }

// A second call while running changes nothing. The object must be owned by a shared_ptr, and the
// timer holds it weakly so that it can still be destroyed. Starting again after stop() sets the
// sample timestamps back to zero.
void GeneratedHeadMotion::start() {
    if (timer_) return;
    startedAt_ = Clock::now();
    std::weak_ptr<GeneratedHeadMotion> weak = weak_from_this();
    timer_ = RepeatingTimer::schedule(sampleInterval, [weak](RepeatingTimer&) {
        if (auto self = weak.lock()) self->tick();
    });
}

void GeneratedHeadMotion::stop() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

// Null for a set that has not begun. The pointer goes into sets_, so it is good only until the
// next set is added.
const GeneratedHeadMotion::SetTrack* GeneratedHeadMotion::track(int64_t setNumber) const {
    for (const auto& t : sets_) {
        if (t.setNumber == setNumber) return &t;
    }
    return nullptr;
}

// Each set gets its own seed; deadlifts begin with a look down at the bar and end with a look up
// from it, the way a set at the bar starts and ends.
HeadMotionGenerator GeneratedHeadMotion::setTrack(WorkoutType type, uint64_t seed, int64_t setNumber, int64_t reps) {
    // The same arguments build the same track. Squats skip the opening nod, and their closing nod
    // has the opposite sign.
    const bool deadlift = type == WorkoutType::deadlift;
    HeadMotionGenerator gen({.seed = seed * 1000 + static_cast<uint64_t>(setNumber), .startPitch = standingPitch});
    RepShape shape = deadlift ? RepShape::deadlift() : RepShape::squat();
    shape.jitter = 0.1;
    gen.stand(2);
    if (deadlift) gen.nod(1).stand(1).deadlifts(reps, shape);
    else gen.squats(reps, shape);
    gen.stand(1).nod(1, deadlift ? 0.15 : -0.15).stand(2);
    return gen;
}

void GeneratedHeadMotion::tick() {
    const auto current = workout_.session ? workout_.session() : std::nullopt;
    if (!current) return;
    const WorkoutSession& session = *current;
    if (session.state.is<WorkoutState::Active>()) {
        const int64_t setNumber = session.currentSetNumber();
        // A pause keeps the set number, so the track resumes at next_ where it stopped. A new
        // number starts a new track: target 10 with 3 extra gives 13 repetitions, and target 2
        // with -5 extra is clamped to 0.
        if (sets_.empty() || sets_.back().setNumber != setNumber) {
            track_ = setTrack(type_, seed_, setNumber, std::max<int64_t>(session.config.reps + extraReps_, 0));
            next_ = 0;
            sets_.push_back({setNumber, static_cast<int64_t>(track_->reps().size()), 0, false});
        }
        SetTrack& current = sets_.back();
        if (next_ < track_->samples().size()) {
            feed(track_->samples()[next_++], session);
            // next_ already points past the sample just fed, so a repetition centred on sample 120
            // counts as soon as next_ is 121.
            current.performed = std::count_if(track_->reps().begin(), track_->reps().end(), [&](const RepMark& r) {
                return r.centre < static_cast<int64_t>(next_);
            });
            return;
        }
        if (!current.endedEarly) {
            // Marked before the callback runs, so the set is ended and the line printed only once,
            // even if the set stays active for more ticks. The tick then goes on to feed a
            // standing sample, which leaves no gap in the stream.
            current.endedEarly = true;
            std::fprintf(out_, "  host: the generated set ran out, end set early\n");
            if (workout_.endSetEarly) workout_.endSetEarly();
        }
    }
    feed(standing_.samples()[nextStanding_], session);
    // The position carries over between rests and wraps to 0 at the end of the loop, so standing
    // can last any length of time.
    nextStanding_ = (nextStanding_ + 1) % standing_.samples().size();
}

// One sample as the earbuds report it, stamped with the sensor's own clock.
void GeneratedHeadMotion::feed(const HeadMotionSample& s, const WorkoutSession& session) {
    DeviceMotion m;
    // Time since start(), not wall-clock time, so the first samples lie near 0.
    m.timestamp = Clock::now() - startedAt_;
    m.userAcceleration = {s.userAcceleration.x, s.userAcceleration.y, s.userAcceleration.z};
    m.rotationRate = {s.rotationRate.x, s.rotationRate.y, s.rotationRate.z};
    m.gravity = {s.gravity.x, s.gravity.y, s.gravity.z};
    m.attitude.pitch = s.pitch;
    m.attitude.roll = s.roll;
    m.attitude.yaw = s.yaw;
    // The session passed along is the copy tick() took before this sample reached the earbuds.
    if (csv_) csv_->record(session, m);
    SimulatedHeadphones::shared()->feed(m);
}

}  // namespace demo
