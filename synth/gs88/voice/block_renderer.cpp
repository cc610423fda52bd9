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
            controlStep(g, j, slot, t);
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
