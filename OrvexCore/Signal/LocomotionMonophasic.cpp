/*
 * Splits motion samples into a vertical and a horizontal part and measures how periodic and how
 * fast-changing a signal is. The functions share no state: maxAutocorrelation() takes the largest
 * of the values from autocorrelations(), and highFrequencyRatio() compares the variance of a
 * signal before and after highPass().
 */
#include "OrvexCore/Signal/LocomotionMonophasic.hpp"

#include <algorithm>
#include <cmath>

#include "OrvexCore/Signal/Statistics.hpp"

namespace orvex {

std::pair<std::vector<double>, std::vector<double>> LocomotionMonophasic::verticalHorizontalSplit(
    std::span<const Vector3> accel, std::span<const Vector3> gravity) {
    const size_t n = std::min(accel.size(), gravity.size());
    std::vector<double> vertical;
    std::vector<double> horizontal;
    vertical.reserve(n);
    horizontal.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        const Vector3& g = gravity[k];
        const Vector3& a = accel[k];
        double norm = length(g);
        if (norm < 1e-6) norm = 1.0;
        const double ux = g[0] / norm;
        const double uy = g[1] / norm;
        const double uz = g[2] / norm;
        const double d = a[0] * ux + a[1] * uy + a[2] * uz;
        const double hx = a[0] - d * ux;
        const double hy = a[1] - d * uy;
        const double hz = a[2] - d * uz;
        // d is positive along gravity, so the sign is flipped to make up positive: gravity (0, 0,
        // -1) and acceleration (0, 0, 0.5) give d = -0.5, a vertical part of 0.5 and a horizontal
        // part of 0.
        vertical.push_back(-d);
        horizontal.push_back(std::sqrt(hx * hx + hy * hy + hz * hz));
    }
    return {std::move(vertical), std::move(horizontal)};
}

double LocomotionMonophasic::maxAutocorrelation(std::span<const double> x, int64_t minLag,
                                                int64_t maxLag) {
    // A maxLag of 50 needs 55 values. Without this check a shorter series would be judged on fewer
    // lags, since autocorrelations() cuts the range to fit.
    if (static_cast<int64_t>(x.size()) < maxLag + 5) return 0.0;
    double best = 0.0;
    for (double r : autocorrelations(x, minLag, maxLag)) {
        if (r > best) best = r;
    }
    return best;
}

std::vector<double> LocomotionMonophasic::autocorrelations(std::span<const double> x, int64_t minLag,
                                                           int64_t maxLag) {
    const auto count = static_cast<int64_t>(x.size());
    std::vector<double> r;
    if (count == 0) return r;
    double sum = 0.0;
    for (double v : x) sum += v;
    const double mean = sum / static_cast<double>(count);
    std::vector<double> c;
    c.reserve(x.size());
    double s = 0.0;
    for (double v : x) {
        const double d = v - mean;
        c.push_back(d);
        s += d * d;
    }
    // s is the divisor for each lag, so a nearly constant signal returns an empty list here, which
    // maxAutocorrelation() turns into 0.
    if (s < 1e-9) return r;
    const int64_t first = std::max<int64_t>(minLag, 0);
    const int64_t last = std::min(count - 1, maxLag);
    if (last < first) return r;
    // Every lag sums its products in ascending position, as one lag at a time would; running
    // the lags side by side only lets the inner loop go over neighbouring values.
    std::vector<double> acc(static_cast<size_t>(last - first + 1), 0.0);
    for (int64_t i = 0; i < count; ++i) {
        const double ci = c[i];
        // Keeps i + lag inside the series: with 100 values and last = 50, position 70 contributes
        // only to lags up to 29.
        const int64_t top = std::min(last, count - 1 - i);
        for (int64_t lag = first; lag <= top; ++lag) acc[lag - first] += ci * c[i + lag];
    }
    r.reserve(acc.size());
    // s sums over the whole series while a lag has only count - lag products, so long lags are
    // damped: a signal repeating exactly every 50 samples scores about 0.5 at lag 50 of 100
    // values.
    for (double a : acc) r.push_back(a / s);
    return r;
}

std::vector<double> LocomotionMonophasic::highPass(std::span<const double> x, double cutoff,
                                                   double sampleRate) {
    std::vector<double> y;
    if (x.empty()) return y;
    y.reserve(x.size());
    const double rc = 1.0 / (cutoff * 6.283185307179586);
    const double dt = 1.0 / sampleRate;
    // A cutoff of 2.5 at 50 samples per second gives rc of about 0.0637, dt of 0.02 and a of about
    // 0.761.
    const double a = rc / (rc + dt);
    double prevIn = 0.0;
    double prevOut = 0.0;
    for (double v : x) {
        // Changes pass through and a steady level fades by the factor a per sample: a constant
        // input of 1 gives about 0.761, then 0.579. A signal with an offset therefore starts with
        // a transient, which counts in the variance taken by highFrequencyRatio().
        const double out = a * (prevOut + v - prevIn);
        y.push_back(out);
        prevIn = v;
        prevOut = out;
    }
    return y;
}

double LocomotionMonophasic::highFrequencyRatio(std::span<const double> x) {
    const double v = variance(x);
    if (v < 1e-9) return 0.0;
    // The sample rate is fixed here, so x must be sampled at 50 Hz for the cutoff to hold.
    const std::vector<double> high = highPass(x, 2.5, 50.0);
    return variance(high) / v;
}

}  // namespace orvex
