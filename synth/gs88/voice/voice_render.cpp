#include <algorithm>

#include "synth/gs88/voice/svf_step.hpp"
#include "synth/gs88/voice/voice_generator.hpp"

namespace gs88 {

namespace {

// A mixed row keeps 24 bits: sums below -0x7FFFFF become -0x800000, sums of 0x7FFFFF or more 0x7FFFFF.
int32_t mixSaturate(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, -0x800000, 0x7FFFFF));
}

}  // namespace

bool VoiceGenerator::groupIsLive(int group) const {
    const GroupState& g = groups_[group];
    for (int j = 0; j < kLanes; ++j) {
        const VoiceSlot& voice = voices_[group * kLanes + j];
        if (!voice.active) continue;
        if (!voice.waveEnded || (g.notifyAtEnd[j] != 0 && g.segmentDone[j] == 0)) return true;
    }
    return false;
}

void VoiceGenerator::filterPass(const int* list, int count, int n) {
    for (int k = 0; k < count; ++k) {
        const int group = list[k];
        GroupState& g = groups_[group];
        const FilterPlanes& planes = filterInput_[k];
        // The lanes' filters are independent chains: stepping them side by side sample by sample lets their
        // latencies overlap.
        std::array<int32_t*, kLanes> out{};
        int lanes[kLanes];
        int count8 = 0;
        for (int j = 0; j < kLanes; ++j) {
            if (laneMask_[group][j] == 0) continue;
            lanes[count8++] = j;
            out[j] = voiceOut_[group * kLanes + j].data();
            out[j][0] = g.output[j];
        }
        Lanes lowPass = g.lowPass;
        Lanes bandPass = g.bandPass;
        Lanes filterOutput = g.filterOutput;
        for (int s = 0; s < n; ++s) {
            for (int i = 0; i < count8; ++i) {
                const int j = lanes[i];
                const svf::Step f = svf::step(planes.waveSample[s][j], lowPass[j], bandPass[j], g.filterMode[j],
                                              planes.cutoff[s][j], planes.damping[s][j]);
                lowPass[j] = f.lowPass;
                bandPass[j] = f.bandPass;
                filterOutput[j] = f.output;
                out[j][s + 1] = svf::amplified(planes.amplitude[s][j], f.output);
            }
        }
        for (int i = 0; i < count8; ++i) {
            const int j = lanes[i];
            g.lowPass[j] = lowPass[j];
            g.bandPass[j] = bandPass[j];
            g.filterOutput[j] = filterOutput[j];
            g.output[j] = out[j][n];
        }
    }
}

void VoiceGenerator::mixVoice(int v, int n) {
    const int32_t* x = voiceOut_[v].data();
    if (std::all_of(x, x + n, [](int32_t s) { return s == 0; })) return;
    const VoiceSlot& voice = voices_[v];
    for (int k = 0; k < 4; ++k) {
        const int32_t level = voice.sendLevel[k];
        if (level == 0 || (k == 2 && voice.sendRow[2] == voice.sendRow[3])) continue;
        int32_t* row = mixRows_[voice.sendRow[k]].data();
        for (int s = 0; s < n; ++s) row[s] = mixSaturate(int64_t{row[s]} + (int64_t{level} * x[s]) / 512);
    }
}

void VoiceGenerator::renderGroups(const int* list, int count, int& n, std::array<int, kGroupCount>& rendered,
                                  bool cut) {
    int pair[2];
    int held = 0;
    for (int i = 0; i < count; ++i) {
        const int group = list[i];
        rendered[group] = n;
        const int index = renderGroup(group, n, held);
        if (cut) n = std::min(n, index + 1);
        if (std::any_of(laneMask_[group].begin(), laneMask_[group].end(), [](int32_t m) { return m != 0; })) {
            pair[held++] = group;
            if (held == 2) {
                filterPass(pair, 2, n);
                held = 0;
            }
        }
    }
    if (held == 1) filterPass(pair, 1, n);
}

int VoiceGenerator::render(std::array<int32_t, kMixRows>* cells, int length, bool cutAtEvents) {
    if (length < 1) return 0;
    int n = std::min(length, kBlockLength);
    const int groups = voiceCount_ / kLanes;
    std::array<int, kGroupCount> live{};
    std::array<int, kGroupCount> rest{};
    std::array<int, kGroupCount> rendered{};
    int liveCount = 0;
    int restCount = 0;
    for (int group = 0; group < groups; ++group) {
        if (cutAtEvents && groupIsLive(group)) {
            live[liveCount++] = group;
            groupBackup_[group] = groups_[group];
            std::copy_n(voices_.begin() + group * kLanes, kLanes, voiceBackup_.begin() + group * kLanes);
        } else {
            rest[restCount++] = group;
        }
    }
    if (liveCount > 0) {
        renderGroups(live.data(), liveCount, n, rendered, true);
        for (;;) {
            std::array<int, kGroupCount> again{};
            int againCount = 0;
            for (int i = 0; i < liveCount; ++i) {
                const int group = live[i];
                if (n >= rendered[group]) continue;
                groups_[group] = groupBackup_[group];
                std::copy_n(voiceBackup_.begin() + group * kLanes, kLanes, voices_.begin() + group * kLanes);
                again[againCount++] = group;
            }
            if (againCount == 0) break;
            renderGroups(again.data(), againCount, n, rendered, true);
        }
    }
    renderGroups(rest.data(), restCount, n, rendered, false);

    for (auto& row : mixRows_) std::fill_n(row.begin(), n, 0);
    for (int v = 0; v < voiceCount_; ++v) mixVoice(v, n);
    for (int s = 0; s < n; ++s) {
        for (int c = 0; c < kMixRows; ++c) cells[s][c] = mixRows_[c][s];
    }
    sampleTime_ += static_cast<uint32_t>(n);
    lastFrame_ = cells[n - 1];
    outputSilent_ = eventStepping_ && std::all_of(lastFrame_.begin(), lastFrame_.end(), [](int32_t x) { return !x; });
    return n;
}

int32_t VoiceGenerator::nextEventDistance() const {
    if (!eventStepping_ || !outputSilent_) return 0;
    uint32_t nearest = 0x7FFFFFFF;
    for (int v = 0; v < voiceCount_; ++v) {
        const VoiceSlot& voice = voices_[v];
        if (!voice.asleep || groupOf(v).output[voice.lane] != 0) return 0;
        if (voice.hasWakeTime) nearest = std::min(nearest, static_cast<uint32_t>(voice.wakeTime) - sampleTime_);
    }
    return static_cast<int32_t>(nearest);
}

void VoiceGenerator::setEventStepping(bool on) {
    eventStepping_ = on;
    if (on) return;
    for (int v = 0; v < voiceCount_; ++v) {
        if (voices_[v].asleep) wake(v, sampleTime_);
    }
}

}  // namespace gs88
