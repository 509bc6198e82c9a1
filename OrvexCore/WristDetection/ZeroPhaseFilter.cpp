/*
 * Filters a signal forwards and then backwards through one second-order section, so the second
 * pass undoes the delay of the first. Input of 10 values or more is first extended by 9 at both
 * ends, which keeps most of the start-up disturbance out of the part that is returned.
 */
#include "OrvexCore/WristDetection/ZeroPhaseFilter.hpp"

#include <algorithm>

namespace orvex::wrist {

std::vector<double> filterPass(std::span<const double> y, const Biquad& s) {
    std::vector<double> out;
    if (y.empty()) return out;
    out.reserve(y.size());
    // With zi0 and zi1 as the settled state for an input of 1, the pass starts as if the first
    // value had long been coming in.
    double z1 = s.zi0 * y[0];
    double z2 = s.zi1 * y[0];
    for (double v : y) {
        double o = s.b0 * v + z1;
        // z1 needs the old z2, so it is updated first.
        z1 = s.b1 * v - s.a1 * o + z2;
        z2 = s.b2 * v - s.a2 * o;
        out.push_back(o);
    }
    return out;
}

namespace {
std::vector<double> forwardBackward(std::span<const double> y, const Biquad& s) {
    auto forward = filterPass(y, s);
    std::reverse(forward.begin(), forward.end());
    auto backward = filterPass(forward, s);
    std::reverse(backward.begin(), backward.end());
    return backward;
}
}  // namespace

std::vector<double> zeroPhaseFilter(std::span<const double> x, const ZeroPhaseFilter& filter) {
    constexpr size_t pad = 9;
    const size_t n = x.size();
    if (n == 0) return {};
    if (n <= pad) {
        if (filter.shortInput == ShortInputHandling::unchanged) {
            return std::vector<double>(x.begin(), x.end());
        }
        return forwardBackward(x, filter.section);
    }

    std::vector<double> ext;
    ext.reserve(n + 2 * pad);
    // Mirrors the signal through its end point: 1, 2, 3 gets 0 and then -1 going outwards. This
    // reads x[9], hence the separate path for up to 9 values.
    for (size_t k = pad; k >= 1; --k) ext.push_back(2.0 * x[0] - x[k]);
    ext.insert(ext.end(), x.begin(), x.end());
    for (size_t k = 2; k <= pad + 1; ++k) ext.push_back(2.0 * x[n - 1] - x[n - k]);

    auto y = forwardBackward(ext, filter.section);
    return std::vector<double>(y.begin() + pad, y.begin() + pad + n);
}

}  // namespace orvex::wrist
