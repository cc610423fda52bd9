/*
 * Sets up voices through register writes, renders the engine into vectors of doubles and reduces
 * those to numbers a test can compare. A typical path is soloSine, then renderLeft, then a
 * measurement such as zeroCrossingFrequency or toneAmplitude. The Engine passed in holds all the
 * state: each render advances it, so a second call continues where the first stopped. The
 * measuring functions depend on their arguments alone.
 */
#include "cores/ym2151/tests/signal_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ym2151::test {

Rendered render(Engine& engine, size_t samples) {
    Rendered out;
    out.left.reserve(samples);
    out.right.reserve(samples);
    for (size_t i = 0; i < samples; ++i) {
        const StereoSample s = engine.generate();
        out.left.push_back(s.left);
        out.right.push_back(s.right);
    }
    return out;
}

std::vector<double> renderLeft(Engine& engine, size_t samples) {
    return render(engine, samples).left;
}

// Counts rising crossings and divides the whole periods between the first and last by their
// distance, so partial periods at the ends do not count. Fewer than two crossings give 0.
double zeroCrossingFrequency(const std::vector<double>& signal) {
    double first = -1.0;
    double last = -1.0;
    size_t crossings = 0;
    for (size_t i = 1; i < signal.size(); ++i) {
        if (signal[i - 1] < 0.0 && signal[i] >= 0.0) {
            // Linear interpolation places the crossing between samples: values -3 and 1 cross 0.75
            // of the way.
            const double t = static_cast<double>(i - 1) + signal[i - 1] / (signal[i - 1] - signal[i]);
            if (crossings == 0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return static_cast<double>(crossings - 1) / (last - first) * kSampleRate;
}

// Correlates with one frequency under a Hann window, which keeps other partials from leaking in.
// It needs at least two samples, as the window sum is zero below that.
double toneAmplitude(const std::vector<double>& signal, double hz) {
    const double w = 2.0 * std::numbers::pi * hz / kSampleRate;
    const size_t n = signal.size();
    double re = 0.0;
    double im = 0.0;
    double windowSum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double hann =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
        re += signal[i] * hann * std::cos(w * static_cast<double>(i));
        im -= signal[i] * hann * std::sin(w * static_cast<double>(i));
        windowSum += hann;
    }
    // A real sine splits evenly between positive and negative frequency, hence the factor 2.
    return 2.0 * std::hypot(re, im) / windowSum;
}

double peak(const std::vector<double>& signal, size_t begin, size_t end) {
    double result = 0.0;
    for (size_t i = begin; i < std::min(end, signal.size()); ++i) result = std::max(result, std::abs(signal[i]));
    return result;
}

double rms(const std::vector<double>& signal) {
    double sum = 0.0;
    for (double v : signal) sum += v * v;
    return signal.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(signal.size()));
}

// A partial window at the end is dropped: 10 samples with window 4 give two peaks. The window must
// not be zero, or start would never advance.
std::vector<double> windowPeaks(const std::vector<double>& signal, size_t window) {
    std::vector<double> peaks;
    for (size_t start = 0; start + window <= signal.size(); start += window) {
        peaks.push_back(peak(signal, start, start + window));
    }
    return peaks;
}

double cents(double measured, double expected) {
    return 1200.0 * std::log2(measured / expected);
}

double decibels(double ratio) {
    return 20.0 * std::log10(ratio);
}

// Fields are shifted without masking, so an oversized value spills into its neighbour.
void setOperator(Engine& engine, int channel, OperatorIndex op, const OperatorPatch& p) {
    // Registers run in groups of eight channels per operator: op 2 on channel 3 is slot 19, its
    // level at 0x73.
    const uint8_t slot = static_cast<uint8_t>(op * 8 + channel);
    engine.write(0x40 + slot, static_cast<uint8_t>(p.dt1 << 4 | p.mul));
    engine.write(0x60 + slot, p.totalLevel);
    engine.write(0x80 + slot, static_cast<uint8_t>(p.keyScale << 6 | p.attackRate));
    engine.write(0xA0 + slot, static_cast<uint8_t>((p.amplitudeModulated ? 0x80 : 0) | p.decayRate));
    engine.write(0xC0 + slot, static_cast<uint8_t>(p.dt2 << 6 | p.sustainRate));
    engine.write(0xE0 + slot, static_cast<uint8_t>(p.sustainLevel << 4 | p.releaseRate));
}

void setChannel(Engine& engine, int channel, uint8_t connection, uint8_t feedback, bool left, bool right) {
    const uint8_t value = static_cast<uint8_t>((right ? 0x80 : 0) | (left ? 0x40 : 0) | (feedback << 3) | connection);
    engine.write(static_cast<uint8_t>(0x20 + channel), value);
}

void setPitch(Engine& engine, int channel, uint8_t keyCode, uint8_t keyFraction) {
    engine.write(static_cast<uint8_t>(0x28 + channel), keyCode);
    engine.write(static_cast<uint8_t>(0x30 + channel), static_cast<uint8_t>(keyFraction << 2));
}

// One write carries all four key bits, so operators left out of the mask are released.
void keyOn(Engine& engine, int channel, uint8_t operators) {
    engine.write(0x08, static_cast<uint8_t>(operators << 3 | channel));
}

void keyOff(Engine& engine, int channel) {
    engine.write(0x08, static_cast<uint8_t>(channel));
}

// All four operators get keyed, so the solo rests on the default patch of the other three. Key-on
// comes last, once levels and pitch are in place.
void soloSine(Engine& engine, int channel, OperatorIndex op, uint8_t keyCode, uint8_t keyFraction, uint8_t totalLevel) {
    setChannel(engine, channel, 7);
    for (OperatorIndex other : {kM1, kM2, kC1, kC2}) setOperator(engine, channel, other, {});
    OperatorPatch patch;
    patch.totalLevel = totalLevel;
    setOperator(engine, channel, op, patch);
    setPitch(engine, channel, keyCode, keyFraction);
    keyOn(engine, channel);
}

}  // namespace ym2151::test
