/*
 * Prepares what the block renderer reads: the interpolation kernel, wave banks decoded from byte
 * images, a reset generator and the derived fields of a ramp. Each image byte is expanded once
 * into a 32-bit difference word, so rendering only sums and weights words. sc55_generator_init
 * must run before banks are added, because it replaces the bank list and points each voice at the
 * silent word.
 */
#include "synth/sc55/generator/sc55_generator.hpp"

#include <algorithm>
#include <cmath>

#include "synth/common/cpu_features.hpp"

namespace {

// The exponent nibble of byte i's 16-sample group: the image's first 32 KiB double as the exponent table.
uint32_t groupExponent(std::span<const uint8_t> image, size_t i) {
    // i >> 5 never exceeds i, so a short image is not read past its end.
    const uint8_t packed = image[i >> 5];
    return (i & 0x10) ? uint32_t(packed >> 4) : uint32_t(packed & 0x0F);
}

// Exponents 0 to 10 give value * 2^exponent: 3 with exponent 4 makes 6144 >> 6 = 96, halved to 48.
// Exponents 11 to 15 wrap to shifts 15 to 11 and shrink the value instead.
uint32_t waveWord(int8_t value, uint32_t exponent) {
    const int32_t t = (int32_t(value) * 2048) >> ((10 - exponent) & 15);
    return uint32_t((t >> 1) + (t & 1));
}

}  // namespace

const uint32_t sc55_silent_wave_word = 0;

Sc55InterpTable sc55_build_interp_table() {
    Sc55InterpTable table{};
    for (int i = 0; i < 128; ++i) {
        const double t = i / 128.0;
        const double spline[4] = {std::pow(1 - t, 3) / 6, (3 * t * t * t - 6 * t * t + 4) / 6,
                                  (-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6, t * t * t / 6};
        double gauss[4];
        double gaussSum = 0;
        for (int k = -1; k <= 2; ++k) {
            gauss[k + 1] = std::exp(-(k - t) * (k - t) / 0.8712);
            gaussSum += gauss[k + 1];
        }
        double w[4];
        for (int k = 0; k < 4; ++k) w[k] = 0.8 * spline[k] + 0.2 * gauss[k] / gaussSum;
        // The four points are running sums of deltas, so the first delta counts in the last three
        // points, the second in the last two and the third in the last one. At t = 0 the row is
        // {3392, 709, 5}.
        table[size_t(i)] = {int32_t(std::lround(4096 * (1 - w[0]))), int32_t(std::lround(4096 * (w[2] + w[3]))),
                            int32_t(std::lround(4096 * w[3]))};
    }
    return table;
}

bool sc55_detect_avx2() {
    return synth::hasAvx2();
}

const Sc55InterpTable sc55_interp_table = sc55_build_interp_table();
const bool sc55_cpu_has_avx2 = sc55_detect_avx2();

std::vector<uint32_t> sc55_wave_words(std::span<const uint8_t> image) {
    std::vector<uint32_t> words(kSc55WaveBankWords, 0);
    const size_t length = std::min(image.size(), kSc55WaveBankWords);
    for (size_t i = 0; i < length; ++i) words[i] = waveWord(int8_t(image[i]), groupExponent(image, i));
    return words;
}

void sc55_generator_init(Sc55Generator& g, std::span<const uint8_t> image0, std::span<const uint8_t> image1,
                         std::span<const uint8_t> image2, uint32_t voice_limit) {
    g.wave_banks.assign(3, {});
    for (Sc55Voice& voice : g.voices) {
        voice = Sc55Voice{};
        voice.wave = &sc55_silent_wave_word;
    }
    g.pitch_steps.fill(0);
    g.voice_limit = std::min<uint32_t>(voice_limit, kSc55Voices);
    g.active_mask.fill(0);
    g.effects = std::make_unique<Sc55Effects>();
    sc55_effects_reset(*g.effects);
    g.effects_warm = 0;
    g.started = 0;
    g.allow_x8 = 1;
    g.output.fill(0);
    g.delay_position = 0;
    g.noise = 0xFFFF;
    g.sample_count = 0;
    g.reported_voice = -1;
    for (auto& bus : g.mix) bus.fill(0);

    const std::span<const uint8_t> images[3] = {image0, image1, image2};
    for (size_t k = 0; k < 3; ++k) {
        g.wave_headers[k].fill(0);
        std::copy_n(images[k].begin(), std::min<size_t>(images[k].size(), 256), g.wave_headers[k].begin());
        g.wave_banks[k] = sc55_wave_words(images[k]);
    }
}

void sc55_generator_add_wave_bank(Sc55Generator& generator, std::vector<uint32_t> bank) {
    bank.resize(kSc55WaveBankWords, 0);
    // Growing the list moves the inner vectors but not their buffers, so voice pointers into
    // earlier banks stay valid.
    generator.wave_banks.push_back(std::move(bank));
}

// Leaves current alone, so a ramp carries on from its present level. Control 0x8045 gives target
// 0x40000, step 0x2A00 and shift 6, a linear climb of 168 per sample.
void sc55_ramp_set_control(Sc55Ramp& ramp, uint16_t control) {
    const uint32_t r = control & 0xFF;
    const bool f = (r & 0x10) != 0 || (r & 0xF0) == 0;
    const bool bit5 = (r >> 5) & 1;
    const bool bit6 = (r >> 6) & 1;
    const bool bit7 = (r >> 7) & 1;
    const bool exponential = bit7 && (bit6 || (f && bit5));
    static constexpr uint8_t kTickMasks[4] = {3, 15, 63, 127};

    ramp.control = control;
    ramp.target = int32_t(control >> 8) << 11;
    ramp.step = int32_t(((r & 0xF0) ? 0x2000u : 0u) | (r & 0x0F) << 9);
    const int32_t rate = exponential ? int32_t(r) : int32_t(((r >> 4) & 0x0E) | uint32_t(f));
    // For an exponential ramp only the low nibble survives the mask: 10 gives shift 0, a jump
    // straight to the target.
    ramp.shift = uint8_t((10 - rate) & 0x0F);
    ramp.tick_mask = (bit7 && bit6) ? kTickMasks[uint32_t(f) | (bit5 ? 2u : 0u)] : uint8_t{0};
    ramp.linear = uint8_t(!exponential);
}
