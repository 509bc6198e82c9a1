#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"

#include <algorithm>
#include <cmath>

#include "OrvexCore/Signal/SortIfNeeded.hpp"

namespace orvex {

AppleWatchDetector::AppleWatchDetector(std::optional<std::string> workoutType,
                                       std::optional<int64_t> expectedReps,
                                       std::optional<RepGoal> goal)
    : goal(goal ? *goal : RepGoal::fromHint(expectedReps)), workoutType(std::move(workoutType)) {}

void AppleWatchDetector::processSample(double accelX, double accelY, double accelZ, double rotX,
                                       double rotY, double rotZ, double gravX, double gravY,
                                       double gravZ, double pitch, double roll, double /*yaw*/,
                                       std::optional<double> quatW, std::optional<double> quatX,
                                       std::optional<double> quatY,
                                       std::optional<double> quatZ) {
    const WristSample s = finite_({accelX, accelY, accelZ, rotX, rotY, rotZ, gravX, gravY, gravZ,
                                   pitch, roll, 0.0, quatW, quatX, quatY, quatZ});
    accelX = s.accelX;
    accelY = s.accelY;
    accelZ = s.accelZ;
    rotX = s.rotX;
    rotY = s.rotY;
    rotZ = s.rotZ;
    gravX = s.gravX;
    gravY = s.gravY;
    gravZ = s.gravZ;
    pitch = s.pitch;
    roll = s.roll;
    quatW = s.quatW;
    quatX = s.quatX;
    quatY = s.quatY;
    quatZ = s.quatZ;

    // 1
    nTotalSamples += 1;
    rawAccel.push_back({accelX, accelY, accelZ});
    rawGrav.push_back({gravX, gravY, gravZ});

    // 2: the wrist turning away from hanging straight down ends a deadlift set.
    if (isDeadlift() && !postSetDetected && gravX < 0.85 && repCount >= 2) {
        postSetDetected = true;
        if (!pendingDeadlift.empty()) resolvePendingDeadlifts(true, std::nullopt);
    }
    // 3: so does the pitch staying low after a first repetition. The entries still waiting
    // are the set's last pulls (the swing that leaves the set's posture has no peak yet): they
    // are resolved as at the set's end, as the gravity test does.
    if (isDeadlift() && !postSetDetected && repCount >= 1) {
        if (pitch < -0.25) {
            pitchStandupRun += 1;
            if (pitchStandupRun > 9) {
                postSetDetected = true;
                if (!pendingDeadlift.empty()) resolvePendingDeadlifts(true, std::nullopt);
            }
        } else {
            pitchStandupRun = 0;
        }
    }

    // 4, 5
    pitchRaw.push_back(pitch);
    rawRot.push_back({rotX, rotY, rotZ});
    if (!quatW) {
        rawQuat.push_back({1.0, gravX, gravY, gravZ});
    } else {
        rawQuat.push_back({*quatW, quatX.value_or(0.0), quatY.value_or(0.0), quatZ.value_or(0.0)});
    }

    // 6: user acceleration projected on the gravity direction.
    const double g = std::sqrt(gravX * gravX + gravY * gravY + gravZ * gravZ);
    const double va = g >= 0.01 ? (accelX * gravX + accelY * gravY + accelZ * gravZ) / g : 0.0;
    vertAccel.push_back(va);

    // 7
    if (auto s = vaSmoother.add(va)) {
        const auto i = static_cast<int64_t>(smoothedVA.size());
        smoothedVA.push_back(*s);
        vertical.update(i, *s);
    }

    // 8
    if (auto p = pitchSmoother.add(pitch)) {
        smoothedPitch.push_back(*p);
    } else {
        smoothedPitch.push_back(pitch);
    }

    // 9, 10
    const double y = hpVert.process(va);
    if (firstSample) {
        firstSample = false;
        velMag.push_back(0.0);
    } else {
        velVert = 0.02 * y + 0.999 * velVert;
        velMag.push_back(std::fabs(velVert));
    }

    // 11
    if (auto r = rollSmoother.add(roll)) takeSmoothedRoll(*r);

    // 12
    if (isDeadlift() && !pendingDeadlift.empty()) resolvePendingDeadlifts(false, std::nullopt);
}

void AppleWatchDetector::takeSmoothedRoll(double r, bool padded) {
    smoothedRoll.push_back(r);
    smoothedCount += 1;
    for (const auto& event : peakDetector.process(r)) {
        if (event.kind == StreamingPeakDetector::Kind::trough) {
            troughs.push_back({event.index, event.value});
        } else {
            peaks.push_back({event.index, event.value});
            // A peak that only the drain's zero padding brings down never came down: for a
            // deadlift that is the wrist leaving the set's posture (the bar put down), which
            // ends the pulls parked before it but is no pull itself.
            if (padded && isDeadlift()) {
                confirmParkedBefore(event.index);
            } else {
                onPeak(event.index, event.value);
            }
        }
    }
}

void AppleWatchDetector::sortCandidates(size_t sortedPrefix) {
    // The passes mostly append a few candidates to a sorted list before they sort it.
    const auto sortedEnd = candidates.begin() + static_cast<std::ptrdiff_t>(std::min(sortedPrefix, candidates.size()));
    signal::stableSortAfterSortedPrefix(candidates.begin(), sortedEnd, candidates.end(),
                               [](const RepCandidate& a, const RepCandidate& b) {
                                   return a.troughIdx < b.troughIdx;
                               });
}

std::vector<int64_t> AppleWatchDetector::sortedStarts() const {
    std::vector<int64_t> starts;
    starts.reserve(candidates.size());
    for (const auto& c : candidates) starts.push_back(c.troughIdx);
    signal::stableSortIfNeeded(starts.begin(), starts.end());
    return starts;
}

}  // namespace orvex
