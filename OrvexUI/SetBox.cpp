/*
 * Shows the set count against the total in a captioned card.
 */
#include "OrvexUI/SetBox.hpp"

#include "OrvexUI/WorkoutBox.hpp"

namespace orvex {

ui::View SetBox::body() const {
    return WorkoutBox{"Sets", cards::countDisplay(currentSetNumber, totalSets), isActive};
}

}  // namespace orvex
