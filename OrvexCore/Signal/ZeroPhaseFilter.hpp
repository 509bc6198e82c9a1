#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace orvex::signal {

class RewrittenTail;

// A second-order IIR section (a0 = 1) with its steady-state initial state per unit input.
struct Biquad {
    double b0, b1, b2;
    double a1, a2;
    double zi0, zi1;
};

// What a zero-phase filter does with fewer than 10 values (too short for the 9-sample odd
// extension).
enum class ShortInputHandling {
    twoPassesWithoutExtension,  // forward and backward passes over the input itself
    unchanged,                  // the input is returned as it is
};

struct ZeroPhaseFilter {
    Biquad section;
    ShortInputHandling shortInput;
};

// One step of the section (transposed direct form II): the output for v, the state moved on.
inline double filterStep(const Biquad& s, double v, double& z1, double& z2) {
    const double o = s.b0 * v + z1;
    z1 = s.b1 * v - s.a1 * o + z2;
    z2 = s.b2 * v - s.a2 * o;
    return o;
}

// One forward pass (transposed direct form II), its state started at zi × y[0].
std::vector<double> filterPass(std::span<const double> y, const Biquad& section);

// Forward-backward filtering with steady-state initial conditions. With 10 values or more the
// input is extended by odd reflection of 9 samples at each end (2·x[0] - x[9] ... 2·x[0] - x[1]
// in front, 2·x[n-1] - x[n-2] ... 2·x[n-1] - x[n-10] behind) and the middle n values are
// returned. The result always has the input's length; an empty input gives an empty output.
std::vector<double> zeroPhaseFilter(std::span<const double> x, const ZeroPhaseFilter& filter);

// zeroPhaseFilter(x, filter) written into out, with `forward` as room for the forward pass:
// the same values, without allocating once the vectors have grown.
void zeroPhaseFilterInto(std::span<const double> x, const ZeroPhaseFilter& filter,
                         std::vector<double>& out, std::vector<double>& forward);

// zeroPhaseFilter() of one series that only grows between calls, without redoing what cannot
// have changed. The forward pass over the series is a causal recursion, so its state is kept
// and only the new values and the trailing extension are run. The backward pass starts from the
// new end; once its state at a position equals, bit for bit, the state the previous run had
// there, every output before it is the previous run's, and the pass stops.
class ZeroPhaseStream {
public:
    explicit ZeroPhaseStream(const ZeroPhaseFilter& filter) : filter_(filter) {}

    // zeroPhaseFilter(x, filter): x is the series of the previous call with values appended
    // (the first call may pass any series).
    const std::vector<double>& update(std::span<const double> x);
    // update(x), with every output the backward pass writes visited by `tail`, begun here for
    // x's length with `negated` (room for x.size() values) and ended.
    const std::vector<double>& update(std::span<const double> x, RewrittenTail& tail,
                                      double* negated);
    // How many leading outputs of the last update are known to equal the previous update's.
    size_t unchangedPrefix() const { return unchanged_; }

private:
    void reset();
    // update(x), visitor.visit(i, o) called for each output o written at i (from the last
    // down); the visitor is worked on as a copy of its own and stored back.
    template <typename Visitor>
    const std::vector<double>& updateVisiting(std::span<const double> x, Visitor& visitor);

    ZeroPhaseFilter filter_;
    size_t fed_ = 0;                 // series values run through the forward pass
    std::vector<double> forward_;    // forward outputs of the front extension and the series
    double fz1_ = 0.0, fz2_ = 0.0;   // forward state after the last value fed
    std::vector<double> backZ1_, backZ2_;  // backward state carried into each series position
    std::vector<double> out_;
    size_t unchanged_ = 0;
};

}  // namespace orvex::signal
