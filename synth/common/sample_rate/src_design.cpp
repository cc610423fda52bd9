/*
 * Designs the filter table in three steps: a finely sampled windowed sinc, its conversion to
 * minimum phase, and the split into phase rows. The prototype and the conversion share one pair of
 * real and imaginary arrays, sized by src_design_size, whose zero tail pads the transform. The
 * transforms are unscaled, so the callers carry the factors of 1 / n.
 */
#include "synth/common/sample_rate/src_design.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "synth/common/sample_rate/src_escape.hpp"

namespace {

constexpr double kPi = std::numbers::pi;
// Prototype points per input sample.
constexpr int32_t kOversampling = kSrcPhases;

bool validRatio(double ratio) {
    // isnormal turns away NaN, infinity, zero and subnormal values.
    return std::isnormal(ratio) && ratio > 0.0 && ratio <= kSrcMaxRatio;
}

// The twiddle factors cos(2 pi j / n) and sin(2 pi j / n) for j below n / 2, shared by every stage.
struct Twiddles {
    std::vector<double> cosine;
    std::vector<double> sine;
    explicit Twiddles(size_t n) : cosine(n / 2), sine(n / 2) {
        for (size_t j = 0; j < n / 2; ++j) {
            const double angle = 2.0 * kPi * static_cast<double>(j) / static_cast<double>(n);
            cosine[j] = std::cos(angle);
            sine[j] = std::sin(angle);
        }
    }
};

// In-place radix-2 decimation-in-time transform of n = re.size() points, unscaled in both directions.
void fft(std::vector<double>& re, std::vector<double>& im, const Twiddles& twiddles, bool inverse) {
    const size_t n = re.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // Bit-reversed reordering; the test swaps each pair once. With n = 8, index 1 (001) trades
        // places with 4 (100).
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    const double sign = inverse ? 1.0 : -1.0;
    for (size_t size = 2; size <= n; size <<= 1) {
        const size_t half = size / 2;
        // Smaller stages step through the shared table in wider strides: size 2 uses only entry 0,
        // the last stage all n / 2 entries.
        const size_t stride = n / size;
        for (size_t start = 0; start < n; start += size) {
            for (size_t k = 0; k < half; ++k) {
                const double wr = twiddles.cosine[k * stride];
                const double wi = sign * twiddles.sine[k * stride];
                const size_t a = start + k;
                const size_t b = a + half;
                const double tr = re[b] * wr - im[b] * wi;
                const double ti = re[b] * wi + im[b] * wr;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
}

// The Blackman-Harris windowed sinc over 2 d input samples, centred, with cutoff 0.9 / a of the input's
// Nyquist frequency; 256 points per input sample.
void prototype(std::vector<double>& re, int32_t d, double a) {
    const double cutoff = 0.9 / a;
    for (int32_t j = 0; j <= 2 * kOversampling * d; ++j) {
        const double o = static_cast<double>(j) / kOversampling - d;
        const double t = o / d;
        const double w = 0.35875 + 0.48829 * std::cos(kPi * t) + 0.14128 * std::cos(2.0 * kPi * t) +
                         0.01168 * std::cos(3.0 * kPi * t);
        // At the centre the quotient would be 0 / 0; its limit there is the cutoff itself.
        const double s = std::abs(o) < 1e-12 ? cutoff : std::sin(kPi * cutoff * o) / (kPi * o);
        re[static_cast<size_t>(j)] = w * s / kOversampling;
    }
}

// Replaces the response in `re` by the minimum-phase response of the same magnitude, through the real
// cepstrum: the log magnitude is folded onto positive quefrencies and exponentiated back.
void makeMinimumPhase(std::vector<double>& re, std::vector<double>& im) {
    const size_t n = re.size();
    const Twiddles twiddles(n);
    fft(re, im, twiddles, false);
    for (size_t j = 0; j < n; ++j) {
        // The floor keeps the logarithm finite where the response is zero or nearly so.
        re[j] = std::log(std::max(std::hypot(re[j], im[j]), 1e-12));
        im[j] = 0.0;
    }
    fft(re, im, twiddles, true);
    const double once = 1.0 / static_cast<double>(n);
    for (size_t j = 0; j < n; ++j) {
        // Doubling the positive quefrencies and clearing the negative ones keeps the log magnitude
        // as the real part of the next transform and makes its imaginary part the minimum phase.
        // Entries 0 and n / 2 are their own mirror images and count once.
        const double scale = (j == 0 || j == n / 2) ? once : j < n / 2 ? 2.0 * once : 0.0;
        re[j] *= scale;
        im[j] = 0.0;
    }
    fft(re, im, twiddles, false);
    for (size_t j = 0; j < n; ++j) {
        const double magnitude = std::exp(re[j]);
        const double phase = im[j];
        re[j] = magnitude * std::cos(phase);
        im[j] = magnitude * std::sin(phase);
    }
    fft(re, im, twiddles, true);
}

}  // namespace

SrcDesignSize src_design_size(double ratio) {
    // At least 1, so upsampling keeps the cutoff at 0.9 of the input's Nyquist frequency. Ratio 2
    // gives a = 2.006, a cutoff near 0.449 and d = 97.
    const double a = std::max(1.003 * ratio, 1.0);
    const int32_t d = static_cast<int32_t>(std::ceil(48.0 * a));
    // Four times the 768 d + 256 points that the rows span. Ratio 1 gives d = 49, least = 151552
    // and n = 262144.
    const size_t least = 3072 * static_cast<size_t>(d) + 1024;
    size_t n = 2;
    while (n < least) n <<= 1;
    return {d, 3 * d + 1, n};
}

void src_design(SrcTable& table, double ratio) {
    // Checked first, because converting a NaN or a huge length to int32_t below would be
    // undefined.
    if (!validRatio(ratio)) src_raise_error("SRC ratio");
    const SrcDesignSize size = src_design_size(ratio);
    const double a = std::max(1.003 * ratio, 1.0);
    std::vector<double> re(size.transformLength, 0.0);
    std::vector<double> im(size.transformLength, 0.0);
    prototype(re, size.halfLength, a);
    makeMinimumPhase(re, im);

    // Undoes the prototype's division by 256 and the factor n left by the unscaled inverse
    // transform.
    const double scale = static_cast<double>(kOversampling) / static_cast<double>(size.transformLength);
    std::vector<float> coefficients(static_cast<size_t>(size.taps) * kSrcPhaseRows);
    for (int32_t k = 0; k < kSrcPhaseRows; ++k) {
        float* row = coefficients.data() + static_cast<size_t>(k) * size.taps;
        float sum = 0.0f;
        for (int32_t m = 0; m < size.taps; ++m) {
            // Row k takes every 256th point from k on. Row 256 therefore starts at row 0's second
            // point, one whole input sample later.
            row[m] = static_cast<float>(re[static_cast<size_t>(k + kOversampling * m)] * scale);
            sum += row[m];
        }
        for (int32_t m = 0; m < size.taps; ++m) row[m] /= sum;
    }
    // The table is touched only now, so a failed allocation above also leaves it as it was.
    table.taps = size.taps;
    table.coefficients = std::move(coefficients);
}
