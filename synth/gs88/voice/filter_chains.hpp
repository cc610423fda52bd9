#pragma once
// The filter pass's loop, written once for the vector widths: V names the vector of doubles (V::Vector, V::kWidth
// lanes) and its operations, and each instruction set's unit instantiates it with its own V. Lanes' chains of a
// group and of the pair's second group are stepped side by side so that their latencies overlap.
//
// A block is first stepped with no limit applied, the mode's output formed from the states by weights; a bound
// kept on the states and outputs tells afterwards whether any limit would have acted, and only then is the block
// stepped again with the limits.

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

// The chains' steps over n samples; steadyAmplitude and steadyCoefficients tell that every chain's planes hold
// one value for the block, so the formed ones are used. Called with kTotal 1, it steps `total` (1 or more) chains.
//
// Stepped unlimited, it returns whether no limit would have acted, so that the states, outputs and peaks are the
// limited steps' own (the limited steps return true). A lane's sum lp^2 + hp^2 + bp^2 at most 8388607^2 keeps each
// state within the limits; at most half of it also keeps hp - lp within them (|hp| + |lp| is at most the root of
// twice lp^2 + hp^2). A peak at most 8388607 leaves the amplified outputs unlimited. Unlimited states can grow at
// most elevenfold a sample: a block of 256 stays finite, so the squares are never NaN.
template <class V, bool limited, bool steadyAmplitude, bool steadyCoefficients, int kTotal = 1>
bool stepChains(Chain<V>* chains, int total, int n) {
    // A chain count known at compile time lets the chains' states stay in registers.
    if constexpr (kTotal < kChainsAtMost<V>) {
        if (total != kTotal) {
            return stepChains<V, limited, steadyAmplitude, steadyCoefficients, kTotal + 1>(chains, total, n);
        }
    }
    using Vector = typename V::Vector;
    const Vector scale15 = V::broadcast(kScale15);
    const Vector stateLow = V::broadcast(-8388608.0);
    const Vector highPassLow = V::broadcast(-8388607.0);
    const Vector stateHigh = V::broadcast(kStateLimit);
    const auto limit = [&](Vector v, Vector low) { return limited ? V::clamp(v, low, stateHigh) : v; };
    for (int s = 0; s < n; ++s) {
        for (int c = 0; c < kTotal; ++c) {
            Chain<V>& p = chains[c];
            const Vector cutoff = scaledPlane<V, steadyCoefficients>(p.steadyCutoff, p.cutoff, s * p.coefficientStep);
            const Vector damping =
                scaledPlane<V, steadyCoefficients>(p.steadyDamping, p.damping, s * p.coefficientStep);
            const Vector bp0 = p.bandPass;
            const Vector lp = limit(V::add(p.lowPass, V::truncate(V::mul(cutoff, bp0))), stateLow);
            // The input less the damping term is ready before lp: the chain waits only for the last subtraction.
            const Vector damped = V::sub(V::load(p.waveSample + 8 * s), V::truncate(V::mul(damping, bp0)));
            const Vector hp = limit(V::sub(damped, lp), highPassLow);
            const Vector bp = limit(V::add(bp0, V::truncate(V::mul(cutoff, hp))), stateLow);
            const Vector amplitude =
                steadyAmplitude ? p.steadyAmplitude : V::mul(V::load(p.amplitude + s * p.amplitudeStep), scale15);
            Vector amplified;
            if constexpr (limited) {
                const Vector filtered = V::select(p.modes, lp, bp, hp, limit(V::sub(hp, lp), stateLow));
                p.output = filtered;
                amplified = limit(V::mul(amplitude, filtered), stateLow);
            } else {
                // Every product of a weight (0, 1 or -1, times the amplitude while it holds) and a state is exact,
                // and so is their sum.
                const Vector weighted =
                    V::mulAdd(hp, p.weight[2], V::mulAdd(bp, p.weight[1], V::mul(lp, p.weight[0])));
                amplified = steadyAmplitude ? weighted : V::mul(amplitude, weighted);
            }
            V::storeTruncated(p.out + 8 * s, amplified);
            p.peak = V::max(p.peak, V::magnitude(amplified));
            if constexpr (!limited) {
                p.squares = V::max(p.squares, V::mulAdd(bp, bp, V::mulAdd(hp, hp, V::mul(lp, lp))));
                p.highPass = hp;
            }
            p.lowPass = lp;
            p.bandPass = bp;
        }
    }
    bool held = true;
    for (int c = 0; c < kTotal && !limited; ++c) {
        Chain<V>& p = chains[c];
        held = held && !V::anyAbove(p.squares, p.squaresLimit) && !V::anyAbove(p.peak, stateHigh);
        p.output = V::select(p.modes, p.lowPass, p.bandPass, p.highPass, V::sub(p.highPass, p.lowPass));
    }
    return held;
}

