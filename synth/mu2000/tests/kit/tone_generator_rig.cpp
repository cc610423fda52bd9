/*
 * Plays single voices of a tone generator over synthetic wave memory. The setup helpers only write
 * registers, key_on then starts a voice, and render collects one bus row as a continuous signal.
 * The clock persists between render calls, so a second call carries on where the first stopped.
 * rendered_frequency measures such a signal.
 */
#include "synth/mu2000/tests/kit/tone_generator_rig.hpp"

#include <algorithm>
#include <span>

#include "test_kit/signal_measures.hpp"

namespace smu2000::testing {

// waves_ is declared before tg_, so it is built first and destroyed last, and the memory behind
// these spans outlives the tone generator.
tone_generator_rig::tone_generator_rig()
    : waves_(std::make_unique<synthetic_wave_memory>()), tg_(std::make_unique<tone_generator>()) {
    tg_->attach_wave_memory(waves_->base(), waves_->extra());
}

void tone_generator_rig::set_wave(int32_t voice, uint32_t word, int32_t loop_length, int32_t format,
                                  uint32_t start_offset) {
    tg_->write_register(voice, start_offset_hi_reg, uint16_t(start_offset >> 16 & 0xFF));
    tg_->write_register(voice, start_offset_lo_reg, uint16_t(start_offset));
    tg_->write_register(voice, loop_length_hi_reg, uint16_t(uint32_t(loop_length) >> 16 & 0xFF));
    tg_->write_register(voice, loop_length_lo_reg, uint16_t(loop_length));
    // The format takes bits 14-15 above nine address bits; with the low register that makes 25
    // bits, enough to reach the extra region at 0x1000000.
    tg_->write_register(voice, wave_address_hi_reg, uint16_t(format << 14 | (word >> 16 & 0x1FF)));
    tg_->write_register(voice, wave_address_lo_reg, uint16_t(word));
}

void tone_generator_rig::set_plain_envelope(int32_t voice) {
    tg_->write_register(voice, attack_reg, 0xFF00);
    tg_->write_register(voice, decay1_reg, 0xFF00);
    tg_->write_register(voice, decay2_reg, 0xFF00);
    tg_->write_register(voice, release_reg, 0x7F00);
    tg_->write_register(voice, lp_freq_reg, 0x0600);  // (0 + 257) << 6: 0.25
}

void tone_generator_rig::route_to_all_buses(int32_t voice) {
    tg_->write_register(voice, pan_reg, 0);
    tg_->write_register(voice, send01_reg, 0);
    tg_->write_register(voice, send23_reg, 0);
    tg_->write_register(voice, output_select_regs, 0x4D00);
    tg_->write_register(voice, output_select_regs + 1, 0x4800);
    tg_->write_register(voice, output_select_regs + 2, 0x4400);
}

void tone_generator_rig::key_on(int32_t voice) {
    // Voices are keyed in groups of 64: voice 70 is bit 6 of group 1.
    tg_->key_on_voices(voice / 64, uint64_t{1} << (voice % 64));
}

std::vector<float> tone_generator_rig::render(int32_t frames, int32_t area, int32_t row, int32_t block) {
    std::vector<float> out;
    out.reserve(size_t(frames));
    // 100 frames in blocks of 32 run as 32, 32, 32 and 4. The block must be above 0, or done would
    // not advance.
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(block, frames - done);
        tg_->render(n, clock_, buses_[0], buses_[1]);
        const auto& r = buses_[size_t(area)].rows[size_t(row)];
        out.insert(out.end(), r.begin(), r.begin() + n);
        clock_ += uint32_t(n);
        done += n;
    }
    return out;
}

double rendered_frequency(const std::vector<float>& signal, size_t skip) {
    // A skip past the end is cut to the signal's size, which leaves an empty span instead of an
    // invalid subspan.
    return test_kit::zeroCrossingFrequency(std::span<const float>(signal).subspan(std::min(skip, signal.size())),
                                           44100.0);
}

}  // namespace smu2000::testing
