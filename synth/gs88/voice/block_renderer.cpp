#include <algorithm>
#include <cstring>

#include "synth/gs88/voice/voice_generator.hpp"

namespace gs88 {

namespace {

constexpr int kMaxBlockAdvances = 2045;

uint32_t ditherIndex(uint32_t t) {
    return ((t & 1u) << 1) | ((t >> 1) & 1u);
}

}  // namespace

void VoiceGenerator::copyLane(GroupState& to, const GroupState& from, int lane) {
    static_assert(sizeof(GroupState) % sizeof(Lanes) == 0);
    constexpr size_t kFields = sizeof(GroupState) / sizeof(Lanes);
    for (size_t f = 0; f < kFields; ++f) {
        int32_t value;
        std::memcpy(&value, reinterpret_cast<const char*>(&from) + f * sizeof(Lanes) + lane * sizeof(int32_t),
                    sizeof value);
        std::memcpy(reinterpret_cast<char*>(&to) + f * sizeof(Lanes) + lane * sizeof(int32_t), &value, sizeof value);
    }
}

int VoiceGenerator::perSampleLane(int v, int n) {
    VoiceSlot& voice = voices_[v];
    int32_t* out = voiceOut_[v].data();
    int eventSample = n;
    for (int s = 0; s < n;) {
        const uint32_t t = sampleTime_ + static_cast<uint32_t>(s);
        if (!voice.asleep || (voice.hasWakeTime && static_cast<uint32_t>(voice.wakeTime) == t)) {
            if (stepVoice(v, s, out) && eventSample == n) eventSample = s;
            ++s;
            continue;
        }
        int k = n - s;
        if (voice.hasWakeTime) k = static_cast<int>(std::min<uint32_t>(k, static_cast<uint32_t>(voice.wakeTime) - t));
        std::fill(out + s, out + s + k, voice.group->output[voice.lane]);
        s += k;
    }
    return eventSample;
}

int VoiceGenerator::renderGroup(int group, int n, int inputSlot) {
    GroupState& g = groups_[group];
    int cut = n;
    uint8_t blockLanes = 0;
    for (int j = 0; j < kLanes; ++j) {
        const VoiceSlot& voice = voices_[group * kLanes + j];
        const bool block =
            !forcePerSample_ && !voice.asleep && voice.active && voice.startStage >= 3 && g.increment[j] != 0;
        if (block) {
            blockLanes |= static_cast<uint8_t>(1u << j);
        } else {
            cut = std::min(cut, perSampleLane(group * kLanes + j, n));
        }
    }
    for (int j = 0; j < kLanes; ++j) laneMask_[group][j] = ((blockLanes >> j) & 1) ? -1 : 0;
    if (blockLanes == 0) return cut;

    groupScratch_ = g;
    // A ramp that no block lane can move stays still for the whole block (targets change only between blocks), so
    // its steps are left out, and a conversion whose result already stands with them.
    std::array<bool, 4> rampMoves{};
    bool cutoffConverts = false;
    bool pitchConverts = false;
    for (int j = 0; j < kLanes; ++j) {
        if (((blockLanes >> j) & 1) == 0) continue;
        for (int i = 0; i < 4; ++i) {
            rampMoves[static_cast<size_t>(i)] = rampMoves[static_cast<size_t>(i)] || g.targetChanged[i][j] != 0 ||
                                                (g.hold[i][j] == 0 && g.value[i][j] != g.target[i][j]);
        }
        cutoffConverts = cutoffConverts || g.cutoffCoefficient[j] != cutoffCoefficient(g.value[kCutoff][j]);
        pitchConverts = pitchConverts || g.increment[j] != pitchIncrement(g.value[kPitch][j]);
    }
    cutoffConverts = cutoffConverts || rampMoves[kCutoff];
    pitchConverts = pitchConverts || rampMoves[kPitch];
    // Likewise the envelope steps, when no block lane's envelope can move or report and the amplitude target they
    // recompute already stands (with the level ramp still).
    bool envelopeMoves = rampMoves[kLevel];
    for (int j = 0; j < kLanes && !envelopeMoves; ++j) {
        if (((blockLanes >> j) & 1) == 0) continue;
        const int32_t mode = g.rampMode[kEnvelope][j];
        const bool changed = g.targetChanged[kEnvelope][j] != 0;
        const bool still = g.hold[kEnvelope][j] != 0
                               ? !(mode == 1 && changed)
                               : mode == 0 && !changed && g.segmentStarted[j] == 0 && g.notifyAtEnd[j] == 0 &&
                                     g.value[kEnvelope][j] == g.target[kEnvelope][j];
        envelopeMoves = !still || g.amplitudeTarget[j] != amplitudeTargetOf(g, j);
    }
    FilterPlanes& planes = filterInput_[inputSlot];
    Lanes eventSample;
    Lanes advances{};
    uint8_t handOver = 0;
    eventSample.fill(n);
    for (int s = 0; s < n; ++s) {
        const uint32_t t = sampleTime_ + static_cast<uint32_t>(s);
        const int32_t dither = static_cast<int32_t>(ditherIndex(t));
        for (int j = 0; j < kLanes; ++j) {
            if (((blockLanes >> j) & 1) == 0) continue;
            g.amplitude[j] += (((g.amplitudeTarget[j] >> 4) - g.amplitude[j]) * 2 + 7) >> 4;
            planes.amplitude[s][j] = g.amplitude[j];
            const int32_t increment = g.increment[j];
            const int slot = (groupScratch_.slot[j] + s + 1) & 7;
            const bool doneBefore = g.segmentDone[j] != 0;
            switch (slot) {
                case 0:
                    if (rampMoves[kLevel]) rampStep(g, j, kLevel, t);
                    break;
                case 2:
                    if (rampMoves[kDamping]) rampStep(g, j, kDamping, t);
                    break;
                case 4:
                    if (cutoffConverts) controlStep(g, j, slot, t);
                    break;
                case 6:
                    if (pitchConverts) controlStep(g, j, slot, t);
                    break;
                default:
                    if (envelopeMoves) envelopeStep(g, j, t);
                    break;
            }
            if (!doneBefore && g.segmentDone[j] != 0 && eventSample[j] == n) eventSample[j] = s;
            if (slot == 6 && g.increment[j] == 0) handOver |= static_cast<uint8_t>(1u << j);
            planes.cutoff[s][j] = g.cutoffCoefficient[j] & ~0xF;
            planes.damping[s][j] = g.value[kDamping][j] & ~0xF;
            advanceCount_[s][j] = advances[j];
            phaseTrack_[s][j] = g.phase[j];
            const int32_t p = g.phase[j] + (increment >> 2) + (dither < (increment & 3) ? 1 : 0);
            advances[j] += p >> 14;
            g.phase[j] = p & 0x3FFF;
        }
    }
    for (int j = 0; j < kLanes; ++j) {
        if (((blockLanes >> j) & 1) == 0) continue;
        advanceCount_[n][j] = advances[j];
        g.slot[j] = (groupScratch_.slot[j] + n) & 7;
        if (advances[j] > kMaxBlockAdvances) handOver |= static_cast<uint8_t>(1u << j);
    }
    // Lanes the block path cannot carry start the block again on the per-sample path.
    for (int j = 0; j < kLanes; ++j) {
        if (((handOver >> j) & 1) == 0) continue;
        copyLane(g, groupScratch_, j);
        blockLanes &= static_cast<uint8_t>(~(1u << j));
        cut = std::min(cut, perSampleLane(group * kLanes + j, n));
    }
    for (int j = 0; j < kLanes; ++j) {
        if ((blockLanes >> j) & 1) cut = std::min(cut, eventSample[j]);
    }
    if (blockLanes != 0) {
        cut = fetchPass(group, blockLanes, n, cut);
        recordPass(group, blockLanes, n);
        writeBack(group, blockLanes, n);
        interpolationPass(group, blockLanes, n, planes);
    }
    for (int j = 0; j < kLanes; ++j) {
        laneMask_[group][j] = ((blockLanes >> j) & 1) ? -1 : 0;
        if (eventStepping_ && ((blockLanes >> j) & 1)) voices_[group * kLanes + j].resync = false;
    }
    return cut;
}

}  // namespace gs88
