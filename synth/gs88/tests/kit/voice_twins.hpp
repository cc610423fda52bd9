#pragma once
// Two voice generators fed the same operations, one on the block path and one forced per sample, and the
// comparison of everything the block path must give bit for bit: voice slots, group states, outputs, mix.

#include <functional>

#include "synth/gs88/tests/kit/voice_rig.hpp"

namespace gs88::testkit {

class VoiceTwins {
public:
    explicit VoiceTwins(uint32_t banks = 2, int voices = 64);

    // Runs the same set-up on both wave images and generators.
    void apply(const std::function<void(VoiceRig&)>& action);
    // Renders one block on both; returns the block path's length (a mismatch is a test failure).
    int render(int length, bool cutAtEvents = true);
    // Adds a test failure for every difference between the two.
    void expectSame() const;

    VoiceRig& block() { return block_; }
    VoiceRig& reference() { return reference_; }

private:
    VoiceRig block_;
    VoiceRig reference_;
    std::vector<std::array<int32_t, kMixRows>> blockCells_;
    std::vector<std::array<int32_t, kMixRows>> referenceCells_;
    int lastLength_ = 0;
};

}  // namespace gs88::testkit
