/*
 * Holds the current phase of a workout as one alternative of a variant, so second counts exist
 * only in the phases that carry them. Values are built through the static functions, tested by
 * type and turned into text for display or logs. No transition rules are enforced here: any phase
 * can be replaced by any other.
 */
#pragma once

// The phase of a running workout (not coded).

#include <cstdint>
#include <string>
#include <variant>

namespace orvex {

struct WorkoutState {
    struct Countdown {
        int64_t seconds = 0;  // whole seconds left
        bool operator==(const Countdown&) const = default;
    };
    // The two numbers are stored as given; nothing checks that remaining stays within total.
    struct Resting {
        int64_t remaining = 0;
        int64_t total = 0;
        bool operator==(const Resting&) const = default;
    };
    // Phases without data are still separate types, because the type is what tells them apart. Two
    // values of the same empty type are always equal.
    struct Ready { bool operator==(const Ready&) const = default; };
    struct Communicating { bool operator==(const Communicating&) const = default; };
    struct Active { bool operator==(const Active&) const = default; };
    struct Paused { bool operator==(const Paused&) const = default; };
    struct ReadyToLift { bool operator==(const ReadyToLift&) const = default; };
    struct Completed { bool operator==(const Completed&) const = default; };
    struct Cancelled { bool operator==(const Cancelled&) const = default; };

    // Each type may appear only once, or the test by type would not compile. Ready is named as the
    // initial value because a variant otherwise starts with its first alternative, here a
    // countdown of 0.
    std::variant<Countdown, Resting, Ready, Communicating, Active, Paused, ReadyToLift, Completed,
                 Cancelled>
        value{Ready{}};

    static WorkoutState countdown(int64_t seconds) { return WorkoutState{Countdown{seconds}}; }
    static WorkoutState resting(int64_t remaining, int64_t total) {
        return WorkoutState{Resting{remaining, total}};
    }
    static WorkoutState ready() { return WorkoutState{Ready{}}; }
    static WorkoutState communicating() { return WorkoutState{Communicating{}}; }
    static WorkoutState active() { return WorkoutState{Active{}}; }
    static WorkoutState paused() { return WorkoutState{Paused{}}; }
    static WorkoutState readyToLift() { return WorkoutState{ReadyToLift{}}; }
    static WorkoutState completed() { return WorkoutState{Completed{}}; }
    static WorkoutState cancelled() { return WorkoutState{Cancelled{}}; }

    // Ignores the payload: is<Countdown>() is true for countdown(3) and countdown(2) alike. A type
    // outside the variant is a compile error.
    template <class Case>
    bool is() const { return std::holds_alternative<Case>(value); }

    // "countdown(3)", "resting(remaining: 30, total: 60)", "ready", "readyToLift", ...
    std::string description() const;

    // Compares the payload as well as the phase, so countdown(3) and countdown(2) differ and each
    // tick makes an unequal state.
    bool operator==(const WorkoutState&) const = default;
};

}  // namespace orvex
