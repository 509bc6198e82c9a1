/*
 * Shows completed and target repetitions as a count with a bar in a captioned card.
 */
#include "OrvexUI/RepBox.hpp"

#include "OrvexUI/WorkoutBox.hpp"

namespace orvex {

ui::View RepBox::body() const {
    return WorkoutBox{"Reps", cards::countDisplay(currentSetRepsCompleted, totalReps), isActive};
}

}  // namespace orvex
