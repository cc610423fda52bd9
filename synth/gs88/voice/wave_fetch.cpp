#include "synth/gs88/voice/wave_fetch.hpp"

#include <algorithm>

#include "synth/common/three_tap_weights.hpp"
#include "synth/gs88/voice/voice_generator.hpp"

namespace gs88 {

namespace {

constexpr const std::array<std::array<int32_t, 3>, 128>& kWeights = synth::kThreeTapWeights;

}  // namespace

const std::array<std::array<int32_t, 3>, 128>& interpolationWeights() {
    return kWeights;
}

WaveRead readWaveSample(const uint8_t* image, uint64_t size, uint64_t waveBase, uint32_t p) {
    const uint64_t at = waveBase + p;
    const uint64_t word = waveBase + 2 * uint64_t{p / 64};
    if (at >= size || word + 1 >= size) return {0, 0};
    const uint32_t exponents = image[word] | (uint32_t{image[word + 1]} << 8);
    const int32_t nibble = static_cast<int32_t>((exponents >> (4 * ((p / 16) % 4))) & 0xF);
    if (nibble > 10) return {0, 0};
    return {static_cast<int8_t>(image[at]), nibble};
}

namespace {

// One weighted delta: the product's two low bits cleared, scaled from 2^-10 by the exponent.
int32_t weighted(int32_t w, int32_t d, int32_t e) {
    return static_cast<int32_t>(static_cast<uint32_t>(w * d) & ~3u) >> (10 - e);
}

}  // namespace

int32_t interpolateWave(int32_t acc, int32_t d0, int32_t d1, int32_t d2, int32_t e0, int32_t e1, int32_t e2, int32_t w0,
                        int32_t w1, int32_t w2, int32_t waveShift) {
    const uint32_t x =
        static_cast<uint32_t>(4 * acc + weighted(w0, d0, e0) + weighted(w1, d1, e1) + weighted(w2, d2, e2));
    // Read as 20-bit two's complement.
    const int32_t wrapped = static_cast<int32_t>((x & 0xFFFFF) ^ 0x80000) - 0x80000;
    return wrapped >> (3 - waveShift);
}

void VoiceGenerator::singleFetch(VoiceSlot& voice, int32_t& delta, int32_t& exponent) const {
    const uint32_t p = voice.position;
    const WaveRead read = readWaveSample(waveRom_, waveRomSize_, voice.waveBase, p);
    delta = read.delta;
    exponent = read.exponent;
    const uint32_t step = static_cast<uint32_t>(voice.direction);
    if (p == voice.loopEnd) {
        voice.waveEnded = true;
        if (!voice.alternateLoop) {
            voice.position = voice.loopStart;
        } else if (voice.direction > 0) {
            voice.direction = -1;
        } else if (p == voice.loopStart) {
            voice.direction = 1;
        } else {
            voice.position = p + step;
        }
    } else if (voice.alternateLoop && voice.direction <= 0 && p == voice.loopStart) {
        voice.direction = 1;
    } else {
        voice.position = p + step;
    }
}

void VoiceGenerator::advanceWave(int v) {
    VoiceSlot& voice = voices_[v];
    GroupState& g = groupOf(v);
    const int j = voice.lane;
    g.accumulator[j] = static_cast<int32_t>(
        (static_cast<uint32_t>(g.accumulator[j]) + (static_cast<uint32_t>(g.delta[0][j]) << g.exponent[0][j])) &
        0x3FFFF);
    g.delta[0][j] = g.delta[1][j];
    g.delta[1][j] = g.delta[2][j];
    g.exponent[0][j] = g.exponent[1][j];
    g.exponent[1][j] = g.exponent[2][j];
    singleFetch(voice, g.delta[2][j], g.exponent[2][j]);
}

int VoiceGenerator::fetchPass(int group, uint8_t lanes, int n, int cut) {
    const GroupState& g = groups_[group];
    for (int j = 0; j < kLanes; ++j) {
        if (((lanes >> j) & 1) == 0) continue;
        VoiceSlot& voice = voices_[group * kLanes + j];
        for (int k = 0; k < 3; ++k) {
            deltaHistory_[k][j] = g.delta[k][j];
            exponentHistory_[k][j] = g.exponent[k][j];
        }
        const int advances = advanceCount_[n][j];
        const bool endedBefore = voice.waveEnded;
        int endingFetch = -1;
        int q = 0;
        while (q < advances) {
            // Samples before the loop bound need no loop rule: they are read in runs inside one 16-sample exponent
            // group, the group's nibble once, as long as the whole stretch lies in the image.
            const int32_t direction = voice.direction;
            const uint32_t bound = direction < 0 && voice.alternateLoop ? voice.loopStart : voice.loopEnd;
            int64_t k = std::min<int64_t>((int64_t{bound} - int64_t{voice.position}) * direction, advances - q);
            if (k > 0) {
                const uint64_t last = static_cast<uint32_t>(static_cast<int64_t>(voice.position) + direction * (k - 1));
                const uint64_t m = std::max<uint64_t>(voice.position, last);
                if (voice.waveBase + m < waveRomSize_ && voice.waveBase + 2 * (m / 64) + 1 < waveRomSize_) {
                    const uint8_t* bank = waveRom_ + voice.waveBase;
                    uint32_t p = voice.position;
                    while (k > 0) {
                        const int64_t run = std::min<int64_t>(direction > 0 ? 16 - (p % 16) : (p % 16) + 1, k);
                        const uint32_t word = bank[2 * (p / 64)] | (uint32_t{bank[2 * (p / 64) + 1]} << 8);
                        const int32_t nibble = static_cast<int32_t>((word >> (4 * ((p / 16) % 4))) & 0xF);
                        const bool damaged = nibble > 10;
                        for (int64_t r = 0; r < run; ++r, ++q, p += static_cast<uint32_t>(direction)) {
                            deltaHistory_[q + 3][j] = damaged ? 0 : static_cast<int8_t>(bank[p]);
                            exponentHistory_[q + 3][j] = damaged ? 0 : nibble;
                        }
                        k -= run;
                    }
                    voice.position = p;
                    continue;
                }
            }
            singleFetch(voice, deltaHistory_[q + 3][j], exponentHistory_[q + 3][j]);
            if (endingFetch < 0 && !endedBefore && voice.waveEnded) endingFetch = q;
            ++q;
        }
        if (endingFetch < 0) continue;
        // The event falls on the output sample whose advances contain the ending fetch.
        for (int s = 0; s < cut; ++s) {
            if (endingFetch < advanceCount_[s + 1][j]) {
                cut = s;
                break;
            }
        }
    }
    return cut;
}

void VoiceGenerator::recordPass(int group, uint8_t lanes, int n) {
    const GroupState& g = groups_[group];
    for (int j = 0; j < kLanes; ++j) {
        if (((lanes >> j) & 1) == 0) continue;
        const int advances = advanceCount_[n][j];
        uint32_t acc = static_cast<uint32_t>(g.accumulator[j]);
        for (int k = 0; k <= advances; ++k) {
            accumulatorTrack_[k][j] = static_cast<int32_t>(acc);
            acc = (acc + (static_cast<uint32_t>(deltaHistory_[k][j]) << exponentHistory_[k][j])) & 0x3FFFF;
        }
    }
}

void VoiceGenerator::writeBack(int group, uint8_t lanes, int n) {
    GroupState& g = groups_[group];
    for (int j = 0; j < kLanes; ++j) {
        if (((lanes >> j) & 1) == 0) continue;
        const int advances = advanceCount_[n][j];
        g.accumulator[j] = accumulatorTrack_[advances][j];
        for (int k = 0; k < 3; ++k) {
            g.delta[k][j] = deltaHistory_[advances + k][j];
            g.exponent[k][j] = exponentHistory_[advances + k][j];
        }
    }
}

void VoiceGenerator::interpolationPass(int group, uint8_t lanes, int n, FilterPlanes& planes) {
    GroupState& g = groups_[group];
    const auto& weights = interpolationWeights();
    for (int j = 0; j < kLanes; ++j) {
        if (((lanes >> j) & 1) == 0) continue;
        const int32_t shift = g.waveShift[j];
        const std::array<int32_t, 3> first{g.weight[0][j], g.weight[1][j], g.weight[2][j]};
        for (int s = 0; s < n; ++s) {
            const auto& w = s == 0 ? first : weights[phaseTrack_[s][j] >> 7];
            const int k = advanceCount_[s][j];
            planes.waveSample[s][j] =
                interpolateWave(accumulatorTrack_[k][j], deltaHistory_[k][j], deltaHistory_[k + 1][j],
                                deltaHistory_[k + 2][j], exponentHistory_[k][j], exponentHistory_[k + 1][j],
                                exponentHistory_[k + 2][j], w[0], w[1], w[2], shift);
        }
        g.waveSample[j] = planes.waveSample[n - 1][j];
        for (int k = 0; k < 3; ++k) g.weight[k][j] = weights[g.phase[j] >> 7][k];
    }
}

}  // namespace gs88
