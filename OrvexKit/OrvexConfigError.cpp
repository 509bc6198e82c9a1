/*
 * Maps each error case to a fixed message, which errorDescription copies into a string.
 */
#include "OrvexKit/OrvexConfigError.hpp"

namespace orvex {

std::string OrvexConfigError::errorDescription() const { return what(); }

const char* OrvexConfigError::what() const noexcept {
    switch (value_) {
        case Case::invalidSets: return "Invalid WorkoutConfig: sets must be > 0";
        case Case::invalidReps: return "Invalid WorkoutConfig: reps must be > 0";
        case Case::invalidRestTime: return "Invalid WorkoutConfig: restTime must be >= 0";
    }
    // Reached only when the value is none of the named cases.
    return "Invalid WorkoutConfig";
}

}  // namespace orvex
