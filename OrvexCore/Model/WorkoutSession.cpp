/*
 * Works out a live session's set number, progress and active flag from its stored counts and state
 * on each call, so no cached value has to be kept in step. It also gives workout states their text
 * form.
 */
#include "OrvexCore/Model/CountMath.hpp"
#include "OrvexCore/Model/WorkoutSession.hpp"
#include "Platform/Runtime/Clock.hpp"

#include <algorithm>

namespace orvex {

std::string WorkoutState::description() const {
    // std::visit needs an overload for every alternative, so a new phase added to the variant will
    // not compile until it has a text here.
    struct Describe {
        std::string operator()(const Countdown& c) const {
            return "countdown(" + std::to_string(c.seconds) + ")";
        }
        std::string operator()(const Resting& r) const {
            return "resting(remaining: " + std::to_string(r.remaining) +
                   ", total: " + std::to_string(r.total) + ")";
        }
        std::string operator()(const Ready&) const { return "ready"; }
        std::string operator()(const Communicating&) const { return "communicating"; }
        std::string operator()(const Active&) const { return "active"; }
        std::string operator()(const Paused&) const { return "paused"; }
        std::string operator()(const ReadyToLift&) const { return "readyToLift"; }
        std::string operator()(const Completed&) const { return "completed"; }
        std::string operator()(const Cancelled&) const { return "cancelled"; }
    };
    return std::visit(Describe{}, value);
}

WorkoutSession::WorkoutSession(WorkoutConfig config) : config(std::move(config)), startTime(Clock::now()) {}

// With 3 sets, no finished set gives 1, two give 3, and three still give 3. A configuration with 0
// sets gives 0.
int64_t WorkoutSession::currentSetNumber() const {
    auto next = countmath::add(static_cast<int64_t>(completedReps.size()), 1);
    return std::min(config.sets, next);
}

// The set in progress counts too, unlike in WorkoutResult::from: 3 sets of 10 with {10, 8}
// finished and 4 repetitions under way give 22 / 30, about 0.73.
double WorkoutSession::progress() const {
    auto counted = countmath::add(countmath::sum(completedReps), currentSetRepsCompleted);
    auto target = countmath::multiply(config.sets, config.reps);
    double ratio = static_cast<double>(counted) / static_cast<double>(target);
    // Argument order keeps 0/0 as NaN rather than letting the cap swallow it.
    return std::min(ratio, 1.0);
}

// Ready, Paused, Completed and Cancelled give false. A new phase counts as inactive until it is
// added to this list.
bool WorkoutSession::isActive() const {
    return state.is<WorkoutState::Countdown>() || state.is<WorkoutState::Resting>() ||
           state.is<WorkoutState::Communicating>() || state.is<WorkoutState::Active>() ||
           state.is<WorkoutState::ReadyToLift>();
}

}  // namespace orvex