// A chain whose cutoff coefficients are 0 for the block and whose low-pass and band-pass states are 0 keeps them
// at 0: its high-pass is the input within the high-pass limits, which modes 2 and 3 output and modes 0 and 1 do not.
template <class V, bool steadyAmplitude>
void stepOpenChain(Chain<V>& p, int n) {
    using Vector = typename V::Vector;
    const Vector scale15 = V::broadcast(kScale15);
    const Vector stateLow = V::broadcast(-8388608.0);
    const Vector highPassLow = V::broadcast(-8388607.0);
    const Vector stateHigh = V::broadcast(8388607.0);
    const Vector zero = V::broadcast(0.0);
    Vector filtered = p.output;
    for (int s = 0; s < n; ++s) {
        const Vector hp = V::clamp(V::load(p.waveSample + 8 * s), highPassLow, stateHigh);
        filtered = V::select(p.modes, zero, zero, hp, hp);
        const Vector amplitude =
            steadyAmplitude ? p.steadyAmplitude : V::mul(V::load(p.amplitude + s * p.amplitudeStep), scale15);
        const Vector amplified = V::clamp(V::mul(amplitude, filtered), stateLow, stateHigh);
        V::storeTruncated(p.out + 8 * s, amplified);
        p.peak = V::max(p.peak, V::magnitude(amplified));
    }
    p.output = filtered;
}

template <class V>
bool isOpen(const GroupJob& job, int j) {
    bool open = job.coefficientStep == 0;
    for (int i = 0; i < V::kWidth; ++i) {
        open = open && job.cutoff[j + i] == 0 && job.lowPass[j + i] == 0 && job.bandPass[j + i] == 0;
    }
    return open;
}

// The weights of lp, bp and hp that give each lane's mode output, and the lanes' limits of the squares' sums.
template <class V>
void setWeights(Chain<V>& chain, const int32_t* mode) {
    int32_t weights[3][V::kWidth];
    int32_t halves[V::kWidth];
    for (int i = 0; i < V::kWidth; ++i) {
        const int32_t m = mode[i] & 3;
        weights[0][i] = m == 0 ? 1 : m == 3 ? -1 : 0;
        weights[1][i] = m == 1 ? 1 : 0;
        weights[2][i] = m >= 2 ? 1 : 0;
        halves[i] = m == 3 ? 1 : 2;
    }
    for (int k = 0; k < 3; ++k) chain.weight[k] = V::load(weights[k]);
    chain.squaresLimit = V::mul(V::load(halves), V::broadcast(kStateLimit * kStateLimit / 2));
}

template <class V, bool steadyAmplitude, bool steadyCoefficients>
void stepChainsChecked(Chain<V>* chains, int total, int n) {
    Chain<V> before[kChainsAtMost<V>];
    std::copy(chains, chains + total, before);
    if constexpr (steadyAmplitude) {
        for (int c = 0; c < total; ++c) {
            for (auto& weight : chains[c].weight) weight = V::mul(weight, chains[c].steadyAmplitude);
        }
    }
    if (stepChains<V, false, steadyAmplitude, steadyCoefficients>(chains, total, n)) return;
    std::copy(before, before + total, chains);
    stepChains<V, true, steadyAmplitude, steadyCoefficients>(chains, total, n);
}

template <class V>
void runChains(GroupJob* jobs, int count, int n) {
    constexpr int kPerGroup = 8 / V::kWidth;
    // The filtering chains from the front, the open ones from the back; lane[i] is chain i's place in the jobs.
    constexpr int kChains = kChainsAtMost<V>;
    Chain<V> chains[kChains];
    int lane[kChains];
    int total = 0;
    int firstOpen = kChains;
    bool steadyAmplitude = true;
    bool steadyCoefficients = true;
    for (int c = 0; c < count * kPerGroup; ++c) {
        GroupJob& job = jobs[c / kPerGroup];
        const int j = V::kWidth * (c % kPerGroup);
        const bool isOpenChain = isOpen<V>(job, j);
        const int at = isOpenChain ? --firstOpen : total++;
        lane[at] = c;
        chains[at] = {job.waveSample + j,
                      job.amplitude + j,
                      job.cutoff + j,
                      job.damping + j,
                      job.amplitudeStep,
                      job.coefficientStep,
                      job.out + 8 + j,
                      V::load(job.lowPass + j),
                      V::load(job.bandPass + j),
                      V::load(job.filterOutput + j),
                      V::modes(job.mode + j),
                      V::mul(V::load(job.cutoff + j), V::broadcast(kScale19)),
                      V::mul(V::load(job.damping + j), V::broadcast(kScale19)),
                      V::mul(V::load(job.amplitude + j), V::broadcast(kScale15)),
                      V::broadcast(0.0),
                      {V::broadcast(0.0), V::broadcast(0.0), V::broadcast(0.0)},
                      V::broadcast(0.0),
                      V::broadcast(0.0),
                      V::broadcast(0.0)};
        if (isOpenChain) continue;
        setWeights(chains[at], job.mode + j);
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
    for (int c = firstOpen; c < kChains; ++c) {
        if (chains[c].amplitudeStep == 0) {
            stepOpenChain<V, true>(chains[c], n);
        } else {
            stepOpenChain<V, false>(chains[c], n);
        }
        writeBack(chains[c], lane[c]);
    }
    if (total > 0 && steadyAmplitude && steadyCoefficients) {
        stepChainsChecked<V, true, true>(chains, total, n);
    } else if (total > 0 && steadyCoefficients) {
        stepChainsChecked<V, false, true>(chains, total, n);
    } else if (total > 0) {
        stepChainsChecked<V, false, false>(chains, total, n);
    }
    for (int c = 0; c < total; ++c) writeBack(chains[c], lane[c]);
}

}  // namespace gs88::filter_lanes
