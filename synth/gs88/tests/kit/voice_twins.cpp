/*
 * Runs two identical voice rigs side by side, one forced to render sample by sample, and checks
 * that the block renderer matches it exactly. Changes go through `apply` so that both rigs receive
 * them; `render` then advances both, and `expectSame` compares their state and the output of the
 * latest render.
 */
#include "synth/gs88/tests/kit/voice_twins.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace gs88::testkit {

VoiceTwins::VoiceTwins(uint32_t banks, int voices)
    : block_(banks, voices), reference_(banks, voices), blockCells_(kBlockLength), referenceCells_(kBlockLength) {
    reference_.generator().setForcePerSample(true);
}

// The action runs twice, so it must not depend on state that its first run changes, or the twins
// would diverge.
void VoiceTwins::apply(const std::function<void(VoiceRig&)>& action) {
    action(block_);
    action(reference_);
}

int VoiceTwins::render(int length, bool cutAtEvents) {
    const int a = block_.generator().render(blockCells_.data(), length, cutAtEvents);
    const int b = reference_.generator().render(referenceCells_.data(), length, cutAtEvents);
    EXPECT_EQ(a, b) << "block length";
    // The shorter length keeps later comparisons within what both rigs rendered, even after a
    // mismatch.
    lastLength_ = std::min(a, b);
    return a;
}

void VoiceTwins::expectSame() const {
    const VoiceGenerator& a = const_cast<VoiceRig&>(block_).generator();
    const VoiceGenerator& b = const_cast<VoiceRig&>(reference_).generator();
    // Asserts rather than expects: at different sample times the remaining comparisons would only
    // add noise.
    ASSERT_EQ(a.sampleTime(), b.sampleTime());
    for (int g = 0; g < kGroupCount; ++g) {
        EXPECT_EQ(std::memcmp(&a.group(g), &b.group(g), sizeof(GroupState)), 0) << "group " << g;
    }
    for (int v = 0; v < kVoiceCount; ++v) {
        const VoiceSlot& x = a.voice(v);
        const VoiceSlot& y = b.voice(v);
        const bool same = x.lane == y.lane && x.active == y.active && x.startStage == y.startStage &&
                          x.waveEnded == y.waveEnded && x.alternateLoop == y.alternateLoop &&
                          x.waveBase == y.waveBase && x.loopStart == y.loopStart && x.loopEnd == y.loopEnd &&
                          x.position == y.position && x.direction == y.direction && x.sendLevel == y.sendLevel &&
                          x.sendRow == y.sendRow && x.asleep == y.asleep && x.hasWakeTime == y.hasWakeTime &&
                          x.resync == y.resync && x.sleepStart == y.sleepStart && x.wakeTime == y.wakeTime;
        EXPECT_TRUE(same) << "voice " << v;
        // Slots are compared up to `kVoiceCount`, but outputs only for the voices this generator
        // was created with.
        if (v < a.voiceCount()) {
            EXPECT_EQ(std::memcmp(a.voiceOutput(v), b.voiceOutput(v), sizeof(int32_t) * lastLength_), 0)
                << "outputs of voice " << v;
        }
    }
    for (int s = 0; s < lastLength_; ++s) EXPECT_EQ(blockCells_[s], referenceCells_[s]) << "mix of sample " << s;
}

}  // namespace gs88::testkit
