#pragma once

#include <cstdint>
#include <variant>

#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexCore/HostAPI/OrvexSetResult.hpp"

namespace orvex {

// What the phone host is told for each headless message from the watch. Not coded and not
// compared: it is built by the phone end of the link and handed straight to the host.
struct OrvexHeadlessEvent {
    struct SetStarted {
        WorkoutType exercise;
        int64_t targetReps;
        int64_t setIndex;
    };
    struct Rep {
        int64_t count;
        int64_t setIndex;
    };
    struct SetEnded {
        OrvexSetResult result;
        int64_t setIndex;
    };
    struct SetCancelled {
        int64_t setIndex;
    };
    struct WorkoutEnded {
        int64_t setsCounted;
    };
    struct WorkoutStarted {};

    std::variant<SetStarted, Rep, SetEnded, SetCancelled, WorkoutEnded, WorkoutStarted> value;

    static OrvexHeadlessEvent setStarted(WorkoutType exercise, int64_t targetReps, int64_t setIndex) {
        return {SetStarted{exercise, targetReps, setIndex}};
    }
    static OrvexHeadlessEvent rep(int64_t count, int64_t setIndex) { return {Rep{count, setIndex}}; }
    static OrvexHeadlessEvent setEnded(OrvexSetResult result, int64_t setIndex) {
        return {SetEnded{std::move(result), setIndex}};
    }
    static OrvexHeadlessEvent setCancelled(int64_t setIndex) { return {SetCancelled{setIndex}}; }
    static OrvexHeadlessEvent workoutEnded(int64_t setsCounted) { return {WorkoutEnded{setsCounted}}; }
    static OrvexHeadlessEvent workoutStarted() { return {WorkoutStarted{}}; }

    template <class Case>
    bool is() const { return std::holds_alternative<Case>(value); }
    template <class Case>
    const Case* as() const { return std::get_if<Case>(&value); }
};

}  // namespace orvex
