#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "OrvexCore/Signal/Vector3.hpp"

namespace orvex::wrist {

// Which presses tilt the wrist beyond a limit from the set's posture, asked at every look of a
// growing set whose posture moves a little and whose presses change at a few places. A press's
// tilt cosine from a reference posture moves by at most the distance of the posture from the
// reference (the gravity is divided by its own length): a press whose reference cosine lies
// further than that from the limit keeps its verdict, and only those near the limit are tested
// at each look, with the caller's exact test. The reference is taken again when the posture
// has moved too far from it.
class PostureTilts {
public:
    using Test = std::function<bool(const Vector3& posture, const Vector3& g)>;
    // Whether `beyond` finds one of `presses` (ascending samples) tilted beyond the limit from
    // `posture` (of unit length), `gravity` holding every press's sample; if so, `within` is
    // made the others. The test's verdict must follow from the tilt cosine alone below
    // limitCosine - margin (beyond) and above limitCosine + margin (within); both stay the same
    // from call to call.
    bool keepWithin(const std::vector<int64_t>& presses, const Vector3& posture,
                    std::span<const Vector3> gravity, double limitCosine, double margin,
                    const Test& beyond, std::vector<int64_t>& within);

private:
    enum class Side { within, near, beyond };
    Side side(const Vector3& g) const;
    void classifyAll(std::span<const Vector3> gravity);
    void add(int64_t sample, std::span<const Vector3> gravity);

    // How far the posture may move from the reference before it is taken again.
    static constexpr double reach = 0.005;
    double limit_ = 0.0, margin_ = 0.0;
    bool referenced_ = false;
    Vector3 reference_{};
    std::vector<int64_t> presses_;        // the presses last asked about
    std::vector<int64_t> near_, beyond_;  // those near the limit and beyond it, ascending
    std::vector<int64_t> scratch_;
};

}  // namespace orvex::wrist
