/*
 * Turns voice parameters into register writes on an Engine and collects the samples it generates
 * for measurement. The setters hold no state of their own, so settings persist in the engine
 * between calls. Tests set up a voice, key it, render, then measure the returned signal at
 * kSampleRate.
 */
#include "cores/ym2151/tests/kit/signal_analysis.hpp"

namespace ym2151::test {

// Advances the engine, so a second call continues where the first stopped; samples keep the
// engine's integer scale.
Rendered render(Engine& engine, size_t samples) {
    Rendered out;
    out.left.reserve(samples);
    out.right.reserve(samples);
    for (size_t i = 0; i < samples; ++i) {
        const StereoSample s = engine.generate();
        out.left.push_back(s.left);
        out.right.push_back(s.right);
    }
    return out;
}

std::vector<double> renderLeft(Engine& engine, size_t samples) {
    return render(engine, samples).left;
}

double zeroCrossingFrequency(const std::vector<double>& signal) {
    return test_kit::zeroCrossingFrequency(signal, kSampleRate);
}

double toneAmplitude(const std::vector<double>& signal, double hz) {
    return test_kit::toneAmplitude(signal, hz, kSampleRate);
}

void setOperator(Engine& engine, int channel, OperatorIndex op, const OperatorPatch& p) {
    // Each register bank has eight channels per operator index: index 3 on channel 7 gives slot
    // 31, so its total level goes to 0x7F.
    const uint8_t slot = static_cast<uint8_t>(op * 8 + channel);
    // Fields are packed unmasked, here and below: a mul above 15 would spill into dt1.
    engine.write(0x40 + slot, static_cast<uint8_t>(p.dt1 << 4 | p.mul));
    engine.write(0x60 + slot, p.totalLevel);
    engine.write(0x80 + slot, static_cast<uint8_t>(p.keyScale << 6 | p.attackRate));
    engine.write(0xA0 + slot, static_cast<uint8_t>((p.amplitudeModulated ? 0x80 : 0) | p.decayRate));
    engine.write(0xC0 + slot, static_cast<uint8_t>(p.dt2 << 6 | p.sustainRate));
    engine.write(0xE0 + slot, static_cast<uint8_t>(p.sustainLevel << 4 | p.releaseRate));
}

void setChannel(Engine& engine, int channel, uint8_t connection, uint8_t feedback, bool left, bool right) {
    // Right is the higher bit, though left comes first in the parameters; connection 7 with the
    // defaults gives 0xC7.
    const uint8_t value = static_cast<uint8_t>((right ? 0x80 : 0) | (left ? 0x40 : 0) | (feedback << 3) | connection);
    engine.write(static_cast<uint8_t>(0x20 + channel), value);
}

void setPitch(Engine& engine, int channel, uint8_t keyCode, uint8_t keyFraction) {
    engine.write(static_cast<uint8_t>(0x28 + channel), keyCode);
    // The fraction sits in the top six bits, so 63 becomes 0xFC and larger values lose their high
    // bits.
    engine.write(static_cast<uint8_t>(0x30 + channel), static_cast<uint8_t>(keyFraction << 2));
}

void keyOn(Engine& engine, int channel, uint8_t operators) {
    engine.write(0x08, static_cast<uint8_t>(operators << 3 | channel));
}

void keyOff(Engine& engine, int channel) {
    // With the operator bits zero, this releases all four operators at once.
    engine.write(0x08, static_cast<uint8_t>(channel));
}

void soloSine(Engine& engine, int channel, OperatorIndex op, uint8_t keyCode, uint8_t keyFraction, uint8_t totalLevel) {
    setChannel(engine, channel, 7);
    // Default patches have total level 127, which keeps the other operators quiet even though
    // keyOn below keys all four.
    for (OperatorIndex other : {kM1, kM2, kC1, kC2}) setOperator(engine, channel, other, {});
    OperatorPatch patch;
    patch.totalLevel = totalLevel;
    setOperator(engine, channel, op, patch);
    setPitch(engine, channel, keyCode, keyFraction);
    keyOn(engine, channel);
}

}  // namespace ym2151::test
