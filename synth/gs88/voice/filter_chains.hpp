#pragma once
// The filter pass's loop, written once for the vector widths: V names the vector of doubles (V::Vector, V::kWidth
// lanes) and its operations, and each instruction set's unit instantiates it with its own V. Lanes' chains of a
// group and of the pair's second group are stepped side by side so that their latencies overlap.
//
// A block is first stepped with no limit applied, the mode's output formed from the states by weights. Where the
// group's kept bounds show beforehand that no state can reach a limit, only the outputs' peak is checked afterwards;
// else a bound kept on the states and outputs tells afterwards whether any limit would have acted. Only then is the
// block stepped again with the limits.

#include <algorithm>

#include "synth/gs88/voice/filter_lanes.hpp"

namespace gs88::filter_lanes {

// One chain: V::kWidth lanes of one group. The scaled planes of a steady block are formed once.
template <class V>
struct Chain {
    using Vector = typename V::Vector;
    const int32_t* waveSample;
    const int32_t* amplitude;
    const int32_t* cutoff;
    const int32_t* damping;
    int amplitudeStep;
    int coefficientStep;
    int32_t* out;
    Vector lowPass;
    Vector bandPass;
    Vector output;
    typename V::Modes modes;
    Vector steadyCutoff;
    Vector steadyDamping;
    Vector steadyAmplitude;
    Vector peak;
    // The unlimited steps' output lp w[0] + bp w[1] + hp w[2], the weights times the amplitude while it holds;
    // their sums of the states' squares, and the largest sum under which no limit acts.
    Vector weight[3];
    Vector highPass;
    Vector squares;
    Vector squaresLimit;
    Vector difference;  // 1 in the lanes of mode 3, whose high-pass less low-pass is limited too
};

inline constexpr double kScale19 = 1.0 / 524288.0;  // 2^-19
inline constexpr double kScale15 = 1.0 / 32768.0;   // x 16 x 2^-19

template <class V>
inline constexpr int kChainsAtMost = 2 * (8 / V::kWidth);

// A plane's value at sample s in 2^-19 steps: the formed one while the plane holds for the block.
template <class V, bool steady>
typename V::Vector scaledPlane(typename V::Vector formed, const int32_t* plane, int at) {
    return steady ? formed : V::mul(V::load(plane + at), V::broadcast(kScale19));
}

inline constexpr double kStateLimit = 8388607.0;

// kLimited: the limits applied; kChecked: unlimited, the states' squares kept for the check afterwards; kBounded:
// unlimited where the kept bounds already clear the states.
enum class Form { kLimited, kChecked, kBounded };

// One sample of the chains; kKeepHighPass keeps the sample's high-pass for the last output.
template <class V, Form form, bool steadyAmplitude, bool steadyCoefficients, int kTotal, bool kKeepHighPass>
[[gnu::always_inline]] inline void stepSample(Chain<V>* chains, int s) {
    using Vector = typename V::Vector;
    constexpr bool limited = form == Form::kLimited;
    const Vector stateLow = V::broadcast(-8388608.0);
    const Vector highPassLow = V::broadcast(-8388607.0);
    const Vector stateHigh = V::broadcast(kStateLimit);
    const auto limit = [&](Vector v, Vector low) { return limited ? V::clamp(v, low, stateHigh) : v; };
    for (int c = 0; c < kTotal; ++c) {
        Chain<V>& p = chains[c];
        const Vector cutoff = scaledPlane<V, steadyCoefficients>(p.steadyCutoff, p.cutoff, s * p.coefficientStep);
        const Vector damping = scaledPlane<V, steadyCoefficients>(p.steadyDamping, p.damping, s * p.coefficientStep);
        const Vector bp0 = p.bandPass;
        const Vector lp = limit(V::add(p.lowPass, V::truncate(V::mul(cutoff, bp0))), stateLow);
        // The input less the damping term is ready before lp: the chain waits only for the last subtraction.
        const Vector damped = V::sub(V::load(p.waveSample + 8 * s), V::truncate(V::mul(damping, bp0)));
        const Vector hp = limit(V::sub(damped, lp), highPassLow);
        const Vector bp = limit(V::add(bp0, V::truncate(V::mul(cutoff, hp))), stateLow);
        const Vector amplitude = steadyAmplitude
                                     ? p.steadyAmplitude
                                     : V::mul(V::load(p.amplitude + s * p.amplitudeStep), V::broadcast(kScale15));
        Vector amplified;
        if constexpr (limited) {
            const Vector filtered = V::select(p.modes, lp, bp, hp, limit(V::sub(hp, lp), stateLow));
            p.output = filtered;
            amplified = limit(V::mul(amplitude, filtered), stateLow);
        } else {
            // Every product of a weight (0, 1 or -1, times the amplitude while it holds) and a state is exact,
            // and so is their sum.
            const Vector weighted = V::mulAdd(hp, p.weight[2], V::mulAdd(bp, p.weight[1], V::mul(lp, p.weight[0])));
            amplified = steadyAmplitude ? weighted : V::mul(amplitude, weighted);
        }
        V::storeTruncated(p.out + 8 * s, amplified);
        p.peak = V::max(p.peak, V::magnitude(amplified));
        if constexpr (form == Form::kChecked) {
            p.squares = V::max(p.squares, V::mulAdd(bp, bp, V::mulAdd(hp, hp, V::mul(lp, lp))));
        }
        if constexpr (!limited && kKeepHighPass) p.highPass = hp;
        p.lowPass = lp;
        p.bandPass = bp;
    }
}

// The chains' steps over n samples; steadyAmplitude and steadyCoefficients tell that every chain's planes hold
// one value for the block, so the formed ones are used. Called with kTotal 1, it steps `total` (1 or more) chains.
//
// Stepped unlimited, it returns whether no limit would have acted, so that the states, outputs and peaks are the
// limited steps' own (the limited steps return true). Checked: a lane's sum lp^2 + hp^2 + bp^2 at most 8388607^2
// keeps each state within the limits; at most half of it also keeps hp - lp within them (|hp| + |lp| is at most the
// root of twice lp^2 + hp^2). Bounded: the kept bounds did so beforehand. Either way a peak at most 8388607 leaves the
// amplified outputs unlimited. Unlimited states can grow at most elevenfold a sample: a block of 256 stays finite, so
// the squares are never NaN.
template <class V, Form form, bool steadyAmplitude, bool steadyCoefficients, int kTotal = 1>
bool stepChains(Chain<V>* chains, int total, int n) {
    // A chain count known at compile time lets the chains' states stay in registers.
    if constexpr (kTotal < kChainsAtMost<V>) {
        if (total != kTotal) {
            return stepChains<V, form, steadyAmplitude, steadyCoefficients, kTotal + 1>(chains, total, n);
        }
    }
    // A local copy, which nothing else can reach, lets the states stay in registers.
    Chain<V> local[kTotal];
    std::copy(chains, chains + kTotal, local);
    if constexpr (form == Form::kChecked) {
        for (int s = 0; s < n; ++s) stepSample<V, form, steadyAmplitude, steadyCoefficients, kTotal, true>(local, s);
    } else {
        // The high-pass is kept from the last sample only, sparing a register per chain in the loop.
        for (int s = 0; s < n - 1; ++s) {
            stepSample<V, form, steadyAmplitude, steadyCoefficients, kTotal, false>(local, s);
        }
        if (n > 0) stepSample<V, form, steadyAmplitude, steadyCoefficients, kTotal, true>(local, n - 1);
    }
    std::copy(local, local + kTotal, chains);
    bool held = true;
    for (int c = 0; c < kTotal && form != Form::kLimited; ++c) {
        Chain<V>& p = chains[c];
        held = held && !V::anyAbove(p.peak, V::broadcast(kStateLimit));
        if constexpr (form == Form::kChecked) held = held && !V::anyAbove(p.squares, p.squaresLimit);
        p.output = V::select(p.modes, p.lowPass, p.bandPass, p.highPass, V::sub(p.highPass, p.lowPass));
    }
    return held;
}

// Samples from to n - 1 of a step, four a turn: the loop's own work is a good part of a sample's.
template <class Step>
[[gnu::always_inline]] inline void stepFourAtATime(int from, int n, const Step& step) {
    int s = from;
    for (; s + 4 <= n; s += 4) {
        step(s);
        step(s + 1);
        step(s + 2);
        step(s + 3);
    }
    for (; s < n; ++s) step(s);
}

// A chain whose cutoff coefficients are 0 for the block and whose low-pass and band-pass states are 0 keeps them
// at 0: its high-pass is the input within the high-pass limits, which modes 2 and 3 output and modes 0 and 1 do not.
// Inputs known to lie within those limits are taken as they are, each output their product with w2 and the
// amplitude (exact); it returns whether no output went past the limits, as the limited steps do.
template <class V, bool steadyAmplitude, bool limited>
bool stepOpenChain(const GroupJob& job, int j, int n, typename V::Vector pass, typename V::Vector& peak) {
    using Vector = typename V::Vector;
    const Vector scale15 = V::broadcast(kScale15);
    const Vector stateLow = V::broadcast(-8388608.0);
    const Vector highPassLow = V::broadcast(-8388607.0);
    const Vector stateHigh = V::broadcast(kStateLimit);
    const int32_t* const input = job.waveSample + j;
    const int32_t* const amplitudes = job.amplitude + j;
    int32_t* const out = job.out + 8 + j;
    const Vector steady = V::mul(V::load(amplitudes), scale15);
    const Vector gain = V::mul(pass, steadyAmplitude ? steady : scale15);
    Vector largest = V::broadcast(0.0);
    const auto step = [&](int s) {
        const Vector x = V::load(input + 8 * s);
        Vector amplified;
        if constexpr (limited) {
            const Vector amplitude = steadyAmplitude ? steady : V::mul(V::load(amplitudes + 8 * s), scale15);
            amplified =
                V::clamp(V::mul(amplitude, V::mul(pass, V::clamp(x, highPassLow, stateHigh))), stateLow, stateHigh);
        } else {
            amplified = V::mul(x, steadyAmplitude ? gain : V::mul(V::load(amplitudes + 8 * s), gain));
        }
        V::storeTruncated(out + 8 * s, amplified);
        largest = V::max(largest, V::magnitude(amplified));
    };
    stepFourAtATime(0, n, step);
    peak = largest;
    return limited || !V::anyAbove(largest, stateHigh);
}

// What lanes j.. of an open chain pass: 1 in modes 2 and 3, 0 in the others.
template <class V>
typename V::Vector openPass(const GroupJob& job, int j) {
    const typename V::Vector mode = V::modeOf(job.mode + j);
    const typename V::Vector one = V::broadcast(1.0);
    return V::add(V::where(V::equal(mode, V::broadcast(2.0)), one), V::where(V::equal(mode, V::broadcast(3.0)), one));
}

inline bool inputsWithinLimits(const GroupJob& job) {
    return job.inputBound > 0 && job.inputBound <= kStateLimit;
}

// The filter output and peak of lanes j.. of an open chain after its steps.
template <class V>
void finishOpenChain(GroupJob& job, int j, int n, typename V::Vector pass, typename V::Vector peak) {
    if (n > 0) {
        const typename V::Vector last = V::load(job.waveSample + j + 8 * (n - 1));
        V::storeTruncated(job.filterOutput + j,
                          V::mul(pass, V::clamp(last, V::broadcast(-8388607.0), V::broadcast(kStateLimit))));
    }
    V::storeTruncated(job.peak + j, peak);
}

// Lanes j.. of a job's open chain, stepped and their outputs and peaks written back (the states stay 0).
template <class V, bool steadyAmplitude>
void runOpenChain(GroupJob& job, int j, int n) {
    using Vector = typename V::Vector;
    const Vector pass = openPass<V>(job, j);
    Vector peak;
    if (!inputsWithinLimits(job) || !stepOpenChain<V, steadyAmplitude, false>(job, j, n, pass, peak)) {
        stepOpenChain<V, steadyAmplitude, true>(job, j, n, pass, peak);
    }
    finishOpenChain<V>(job, j, n, pass, peak);
}

// A job whose chains are all open, with its inputs within the limits: every lane stepped unlimited in one pass over
// the rows. Each output is the input times the lane's gain, exactly: with the amplitude steady the largest output is
// the largest input's magnitude times the gain's, so the peaks come from the inputs' magnitudes, eight lanes at a
// time. If a chain's peak passes the limits, the chains are stepped again with them.
template <class V, bool steadyAmplitude>
void runOpenGroup(GroupJob& job, int n) {
    using Vector = typename V::Vector;
    constexpr int kPerGroup = 8 / V::kWidth;
    Vector pass[kPerGroup];
    Vector gain[kPerGroup];  // times the amplitude of each sample where it moves
    Vector peaks[kPerGroup];
    for (int c = 0; c < kPerGroup; ++c) {
        pass[c] = openPass<V>(job, V::kWidth * c);
        const Vector scale = V::broadcast(kScale15);
        gain[c] = V::mul(pass[c], steadyAmplitude ? V::mul(V::load(job.amplitude + V::kWidth * c), scale) : scale);
        peaks[c] = V::broadcast(0.0);
    }
    // Apart from the job, which the stores could alias.
    const int32_t* const input = job.waveSample;
    const int32_t* const amplitudes = job.amplitude;
    int32_t* const out = job.out + 8;
    typename V::Magnitudes largest = V::noMagnitudes();
    struct Outputs {
        Vector lanes[kPerGroup];
    };
    const auto outputsOf = [&](int s) {
        const int32_t* const x = input + 8 * s;
        Outputs o;
        for (int c = 0; c < kPerGroup; ++c) {
            const Vector in = V::load(x + V::kWidth * c);
            if constexpr (steadyAmplitude) {
                o.lanes[c] = V::mul(in, gain[c]);
            } else {
                o.lanes[c] = V::mul(in, V::mul(V::load(amplitudes + 8 * s + V::kWidth * c), gain[c]));
                peaks[c] = V::max(peaks[c], V::magnitude(o.lanes[c]));
            }
        }
        if constexpr (steadyAmplitude) largest = V::largerMagnitudes(largest, x);
        return o;
    };
    const auto step = [&](int s) {
        const Outputs o = outputsOf(s);
        for (int c = 0; c < kPerGroup; ++c) V::storeTruncated(out + 8 * s + V::kWidth * c, o.lanes[c]);
    };
    int s = 0;
    // Where the instruction set moves words eight by eight, whole stretches of eight out rows go straight into the
    // lanes' rows: out row i is sample i - 1's output (row 0 the one before the block), so each stretch takes the
    // sample carried from the stretch before and seven more, and carries the eighth.
    int rowsWritten = 0;
    if constexpr (V::kMovesWords) {
        static_assert(kPerGroup == 2);
        if (job.rows != nullptr && n >= 8) {
            int32_t* lanes[8];
            for (int j = 0; j < 8; ++j) lanes[j] = job.rows[j];
            const auto wordsAt = [&](int at) {
                const Outputs o = outputsOf(at);
                return V::wordsOf(o.lanes[0], o.lanes[1]);
            };
            typename V::Words carried = V::loadWords(job.out);
            for (; rowsWritten + 8 <= n; rowsWritten += 8) {
                typename V::Words words[8];
                words[0] = carried;
                for (int k = 1; k < 8; ++k) words[k] = wordsAt(rowsWritten + k - 1);
                carried = wordsAt(rowsWritten + 7);
                V::storeTransposed(words, lanes, rowsWritten);
            }
            // The out row where the planes take over.
            V::storeWords(job.out + 8 * rowsWritten, carried);
            s = rowsWritten;
        }
    }
    stepFourAtATime(s, n, step);
    if constexpr (steadyAmplitude) {
        alignas(32) int32_t magnitudes[8];
        V::storeMagnitudes(magnitudes, largest);
        for (int c = 0; c < kPerGroup; ++c) {
            peaks[c] = V::mul(V::load(magnitudes + V::kWidth * c), V::magnitude(gain[c]));
        }
    }
    bool limited = false;
    for (int c = 0; c < kPerGroup; ++c) limited = limited || V::anyAbove(peaks[c], V::broadcast(kStateLimit));
    // Chains past the limits are stepped again with them, and the out rows then hold every output again.
    if (limited) {
        for (int c = 0; c < kPerGroup; ++c) runOpenChain<V, steadyAmplitude>(job, V::kWidth * c, n);
        job.rowsWritten = 0;
        return;
    }
    job.rowsWritten = rowsWritten;
    for (int c = 0; c < kPerGroup; ++c) finishOpenChain<V>(job, V::kWidth * c, n, pass[c], peaks[c]);
}

template <class V>
bool isOpen(const GroupJob& job, int j) {
    if (job.coefficientStep != 0) return false;
    int32_t any = 0;
    for (int i = 0; i < V::kWidth; ++i) any |= job.cutoff[j + i] | job.lowPass[j + i] | job.bandPass[j + i];
    return any == 0;
}

template <class V>
bool allOpen(const GroupJob& job) {
    for (int j = 0; j < 8; j += V::kWidth) {
        if (!isOpen<V>(job, j)) return false;
    }
    return true;
}

// The weights of lp, bp and hp that give each lane's mode output, the lanes' limits of the squares' sums and the
// mode selection.
template <class V>
void setWeights(Chain<V>& chain, const int32_t* mode) {
    using Vector = typename V::Vector;
    const Vector m = V::modeOf(mode);
    const Vector one = V::broadcast(1.0);
    Vector is[4];
    for (int k = 0; k < 4; ++k) is[k] = V::where(V::equal(m, V::broadcast(k)), one);
    chain.weight[0] = V::sub(is[0], is[3]);
    chain.weight[1] = is[1];
    chain.weight[2] = V::add(is[2], is[3]);
    chain.difference = is[3];
    chain.squaresLimit = V::mul(V::sub(V::broadcast(2.0), is[3]), V::broadcast(kStateLimit * kStateLimit / 2));
    chain.modes = V::modes(m);
}

template <class V, bool steadyAmplitude, bool steadyCoefficients>
void stepChainsUnlimited(Chain<V>* chains, int total, int n, bool bounded) {
    using Vector = typename V::Vector;
    // What the steps change that the limited steps start from.
    Vector before[kChainsAtMost<V>][3];
    for (int c = 0; c < total; ++c) {
        before[c][0] = chains[c].lowPass;
        before[c][1] = chains[c].bandPass;
        before[c][2] = chains[c].peak;
        if constexpr (steadyAmplitude) {
            for (auto& weight : chains[c].weight) weight = V::mul(weight, chains[c].steadyAmplitude);
        }
    }
    const bool held = bounded ? stepChains<V, Form::kBounded, steadyAmplitude, steadyCoefficients>(chains, total, n)
                              : stepChains<V, Form::kChecked, steadyAmplitude, steadyCoefficients>(chains, total, n);
    if (held) return;
    for (int c = 0; c < total; ++c) {
        chains[c].lowPass = before[c][0];
        chains[c].bandPass = before[c][1];
        chains[c].peak = before[c][2];
    }
    stepChains<V, Form::kLimited, steadyAmplitude, steadyCoefficients>(chains, total, n);
}

// The kept bounds. A free filter step from (L, B) gives lp = L + f B, hp = -q B - lp, bp = B + f hp. The real step
// adds the input u to hp (so f u to bp) and truncation errors e1, e2, e3 below 1 in magnitude: lp - e1, hp + e1 + e2,
// bp + f (e1 + e2) - e3. Being linear otherwise, sample s's outputs are those of the free steps from the starting
// states, plus those of each earlier sample's kick (0, f u), (-e1, f e1), (0, f e2), (0, -e3) to the states, plus the
// sample's own u (at most 1 + f on an output) and errors (at most 3 + 2 f). Over the tracks from (1, 0) and (0, 1),
// with P and S an output's peak and sum on each, an output stays within
//   P0 |L0| + P1 |B0| + U (1 + f + f S1) + 3 + 2 f + S0 + (1 + 2 f) S1
// for inputs within U. The tracks are given up beyond kTrackLimit: while every value stays within it, rounding in
// 256 steps takes less than 2^-19 from a peak and 2^-11 from a sum, so the margins below keep the bound sound.
inline constexpr double kTrackLimit = 1024.0;
inline constexpr double kPeakMargin = 1.0 / 65536.0;
inline constexpr double kSumMargin = 1.0 / 256.0;
inline constexpr double kBoundLimit = kStateLimit - 1.0;  // room for the bound's own rounding

template <class V>
typename V::Vector loadBound(const double* row, int j) {
    return V::loadDoubles(row + j);
}

// Starts the tracks of lanes j.. of a chain afresh for the coefficients of its planes.
template <class V>
void restartTracks(LaneBounds& b, const GroupJob& job, int j) {
    for (int i = j; i < j + V::kWidth; ++i) {
        b.cutoff[i] = job.cutoff[i];
        b.damping[i] = job.damping[i];
        b.steps[i] = 0;
        for (int t = 0; t < 2; ++t) {
            b.track[t][0][i] = t == 0 ? 1.0 : 0.0;
            b.track[t][1][i] = t == 1 ? 1.0 : 0.0;
            for (int o = 0; o < 4; ++o) b.peak[t][o][i] = b.sum[t][o][i] = 0.0;
        }
    }
}

// Follows the tracks of lanes j.. from their steps to n free steps.
template <class V>
void extendTracks(LaneBounds& b, int j, typename V::Vector f, typename V::Vector q, int n) {
    using Vector = typename V::Vector;
    const Vector negativeQ = V::sub(V::broadcast(0.0), q);
    for (int t = 0; t < 2; ++t) {
        Vector lowPass = loadBound<V>(b.track[t][0], j);
        Vector bandPass = loadBound<V>(b.track[t][1], j);
        Vector peak[4];
        Vector sum[4];
        for (int o = 0; o < 4; ++o) {
            peak[o] = loadBound<V>(b.peak[t][o], j);
            sum[o] = loadBound<V>(b.sum[t][o], j);
        }
        for (int s = b.steps[j]; s < n; ++s) {
            const Vector lp = V::mulAdd(f, bandPass, lowPass);
            const Vector hp = V::mulSub(negativeQ, bandPass, lp);
            const Vector bp = V::mulAdd(f, hp, bandPass);
            const Vector outputs[4] = {lp, hp, bp, V::sub(hp, lp)};
            for (int o = 0; o < 4; ++o) {
                const Vector magnitude = V::magnitude(outputs[o]);
                peak[o] = V::max(peak[o], magnitude);
                sum[o] = V::add(sum[o], magnitude);
            }
            lowPass = lp;
            bandPass = bp;
        }
        V::storeDoubles(b.track[t][0] + j, lowPass);
        V::storeDoubles(b.track[t][1] + j, bandPass);
        for (int o = 0; o < 4; ++o) {
            V::storeDoubles(b.peak[t][o] + j, peak[o]);
            V::storeDoubles(b.sum[t][o] + j, sum[o]);
        }
    }
    for (int i = j; i < j + V::kWidth; ++i) b.steps[i] = n;
}

// Whether the kept bounds keep a chain's states clear of the limits for n samples, the tracks brought up to n first.
template <class V>
bool boundsClear(LaneBounds& b, const GroupJob& job, int j, const Chain<V>& chain, int n) {
    using Vector = typename V::Vector;
    bool same = true;
    for (int i = j; i < j + V::kWidth; ++i) {
        same = same && b.cutoff[i] == job.cutoff[i] && b.damping[i] == job.damping[i] && b.steps[i] == b.steps[j];
    }
    if (!same || b.steps[j] == 0) restartTracks<V>(b, job, j);
    if (b.steps[j] < n) extendTracks<V>(b, j, chain.steadyCutoff, chain.steadyDamping, n);
    const Vector one = V::broadcast(1.0);
    const Vector f = chain.steadyCutoff;
    const Vector twoF = V::add(f, f);
    const Vector input = V::broadcast(static_cast<double>(job.inputBound));
    const Vector lowPass = V::magnitude(chain.lowPass);
    const Vector bandPass = V::magnitude(chain.bandPass);
    const Vector peakMargin = V::broadcast(kPeakMargin);
    const Vector sumMargin = V::broadcast(kSumMargin);
    const Vector trackLimit = V::broadcast(kTrackLimit);
    bool clear = true;
    for (int o = 0; o < 4; ++o) {
        const Vector peak0 = loadBound<V>(b.peak[0][o], j);
        const Vector peak1 = loadBound<V>(b.peak[1][o], j);
        clear = clear && !V::anyAbove(peak0, trackLimit) && !V::anyAbove(peak1, trackLimit);
        const Vector sum0 = V::add(loadBound<V>(b.sum[0][o], j), sumMargin);
        const Vector sum1 = V::add(loadBound<V>(b.sum[1][o], j), sumMargin);
        Vector bound = V::mulAdd(V::add(peak0, peakMargin), lowPass, V::mul(V::add(peak1, peakMargin), bandPass));
        bound = V::mulAdd(input, V::add(V::add(one, f), V::mul(f, sum1)), bound);
        bound = V::add(bound, V::add(V::add(V::broadcast(3.0), twoF), sum0));
        bound = V::mulAdd(V::add(one, twoF), sum1, bound);
        // Only mode 3 outputs the difference.
        if (o == 3) bound = V::mul(bound, chain.difference);
        clear = clear && !V::anyAbove(bound, V::broadcast(kBoundLimit));
    }
    return clear;
}

// A one-sample block stepped with the limits at once: the open chains' own steps, the bounds and the unlimited
// forms pay only over longer blocks.
template <class V>
void stepOneSample(GroupJob* jobs, int count) {
    constexpr int kPerGroup = 8 / V::kWidth;
    Chain<V> chains[kChainsAtMost<V>];
    const int total = count * kPerGroup;
    for (int c = 0; c < total; ++c) {
        GroupJob& job = jobs[c / kPerGroup];
        const int j = V::kWidth * (c % kPerGroup);
        Chain<V>& chain = chains[c];
        chain.waveSample = job.waveSample + j;
        chain.amplitude = job.amplitude + j;
        chain.cutoff = job.cutoff + j;
        chain.damping = job.damping + j;
        chain.amplitudeStep = 0;
        chain.coefficientStep = 0;
        chain.out = job.out + 8 + j;
        chain.lowPass = V::load(job.lowPass + j);
        chain.bandPass = V::load(job.bandPass + j);
        chain.modes = V::modes(V::modeOf(job.mode + j));
        chain.peak = V::broadcast(0.0);
    }
    if (count == 2) {
        stepSample<V, Form::kLimited, false, false, 2 * kPerGroup, false>(chains, 0);
    } else {
        stepSample<V, Form::kLimited, false, false, kPerGroup, false>(chains, 0);
    }
    for (int c = 0; c < total; ++c) {
        GroupJob& job = jobs[c / kPerGroup];
        const int j = V::kWidth * (c % kPerGroup);
        V::storeTruncated(job.lowPass + j, chains[c].lowPass);
        V::storeTruncated(job.bandPass + j, chains[c].bandPass);
        V::storeTruncated(job.filterOutput + j, chains[c].output);
        V::storeTruncated(job.peak + j, chains[c].peak);
    }
}

template <class V>
void runChains(GroupJob* jobs, int count, int n) {
    constexpr int kPerGroup = 8 / V::kWidth;
    if (n == 1) {
        stepOneSample<V>(jobs, count);
        return;
    }
    // Open chains are stepped on their own as they are found; lane[i] is filtering chain i's place in the jobs.
    constexpr int kChains = kChainsAtMost<V>;
    Chain<V> chains[kChains];
    int lane[kChains];
    int total = 0;
    bool steadyAmplitude = true;
    bool steadyCoefficients = true;
    for (int c = 0; c < count * kPerGroup; ++c) {
        GroupJob& job = jobs[c / kPerGroup];
        const int j = V::kWidth * (c % kPerGroup);
        if (j == 0 && inputsWithinLimits(job) && allOpen<V>(job)) {
            if (job.amplitudeStep == 0) {
                runOpenGroup<V, true>(job, n);
            } else {
                runOpenGroup<V, false>(job, n);
            }
            c += kPerGroup - 1;
            continue;
        }
        if (isOpen<V>(job, j)) {
            if (job.amplitudeStep == 0) {
                runOpenChain<V, true>(job, j, n);
            } else {
                runOpenChain<V, false>(job, j, n);
            }
            continue;
        }
        const int at = total++;
        lane[at] = c;
        Chain<V>& chain = chains[at];
        chain.waveSample = job.waveSample + j;
        chain.amplitude = job.amplitude + j;
        chain.cutoff = job.cutoff + j;
        chain.damping = job.damping + j;
        chain.amplitudeStep = job.amplitudeStep;
        chain.coefficientStep = job.coefficientStep;
        chain.out = job.out + 8 + j;
        chain.lowPass = V::load(job.lowPass + j);
        chain.bandPass = V::load(job.bandPass + j);
        chain.output = V::load(job.filterOutput + j);
        chain.steadyCutoff = V::mul(V::load(job.cutoff + j), V::broadcast(kScale19));
        chain.steadyDamping = V::mul(V::load(job.damping + j), V::broadcast(kScale19));
        chain.steadyAmplitude = V::mul(V::load(job.amplitude + j), V::broadcast(kScale15));
        chain.peak = V::broadcast(0.0);
        chain.highPass = V::broadcast(0.0);
        chain.squares = V::broadcast(0.0);
        setWeights(chain, job.mode + j);
        steadyAmplitude = steadyAmplitude && job.amplitudeStep == 0;
        steadyCoefficients = steadyCoefficients && job.coefficientStep == 0;
    }
    const auto writeBack = [&](const Chain<V>& chain, int c) {
        GroupJob& job = jobs[c / kPerGroup];
        const int j = V::kWidth * (c % kPerGroup);
        V::storeTruncated(job.lowPass + j, chain.lowPass);
        V::storeTruncated(job.bandPass + j, chain.bandPass);
        V::storeTruncated(job.filterOutput + j, chain.output);
        V::storeTruncated(job.peak + j, chain.peak);
    };
    // Bounds are kept only for coefficients that hold for the block.
    bool bounded = steadyCoefficients;
    for (int c = 0; c < total && bounded; ++c) {
        GroupJob& job = jobs[lane[c] / kPerGroup];
        bounded =
            job.bounds != nullptr && boundsClear<V>(*job.bounds, job, V::kWidth * (lane[c] % kPerGroup), chains[c], n);
    }
    if (total > 0 && steadyAmplitude && steadyCoefficients) {
        stepChainsUnlimited<V, true, true>(chains, total, n, bounded);
    } else if (total > 0 && steadyCoefficients) {
        stepChainsUnlimited<V, false, true>(chains, total, n, bounded);
    } else if (total > 0) {
        stepChainsUnlimited<V, false, false>(chains, total, n, false);
    }
    for (int c = 0; c < total; ++c) writeBack(chains[c], lane[c]);
}

}  // namespace gs88::filter_lanes
