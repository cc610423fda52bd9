/*
 * Supplies a start record for a steadily looping voice and runs a generator over a synthetic wave
 * image, collecting one mix row. Waves are placed first, then attached, and voices started before
 * `play` is called.
 */
#include "synth/gs88/tests/kit/voice_rig.hpp"

#include <algorithm>

namespace gs88::testkit {

VoiceStartParameters loopingStart(const PlacedWave& wave, uint32_t pitch, uint8_t bank) {
    VoiceStartParameters p{};
    p.bankHigh = bank / 4;
    p.bankLow = bank % 4;
    p.startPosition = wave.start;
    p.loopStart = wave.start;
    p.loopEnd = wave.end;
    p.initialAccumulator = wave.initialAccumulator;
    p.waveShift = 3;
    p.filterMode = 2;
    // Equal start and target values keep the pitch still from the first sample.
    p.pitch = {pitch, pitch, makeRampRate(0x4100)};
    p.cutoff = {0, 0, makeRampRate(0x4100)};
    p.damping = {0x80000, 0x20000, makeRampRate(0x0260)};
    p.level = {0x10000, 0x10000, makeRampRate(0x02A7)};
    p.envelope = {0x10000, 0x10000, makeRampRate(0x0FFF)};
    // ((0x10000 >> 4) x (0x10000 >> 3)) >> 8 = 0x20000: amplitude 0x2000, output = wave x 0x20000 / 2^19 =
    // wave / 4, and at wave shift 3 the wave is 4 x the accumulator, so the output follows the accumulator.
    p.amplitudeTarget = 0x20000;
    p.initialAmplitude = 0x2000;
    p.send = {512, 0, 0, 0};
    return p;
}

VoiceRig::VoiceRig(uint32_t banks, int voices)
    : waves_(banks), generator_(std::make_unique<VoiceGenerator>(voices)), cells_(kBlockLength) {
    attachWaves();
}

void VoiceRig::attachWaves() {
    generator_->setWaveRom(waves_.image().data(), waves_.image().size());
}

// `block` must not exceed `kBlockLength`, the size of the cell buffer.
std::vector<int32_t> VoiceRig::play(int samples, int row, int block) {
    std::vector<int32_t> out;
    out.reserve(static_cast<size_t>(samples));
    while (static_cast<int>(out.size()) < samples) {
        const int want = std::min(block, samples - static_cast<int>(out.size()));
        // Cutting at events can return fewer samples than wanted, so the loop counts what was
        // rendered. Uncut, 600 samples take blocks of 256, 256 and 88.
        const int n = generator_->render(cells_.data(), want, true);
        for (int s = 0; s < n; ++s) out.push_back(cells_[s][row]);
    }
    return out;
}

}  // namespace gs88::testkit
