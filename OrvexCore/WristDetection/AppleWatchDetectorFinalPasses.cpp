#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"

namespace orvex {

// The locomotion filter, the rep gate, the goal trims and the deadlift passes go here; until
// they land the early passes' result stands.
void AppleWatchDetector::runFinalPasses(bool final) { runFinalPassSequence(final); }

}  // namespace orvex
