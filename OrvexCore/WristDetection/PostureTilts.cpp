/*
 * Splits presses by a cheap cosine against a stored reference posture, so that the caller's test
 * runs only on those near the limit. keepWithin first brings the near and beyond lists up to date,
 * either by classifying the presses afresh or by patching the changed stretch. It then merges the
 * plainly beyond presses with the near ones that fail the test, and copies the rest out. Presses
 * plainly within are in neither list, and the merge and the patching both need the lists
 * ascending.
 */
#include "OrvexCore/WristDetection/PostureTilts.hpp"

#include <algorithm>
#include <cmath>

#include "OrvexCore/Signal/CommonPrefix.hpp"

namespace orvex::wrist {

namespace {

// Beyond any rounding of a tilt cosine (a few 1e-16 for unit postures) or of the posture's
// distance.
constexpr double rounding = 1e-12;

void eraseSample(std::vector<int64_t>& v, int64_t sample) {
    const auto it = std::lower_bound(v.begin(), v.end(), sample);
    if (it != v.end() && *it == sample) v.erase(it);
}

}  // namespace

PostureTilts::Side PostureTilts::side(const Vector3& g) const {
    // Lengths this far from 1 could lose the relative accuracy the bound rests on.
    const double sq = squaredLength(g);
    // A NaN length fails this test too, so such a press is left to the caller's test.
    if (!(sq >= 1e-200 && sq <= 1e200)) return Side::near;
    const double dot = reference_[0] * g[0] + reference_[1] * g[1] + reference_[2] * g[2];
    const double c = std::clamp(dot / std::sqrt(sq), -1.0, 1.0);
    // With a limit of 0.9 and no margin, cosines below about 0.895 are beyond, above about 0.905
    // within, and those between are near.
    const double room = margin_ + reach + rounding;
    if (c < limit_ - room) return Side::beyond;
    if (c > limit_ + room) return Side::within;
    return Side::near;
}

void PostureTilts::add(int64_t sample, std::span<const Vector3> gravity) {
    const Side s = side(gravity[static_cast<size_t>(sample)]);
    if (s == Side::within) return;
    std::vector<int64_t>& v = s == Side::near ? near_ : beyond_;
    v.insert(std::lower_bound(v.begin(), v.end(), sample), sample);
}

void PostureTilts::classifyAll(std::span<const Vector3> gravity) {
    near_.clear();
    beyond_.clear();
    for (const int64_t u : presses_) {
        const Side s = side(gravity[static_cast<size_t>(u)]);
        if (s != Side::within) (s == Side::near ? near_ : beyond_).push_back(u);
    }
}

bool PostureTilts::keepWithin(const std::vector<int64_t>& presses, const Vector3& posture,
                              std::span<const Vector3> gravity, double limitCosine,
                              double margin, const Test& beyond, std::vector<int64_t>& within) {
    limit_ = limitCosine;
    margin_ = margin;
    const Vector3 moved{posture[0] - reference_[0], posture[1] - reference_[1],
                        posture[2] - reference_[2]};
    // Written as a negation so that a NaN distance also takes the reference again. Otherwise the
    // stored sides stand, which needs the gravity at presses already classified to stay as it was.
    if (!referenced_ || !(length(moved) * (1.0 + 1e-9) + rounding <= reach)) {
        reference_ = posture;
        referenced_ = true;
        presses_ = presses;
        classifyAll(gravity);
    } else {
        const size_t s = presses.size();
        const auto [prefix, removed, added] = signal::changedStretch(presses_, presses);
        // Many single inserts and erases cost more than one pass: with 80 presses, more than 26
        // changes classify them all again.
        if (removed + added > 16 + s / 8) {
            presses_ = presses;
            classifyAll(gravity);
        } else if (removed + added > 0) {
            // A removed press may be in either list or in neither, so both are searched. This
            // reads the old presses_, which is patched only afterwards.
            for (size_t k = prefix; k < prefix + removed; ++k) {
                eraseSample(near_, presses_[k]);
                eraseSample(beyond_, presses_[k]);
            }
            for (size_t k = prefix; k < prefix + added; ++k) add(presses[k], gravity);
            const auto at = presses_.begin() + static_cast<std::ptrdiff_t>(prefix);
            presses_.erase(at, at + static_cast<std::ptrdiff_t>(removed));
            presses_.insert(presses_.begin() + static_cast<std::ptrdiff_t>(prefix),
                            presses.begin() + static_cast<std::ptrdiff_t>(prefix),
                            presses.begin() + static_cast<std::ptrdiff_t>(prefix + added));
        }
    }
    // The presses beyond the limit now: those plainly beyond and those near it the test finds so.
    scratch_.clear();
    size_t b = 0;
    for (const int64_t u : near_) {
        if (!beyond(posture, gravity[static_cast<size_t>(u)])) continue;
        while (b < beyond_.size() && beyond_[b] < u) scratch_.push_back(beyond_[b++]);
        scratch_.push_back(u);
    }
    // Nothing is beyond the limit: `within` is left untouched, and the caller goes on with its own
    // presses.
    if (scratch_.empty() && beyond_.empty()) return false;
    scratch_.insert(scratch_.end(), beyond_.begin() + static_cast<std::ptrdiff_t>(b), beyond_.end());
    // Each is among the presses: the runs between them are kept.
    within.clear();
    // With presses {5, 9, 12} and 9 beyond, the run {5} is copied, 9 is stepped over and {12}
    // follows. Each search can start at `read` because scratch_ ascends.
    auto read = presses.begin();
    for (const int64_t u : scratch_) {
        const auto at = std::lower_bound(read, presses.end(), u);
        within.insert(within.end(), read, at);
        read = at + 1;
    }
    within.insert(within.end(), read, presses.end());
    return true;
}

}  // namespace orvex::wrist
