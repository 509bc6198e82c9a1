// The last filter of the squat chain, a named step in its fixed place in flush(); until its
// rule lands it leaves the candidates as they are.

#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"

namespace orvex {

void AirPodsHybridDetector::filterLocomotionAndMonophasic() {}

}  // namespace orvex
