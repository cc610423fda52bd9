/*
 * Hand-places voices in a heap-allocated generator and renders them, with no controller involved.
 * A voice is started by writing its fields and setting its bit in the active mask; loops and
 * activity can be changed afterwards. Rendering then advances that one generator, so successive
 * calls continue from where the last one stopped.
 */
#include "synth/sc55/tests/kit/sc55_generator_rig.hpp"

#include <algorithm>

namespace sc55test {

GeneratorRig::GeneratorRig(std::span<const uint8_t> image0, std::span<const uint8_t> image1,
                           std::span<const uint8_t> image2, uint32_t voice_limit)
    : generator_(std::make_unique<Sc55Generator>()) {
    sc55_generator_init(*generator_, image0, image1, image2, voice_limit);
}

Sc55Voice& GeneratorRig::start_plain_voice(uint32_t v, const uint32_t* wave, uint32_t address, uint16_t step) {
    Sc55Voice& voice = generator_->voices[v];
    voice = Sc55Voice{};
    // Without a wave, mask 0 folds addresses onto the single silent word, so the voice can run
    // without wave data.
    voice.wave = wave ? wave : &sc55_silent_wave_word;
    voice.wave_mask = wave ? kSc55WaveAddressMask : 0;
    voice.address = address;
    voice.loop_start = 0;
    voice.loop_end = kSc55WaveAddressMask;
    voice.pitch_slot = uint8_t(v);
    generator_->pitch_steps[v] = step;
    voice.filter_high_pass = 1;
    voice.filter_q = 0;
    sc55_ramp_set_control(voice.amp, kUnityHold);
    sc55_ramp_set_control(voice.level, kUnityHold);
    sc55_ramp_set_control(voice.cutoff, 0x0000);
    // The current values are copied after the controls have set the targets, so that the voice
    // starts at full gain instead of ramping up to it.
    voice.amp.current = voice.amp.target;
    voice.level.current = voice.level.target;
    voice.sends = {64, 64, 0, 0};
    voice.running = 1;
    activate(v);
    return voice;
}

void GeneratorRig::set_loop(uint32_t v, uint32_t loop_start, uint32_t loop_end, bool alternate, bool reverse) {
    Sc55Voice& voice = generator_->voices[v];
    voice.loop_start = loop_start;
    voice.loop_end = loop_end;
    voice.alternate = alternate;
    voice.reverse = reverse;
}

void GeneratorRig::activate(uint32_t v, bool on) {
    // 32 voices share a mask word: voice 35 is bit 3 of word 1.
    const uint32_t bit = uint32_t(1) << (v & 31);
    generator_->active_mask[v >> 5] =
        on ? generator_->active_mask[v >> 5] | bit : generator_->active_mask[v >> 5] & ~bit;
}

void GeneratorRig::warm_up() {
    Sc55Frame frames[2];
    sc55_generator_render(*generator_, frames, 1);
    sc55_generator_render(*generator_, frames, 1);
}

std::vector<Sc55Frame> GeneratorRig::render(size_t frames) {
    std::vector<Sc55Frame> out(frames);
    size_t done = 0;
    while (done < frames) {
        const uint32_t want = uint32_t(std::min<size_t>(frames - done, kSc55MaxBlock));
        done += sc55_generator_render(*generator_, out.data() + done, want);
        // A pending report ends the loop early, and the resize below then drops the frames that
        // were not rendered.
        if (generator_->reported_voice >= 0) break;
    }
    out.resize(done);
    return out;
}

std::vector<double> GeneratorRig::left(const std::vector<Sc55Frame>& frames) {
    std::vector<double> out;
    out.reserve(frames.size());
    // The low 12 bits are dropped: 8192 becomes 2.0.
    for (const Sc55Frame& f : frames) out.push_back(double(f[0] >> 12));
    return out;
}

}  // namespace sc55test
