// The rescue, filter and late passes of the squat chain. Each is a named step in its fixed
// place in flush(); until their rules land they leave the candidates as they are.

#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"

namespace orvex {

// Rescues.
void AirPodsHybridDetector::mergeOverearPairHalves() {}
void AirPodsHybridDetector::rescueTerminalTrough() {}
void AirPodsHybridDetector::rescueLoneRep() {}
void AirPodsHybridDetector::rescueRejectedInRhythm() {}
void AirPodsHybridDetector::rescueTrailingTrough() {}

// Filters.
void AirPodsHybridDetector::filterLocomotionRate() {}
void AirPodsHybridDetector::filterVerticalAccelVariability() {}
void AirPodsHybridDetector::filterIsolatedSingleRep() {}
void AirPodsHybridDetector::validateFirstRepCadence() {}
void AirPodsHybridDetector::filterWeakFirstRep() {}
void AirPodsHybridDetector::filterMidSetVelRescues() {}
void AirPodsHybridDetector::mergeUniversalHitches() {}
void AirPodsHybridDetector::cleanOverearHalfReps() {}
void AirPodsHybridDetector::filterOverearLowVelocity() {}
void AirPodsHybridDetector::filterStalledAscents() {}

// Late passes.
void AirPodsHybridDetector::rescueOverearGapTroughs() {}
void AirPodsHybridDetector::rescueOverearShortCycles() {}
void AirPodsHybridDetector::rescueOverearLastTrough() {}
void AirPodsHybridDetector::filterLocomotionAndMonophasic() {}

}  // namespace orvex
