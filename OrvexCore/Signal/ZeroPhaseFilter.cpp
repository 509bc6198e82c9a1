#include "OrvexCore/Signal/ZeroPhaseFilter.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "OrvexCore/Signal/RewrittenTail.hpp"

namespace orvex::signal {

namespace {
constexpr size_t pad = 9;

inline double step(const Biquad& s, double v, double& z1, double& z2) {
    return filterStep(s, v, z1, z2);
}

inline bool sameBits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}
}  // namespace

std::vector<double> filterPass(std::span<const double> y, const Biquad& s) {
    std::vector<double> out;
    if (y.empty()) return out;
    out.reserve(y.size());
    double z1 = s.zi0 * y[0];
    double z2 = s.zi1 * y[0];
    for (double v : y) out.push_back(step(s, v, z1, z2));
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
    for (size_t k = pad; k >= 1; --k) ext.push_back(2.0 * x[0] - x[k]);
    ext.insert(ext.end(), x.begin(), x.end());
    for (size_t k = 2; k <= pad + 1; ++k) ext.push_back(2.0 * x[n - 1] - x[n - k]);

    auto y = forwardBackward(ext, filter.section);
    return std::vector<double>(y.begin() + pad, y.begin() + pad + n);
}

void zeroPhaseFilterInto(std::span<const double> x, const ZeroPhaseFilter& filter,
                         std::vector<double>& out, std::vector<double>& forward) {
    const size_t n = x.size();
    if (n <= pad) {
        out = zeroPhaseFilter(x, filter);
        return;
    }
    const Biquad& s = filter.section;
    // The forward pass over the odd extension, 9 values either side.
    forward.resize(n + 2 * pad);
    double* f = forward.data();
    const double first = 2.0 * x[0] - x[pad];
    double z1 = s.zi0 * first;
    double z2 = s.zi1 * first;
    for (size_t k = pad; k >= 1; --k) *f++ = step(s, 2.0 * x[0] - x[k], z1, z2);
    for (size_t i = 0; i < n; ++i) *f++ = step(s, x[i], z1, z2);
    for (size_t k = 2; k <= pad + 1; ++k) *f++ = step(s, 2.0 * x[n - 1] - x[n - k], z1, z2);

    // The backward pass from the end; the front extension's outputs are not needed.
    const size_t last = n + 2 * pad - 1;
    z1 = s.zi0 * forward[last];
    z2 = s.zi1 * forward[last];
    for (size_t q = last; q >= pad + n; --q) step(s, forward[q], z1, z2);
    out.resize(n);
    for (size_t i = n; i-- > 0;) out[i] = step(s, forward[pad + i], z1, z2);
}

void ZeroPhaseStream::reset() {
    fed_ = 0;
    forward_.clear();
    backZ1_.clear();
    backZ2_.clear();
    out_.clear();
    unchanged_ = 0;
}

namespace {
struct NoVisits {
    void visit(size_t, double) {}
    void done(size_t) {}
};
}  // namespace

const std::vector<double>& ZeroPhaseStream::update(std::span<const double> x) {
    NoVisits none;
    return updateVisiting(x, none);
}

const std::vector<double>& ZeroPhaseStream::update(std::span<const double> x,
                                                   RewrittenTail& tail, double* negated) {
    // The visits ride in the shadow of the backward recursion's latency.
    RewrittenTail::Cursor cursor = tail.begin(x.size(), negated);
    const std::vector<double>& out = updateVisiting(x, cursor);
    tail.end(cursor);
    return out;
}

template <typename Visitor>
const std::vector<double>& ZeroPhaseStream::updateVisiting(std::span<const double> x,
                                                           Visitor& visitor) {
    const size_t n = x.size();
    if (n <= pad || n < fed_) {
        // Too short for the extension: filtered whole, nothing kept.
        reset();
        out_ = zeroPhaseFilter(x, filter_);
        return out_;
    }
    // A copy: the visits' stores cannot alias it, so it stays in registers.
    const Biquad s = filter_.section;
    Visitor visit = visitor;

    // Forward pass: the front extension once, then the values not run yet.
    if (fed_ == 0) {
        forward_.clear();
        forward_.reserve(n + pad);
        const double first = 2.0 * x[0] - x[pad];
        fz1_ = s.zi0 * first;
        fz2_ = s.zi1 * first;
        for (size_t k = pad; k >= 1; --k) forward_.push_back(step(s, 2.0 * x[0] - x[k], fz1_, fz2_));
    }
    for (size_t i = fed_; i < n; ++i) forward_.push_back(step(s, x[i], fz1_, fz2_));
    const size_t previous = fed_;
    fed_ = n;

    // The trailing extension, run on a copy of the forward state.
    double tail[pad];
    {
        double z1 = fz1_, z2 = fz2_;
        for (size_t k = 2; k <= pad + 1; ++k) tail[k - 2] = step(s, 2.0 * x[n - 1] - x[n - k], z1, z2);
    }

    // Backward pass from the end of the extension.
    double z1 = s.zi0 * tail[pad - 1];
    double z2 = s.zi1 * tail[pad - 1];
    for (size_t k = pad; k-- > 0;) step(s, tail[k], z1, z2);

    backZ1_.resize(n);
    backZ2_.resize(n);
    out_.resize(n);
    size_t i = n;
    for (; i > previous;) {
        --i;
        backZ1_[i] = z1;
        backZ2_[i] = z2;
        out_[i] = step(s, forward_[pad + i], z1, z2);
        visit.visit(i, out_[i]);
    }
    // Before the states meet, the outputs often already equal the previous ones bit for bit:
    // the prefix reported ends at the first output that differs. Once the states meet they stay
    // met, so checking for it once every 8 positions only re-runs a few steps that change
    // nothing. Only the states a later run checks are kept: those carried into the new values
    // and into the last position of each run of 8 (and where this pass began checking).
    size_t firstDifferent = previous;
    while (i > 0) {
        if (sameBits(z1, backZ1_[i - 1]) && sameBits(z2, backZ2_[i - 1])) break;
        const size_t stop = (i - 1) & ~size_t{7};
        backZ1_[i - 1] = z1;
        backZ2_[i - 1] = z2;
        for (; i > stop;) {
            --i;
            const double o = step(s, forward_[pad + i], z1, z2);
            firstDifferent = sameBits(o, out_[i]) ? firstDifferent : i;
            out_[i] = o;
            visit.visit(i, o);
        }
    }
    unchanged_ = std::min(firstDifferent, n);
    visit.done(i);
    visitor = visit;
    return out_;
}

}  // namespace orvex::signal
