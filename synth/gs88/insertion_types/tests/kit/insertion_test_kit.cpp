/*
 * Runs insertion programs on test signals, measures what comes out and compares programs with one
 * another. A rig joins a coefficient block, a delay memory and a program; run() and runSilence()
 * repeat step() and silence(), and the state these leave behind carries into the next call. Gain
 * measurement sends a generated sine through a rig, picks one channel and fits a sine to it, while
 * the response models only read a rig's block by name and never run its program. The comparing
 * checks give two rigs different or equal histories and then feed both the same noise, so that a
 * difference in hidden state shows up in the outputs.
 */
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <numbers>
#include <random>

#include "synth/gs88/insertion_types/insertion_arithmetic.hpp"

namespace gs88::testkit {
namespace {

bool inRange(const Frame& f) {
    return f.left >= kSampleMin && f.left <= kSampleMax && f.right >= kSampleMin && f.right <= kSampleMax;
}

// Least-squares fit of a sin + b cos + c to y[skip..] at hz.
std::array<double, 3> fitSine(std::span<const int32_t> y, double hz, size_t skip) {
    const double w = 2.0 * std::numbers::pi * hz / kSampleRate;
    double m[3][3] = {};
    double v[3] = {};
    for (size_t n = skip; n < y.size(); ++n) {
        const double basis[3] = {std::sin(w * static_cast<double>(n)), std::cos(w * static_cast<double>(n)), 1.0};
        for (int i = 0; i < 3; ++i) {
            v[i] += basis[i] * y[n];
            for (int j = 0; j < 3; ++j) m[i][j] += basis[i] * basis[j];
        }
    }
    // Gaussian elimination on the 3 x 3 normal equations.
    for (int i = 0; i < 3; ++i) {
        // Rows are not exchanged: the matrix is symmetric and positive definite while the three
        // basis functions are independent, so the pivots stay positive.
        for (int r = i + 1; r < 3; ++r) {
            const double f = m[r][i] / m[i][i];
            for (int c = i; c < 3; ++c) m[r][c] -= f * m[i][c];
            v[r] -= f * v[i];
        }
    }
    std::array<double, 3> x{};
    for (int i = 2; i >= 0; --i) {
        double s = v[i];
        for (int c = i + 1; c < 3; ++c) s -= m[i][c] * x[static_cast<size_t>(c)];
        x[static_cast<size_t>(i)] = s / m[i][i];
    }
    return x;
}

// Runs the same input through two programs and reports the first sample where their outputs differ.
::testing::AssertionResult sameOutputs(Rig& a, Rig& b, std::span<const int32_t> left, std::span<const int32_t> right,
                                       const char* what) {
    // The length of left sets the run, so right must be at least as long. Both rigs advance
    // together and stop at the first mismatch.
    for (size_t n = 0; n < left.size(); ++n) {
        const Frame fa = a.step(left[n], right[n]);
        const Frame fb = b.step(left[n], right[n]);
        if (fa.left != fb.left || fa.right != fb.right) {
            return ::testing::AssertionFailure()
                   << a.type().displayName << ": " << what << " differ at sample " << n << ": (" << fa.left << ", "
                   << fa.right << ") vs (" << fb.left << ", " << fb.right << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

std::string testNameOf(const InsertionTypeDescriptor& type) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string n = {'x', kHex[type.msb >> 4], kHex[type.msb & 15], kHex[type.lsb >> 4], kHex[type.lsb & 15], '_'};
    for (const char* c = type.displayName; *c != 0; ++c) {
        // GoogleTest parameter names allow only letters, digits and underscores. The cast is
        // needed because isalnum is undefined for negative char values.
        n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return n;
}

CoefficientBlock randomBlock(uint32_t seed) {
    std::mt19937 random(seed);
    CoefficientBlock block;
    // The three loops draw from one generator, so their order is part of what a seed means:
    // swapping them, or adding a draw, changes the block behind each seed.
    for (size_t i = 0; i < block.coefficients.size(); ++i) block.coefficients.set(i, static_cast<uint8_t>(random()));
    for (size_t i = 0; i < block.shiftFlags.size(); ++i) block.shiftFlags.set(i, (random() & 1) != 0);
    for (auto& d : block.delayOffsets) d = static_cast<int16_t>(random());
    return block;
}

uint64_t packInput(int32_t left, int32_t right) {
    // Going through uint32_t before widening keeps a negative left value from filling the right
    // half with sign bits: packInput(-64, 0) gives 0x00000000FFFFFFC0. Clearing the bits rounds
    // downwards, so 63 becomes 0 but -1 becomes -64.
    const auto clear = [](int32_t v) { return static_cast<uint64_t>(static_cast<uint32_t>(v) & ~0x3Fu); };
    return clear(left) | (clear(right) << 32);
}

Rig::Rig(const InsertionTypeDescriptor& type) : Rig(type, loadedBlock(type)) {}

// The block is copied, so set() and setShiftFlag() change this rig alone. The descriptor is kept
// by address and must outlive the rig.
Rig::Rig(const InsertionTypeDescriptor& type, const CoefficientBlock& b)
    : block(b), type_(&type), memory_(std::make_unique<DelayMemory>()), program_(type.factory()) {}

int16_t Rig::index(std::string_view name) const {
    for (size_t i = 0; i < type_->coefficientCount; ++i) {
        if (name == type_->coefficients[i].name) return static_cast<int16_t>(i);
    }
    // ADD_FAILURE does not stop the test, so the caller continues with index 0 and later failures
    // in the same test may only be a consequence of this one.
    ADD_FAILURE() << type_->displayName << " has no coefficient " << name;
    return 0;
}

void Rig::set(std::string_view name, int value) {
    // Only the low eight bits are kept: -128 is stored as 0x80, and 200 is stored as 0xC8, which
    // coefficientValue() reads back as -56.
    block.coefficients.set(static_cast<size_t>(index(name)), static_cast<uint8_t>(value));
}

void Rig::setShiftFlag(std::string_view name, int flag) {
    block.shiftFlags.set(static_cast<size_t>(index(name)), flag != 0);
}

Frame Rig::step(int32_t left, int32_t right) {
    int32_t out[2];
    program_->process(out, block, *memory_, packInput(left, right));
    // The position moves once per sample and only after the program has run. silence() has to do
    // exactly the same, or rigs compared through the two paths would address different delay
    // cells.
    ++memory_->writePosition;
    return {out[0], out[1]};
}

Frame Rig::silence() {
    int32_t out[2];
    program_->processSilence(out, block, *memory_);
    ++memory_->writePosition;
    return {out[0], out[1]};
}

std::vector<Frame> Rig::run(std::span<const int32_t> left, std::span<const int32_t> right) {
    std::vector<Frame> frames;
    frames.reserve(left.size());
    // Nothing is reset first, so consecutive runs act as one long signal. right must hold at least
    // as many samples as left.
    for (size_t n = 0; n < left.size(); ++n) frames.push_back(step(left[n], right[n]));
    return frames;
}

std::vector<Frame> Rig::run(std::span<const int32_t> both) {
    return run(both, both);
}

std::vector<Frame> Rig::runSilence(size_t samples) {
    std::vector<Frame> frames;
    frames.reserve(samples);
    for (size_t n = 0; n < samples; ++n) frames.push_back(silence());
    return frames;
}

bool Rig::isIdle(int32_t left, int32_t right) const {
    // The query sees the input with its low bits cleared, so values from 0 to 63 count as zero
    // here.
    return program_->isIdle(*memory_, packInput(left, right));
}

std::vector<int32_t> sine(double hz, double amplitude, size_t samples) {
    std::vector<int32_t> y(samples);
    const double w = 2.0 * std::numbers::pi * hz / kSampleRate;
    for (size_t n = 0; n < samples; ++n) y[n] = static_cast<int32_t>(std::lround(amplitude * std::sin(w * n)));
    return y;
}

std::vector<int32_t> noise(double amplitude, size_t samples, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
    std::vector<int32_t> y(samples);
    // The standard fixes the output of mt19937 but not the algorithm of the distribution, so a
    // seed repeats within one standard library and may give other values in another.
    for (auto& v : y) v = static_cast<int32_t>(std::lround(uniform(random)));
    return y;
}

std::vector<int32_t> impulse(int32_t height, size_t samples) {
    std::vector<int32_t> y(samples, 0);
    if (!y.empty()) y[0] = height;
    return y;
}

std::vector<int32_t> lefts(std::span<const Frame> frames) {
    std::vector<int32_t> y;
    for (const Frame& f : frames) y.push_back(f.left);
    return y;
}

std::vector<int32_t> rights(std::span<const Frame> frames) {
    std::vector<int32_t> y;
    for (const Frame& f : frames) y.push_back(f.right);
    return y;
}

double amplitudeAt(std::span<const int32_t> y, double hz, size_t skip) {
    const auto fit = fitSine(y, hz, skip);
    // Combining the sine and cosine parts makes the result independent of phase: parts of 3 and 4
    // give an amplitude of 5.
    return std::hypot(fit[0], fit[1]);
}

double sineGain(Rig& rig, double hz, double amplitude, bool rightChannel) {
    // At 32000 Hz each part lasts a quarter of a second. The rig is not reset, so the first part
    // also lets the effect of earlier signals fade before the fit begins.
    constexpr size_t kSettle = 8000;
    constexpr size_t kMeasure = 8000;
    const auto input = sine(hz, amplitude, kSettle + kMeasure);
    const auto frames = rig.run(input);
    const auto output = rightChannel ? rights(frames) : lefts(frames);
    // Measured against the input as the program receives it, with bits 0..5 cleared.
    std::vector<int32_t> cleared;
    // Clearing the bits lowers a sample by up to 63, which is mostly an offset that the constant
    // term of the fit absorbs.
    for (int32_t v : input) cleared.push_back(v & ~0x3F);
    return amplitudeAt(output, hz, kSettle) / amplitudeAt(cleared, hz, kSettle);
}

size_t firstDeparture(std::span<const int32_t> y, int32_t rest) {
    for (size_t n = 0; n < y.size(); ++n) {
        if (y[n] != rest) return n;
    }
    return y.size();
}

std::vector<double> windowLevels(std::span<const int32_t> y, size_t window, int32_t rest) {
    std::vector<double> levels;
    // A last window that is not full is dropped: 1000 samples in windows of 300 give three levels.
    // window must not be zero, because start advances by it.
    for (size_t start = 0; start + window <= y.size(); start += window) {
        double sum = 0.0;
        for (size_t n = start; n < start + window; ++n) sum += std::pow(static_cast<double>(y[n] - rest), 2);
        levels.push_back(std::sqrt(sum / static_cast<double>(window)));
    }
    return levels;
}

Complex unitDelay(double hz) {
    // At 8000 Hz, a quarter of the sample rate, the angle is -pi/2 and the result is -i.
    return std::polar(1.0, -2.0 * std::numbers::pi * hz / kSampleRate);
}

double coefficientValue(const Rig& rig, const std::string& name) {
    return static_cast<int8_t>(rig.block.coefficients[static_cast<size_t>(rig.index(name))]);
}

double pairValue(const Rig& rig, const std::string& name, double scale) {
    // Only the high byte carries a sign; the low byte is added as 0 to 255. High 0xFF with low
    // 0x80 gives -256 + 128 = -128, or -1/256 at scale 32768.
    const double low = rig.block.coefficients[static_cast<size_t>(rig.index(name + "Low"))];
    return (coefficientValue(rig, name) * 256 + low) / scale;
}

Complex firstOrderResponse(const Rig& rig, const std::string& instance, Complex z1) {
    // coefficientValue() returns a double, so this division keeps its fraction; the factors run
    // from -1 to 127/128.
    const auto c = [&](const char* member) { return coefficientValue(rig, instance + "." + member) / 128; };
    return (c("b0") + c("b1") * z1) / (1.0 - c("a1") * z1);
}

Complex dcBlockerResponse(const Rig& rig, const std::string& instance, Complex z1) {
    // The integrator s = unity s' + k y feeds back into y = gain s' + gain2 x.
    const Complex integrator =
        pairValue(rig, instance + ".k", 32768) / (1.0 - coefficientValue(rig, instance + ".unity") / 32 * z1);
    // Multiplied out, this is gain2 (1 - unity z1) / (1 - unity z1 - gain k z1), so a unity byte
    // of 32 puts a zero at 0 Hz. In the form used here the integrator divides by zero at that
    // point, so evaluate it above 0 Hz.
    return pairValue(rig, instance + ".gain2", 32768) /
           (1.0 - coefficientValue(rig, instance + ".gain") / 32 * z1 * integrator);
}

Complex shelfPairResponse(const Rig& rig, const std::string& instance, Complex z1) {
    const auto p = [&](const char* member, double scale) { return pairValue(rig, instance + "." + member, scale); };
    // b0 and b02 use the smaller divisor and so reach almost 4: a pair of 0x2000 is 1.0 there but
    // only 0.25 in the other terms.
    return (p("b0", 8192) + p("b1", 32768) * z1) / (1.0 - p("a1", 32768) * z1) *
           (p("b02", 8192) + p("b12", 32768) * z1) / (1.0 - p("a12", 32768) * z1);
}

double flaggedValue(const Rig& rig, const std::string& name) {
    const bool scaleFour = rig.block.shiftFlags[static_cast<size_t>(rig.index(name))] != 0;
    // A byte of 64 means 2.0 with the flag set and 0.5 with it clear.
    return coefficientValue(rig, name) / (scaleFour ? 32 : 128);
}

Complex peakingBandResponse(const Rig& rig, const std::string& svf, const std::string& mix, double k2Scale,
                            Complex z1) {
    const auto f = [&](const char* member) { return flaggedValue(rig, svf + "." + member); };
    const auto q5 = [&](const std::string& name) { return coefficientValue(rig, name) / 32; };
    const double k2 = k2Scale == 0 ? f("k2") : coefficientValue(rig, svf + ".k2") / k2Scale;
    // The integrator s1 = unity s1' + k s2' feeds the drive of the band output s2 through gain5.
    const Complex s1PerS2 = f("k") * z1 / (1.0 - q5(svf + ".unity") * z1);
    // The modelled band is s2 = unity2 s2' + k2 (gain x + gain2 x' + (gain3 + gain4) s2' + gain5
    // s1), a prime marking the previous sample. Moving the s2 terms to the left gives this
    // denominator and turns their signs; the x terms remain as the numerator.
    const Complex denominator =
        (1.0 - q5(svf + ".unity2") * z1) - k2 * (f("gain3") + f("gain4")) * z1 - k2 * q5(svf + ".gain5") * s1PerS2;
    const Complex band = k2 * (f("gain") + f("gain2") * z1) / denominator;
    return q5(mix + ".gain") + flaggedValue(rig, mix + ".gain2") * band;
}

double wrapperOutputGain(const Rig& rig, const std::string& side) {
    const auto c = [&](const char* member) { return coefficientValue(rig, "wrapper." + std::string(member) + side); };
    // Level and fade are fractions of 128 while the output gain is in units of 32, so bytes 127,
    // 32 and 127 give about 0.984.
    return c("level") / 128 * c("outputGain") / 32 * c("outputFade") / 128;
}

::testing::AssertionResult freshProgramIsIdle(const InsertionTypeDescriptor& type) {
    Rig rig(type);
    if (!rig.isIdle()) return ::testing::AssertionFailure() << type.displayName << ": a new program is not idle";
    // 64 is the smallest positive input that survives the clearing of the low bits. Each channel
    // is tried alone, so a program that looks at only one of them is caught.
    if (rig.isIdle(0, 64) || rig.isIdle(-64, 0)) {
        return ::testing::AssertionFailure() << type.displayName << ": idle with a non-zero input";
    }
    rig.step(0x100000, -0x100000);
    if (rig.isIdle()) {
        return ::testing::AssertionFailure() << type.displayName << ": idle right after a non-zero sample";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult processSilenceMatchesProcessOfZero(const InsertionTypeDescriptor& type,
                                                              const CoefficientBlock& block) {
    constexpr size_t kSilence = 3000;
    Rig silent(type, block);
    Rig zero(type, block);
    for (size_t n = 0; n < kSilence; ++n) {
        const Frame a = silent.silence();
        const Frame b = zero.step(0, 0);
        if (a.left != b.left || a.right != b.right) {
            return ::testing::AssertionFailure()
                   << type.displayName << ": processSilence gives (" << a.left << ", " << a.right
                   << ") where process(0) gives (" << b.left << ", " << b.right << ") at sample " << n;
        }
    }
    if (!silent.isIdle() || !zero.isIdle()) {
        return ::testing::AssertionFailure() << type.displayName << ": silence left the program not idle";
    }
    // Equal outputs during silence do not prove equal state, so both programs now play the same
    // noise, with different seeds for left and right to keep the channels distinct.
    const auto left = noise(0x400000, 2000, 11);
    const auto right = noise(0x400000, 2000, 12);
    return sameOutputs(silent, zero, left, right, "programs after silence and after zero input");
}

namespace {

constexpr size_t kResetHistory = 5000;

// A program that has played noise, then had the unit's forced reset: the program's reset and an emptied delay RAM.
::testing::AssertionResult playAndReset(Rig& played) {
    played.run(noise(0x600000, kResetHistory, 21), noise(0x600000, kResetHistory, 22));
    played.program().reset();
    // reset() is not handed the delay memory, so the RAM has to be emptied separately.
    played.memory().clear();
    if (!played.isIdle()) return ::testing::AssertionFailure() << played.type().displayName << ": not idle after reset";
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult resetClearsTheSignalPath(const InsertionTypeDescriptor& type,
                                                    const CoefficientBlock& block) {
    Rig played(type, block);
    return playAndReset(played);
}

::testing::AssertionResult resetKeepsControlRegisters(const InsertionTypeDescriptor& type,
                                                      const CoefficientBlock& block) {
    constexpr size_t kHistory = kResetHistory;
    Rig played(type, block);
    if (auto reset = playAndReset(played); !reset) return reset;
    Rig waited(type, block);
    // The silence lasts as many samples as the noise in playAndReset(), so registers that run
    // independently of the input have advanced equally far in both rigs.
    waited.runSilence(kHistory);
    waited.memory().clear();
    const auto left = noise(0x400000, 3000, 23);
    const auto right = noise(0x400000, 3000, 24);
    return sameOutputs(played, waited, left, right, "a reset program and one advanced through silence");
}

::testing::AssertionResult programIsNeverIdle(const InsertionTypeDescriptor& type) {
    Rig rig(type);
    if (rig.isIdle()) return ::testing::AssertionFailure() << type.displayName << ": a new program reports idle";
    rig.runSilence(1000);
    if (rig.isIdle()) return ::testing::AssertionFailure() << type.displayName << ": idle after silence";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult processSilenceIsProcessOfZero(const InsertionTypeDescriptor& type,
                                                         const CoefficientBlock& block) {
    Rig silent(type, block);
    Rig zero(type, block);
    const std::vector<int32_t> nothing(3000, 0);
    // Outputs are discarded here; a difference between the two paths must show in the noise that
    // follows.
    for (size_t n = 0; n < nothing.size(); ++n) silent.silence();
    zero.run(nothing, nothing);
    return sameOutputs(silent, zero, noise(0x400000, 2000, 13), noise(0x400000, 2000, 14),
                       "programs after silence and after zero input");
}

::testing::AssertionResult resetChangesNothing(const InsertionTypeDescriptor& type, const CoefficientBlock& block) {
    Rig reset(type, block);
    Rig kept(type, block);
    for (Rig* rig : {&reset, &kept}) rig->run(noise(0x600000, kResetHistory, 21), noise(0x600000, kResetHistory, 22));
    // The delay memory is deliberately left as it is, since both rigs must still hold the same
    // history for the comparison to concern reset() alone.
    reset.program().reset();
    return sameOutputs(reset, kept, noise(0x400000, 2000, 25), noise(0x400000, 2000, 26),
                       "a reset program and its twin");
}

::testing::AssertionResult outputsStayWithin24Bits(const InsertionTypeDescriptor& type, const CoefficientBlock& block) {
    Rig rig(type, block);
    std::mt19937 random(31);
    const std::array<int32_t, 4> extremes = {kSampleMax, kSampleMin, kFullScale, -kFullScale};
    for (size_t n = 0; n < 6000; ++n) {
        // Runs of full-scale extremes and of random full-range values.
        const bool extreme = (n / 500) % 2 == 0;
        // The remainder is made signed before the subtraction, which would otherwise wrap; the
        // result covers -0x800000 to 0x7FFFFF. Extremes and random values alternate every 500
        // samples, six stretches of each.
        const int32_t l = extreme ? extremes[random() % 4] : static_cast<int32_t>(random() % 0x1000000) - 0x800000;
        const int32_t r = extreme ? extremes[random() % 4] : static_cast<int32_t>(random() % 0x1000000) - 0x800000;
        const Frame f = rig.step(l, r);
        if (!inRange(f)) {
            return ::testing::AssertionFailure()
                   << type.displayName << ": output (" << f.left << ", " << f.right << ") out of range at sample " << n;
        }
    }
    // The silent stretch checks what the program still puts out after the loud input has ended.
    for (size_t n = 0; n < 500; ++n) {
        const Frame f = rig.silence();
        if (!inRange(f)) return ::testing::AssertionFailure() << type.displayName << ": silence out of range";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult twinsBehaveAlike(const InsertionTypeDescriptor& a, const InsertionTypeDescriptor& b,
                                            const CoefficientBlock& block) {
    // Both rigs take the given block instead of their descriptors' initial values, so the
    // comparison is between the programs the two factories make.
    Rig first(a, block);
    Rig second(b, block);
    const auto left = noise(0x700000, 4000, 41);
    const auto right = noise(0x700000, 4000, 42);
    return sameOutputs(first, second, left, right, "twin outputs");
}

}  // namespace gs88::testkit
