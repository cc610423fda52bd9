/*
 * Multiplies samples through a ladder of truncating gain stages and derives the settings that go
 * with it. The loop body is written once and instantiated with plain or packed steps, chosen by
 * block length. set_drive fills the stage gains and tap weights, and divides the output level by
 * the square of the drive word, because that word is applied in two successive stages.
 */
#include "synth/mu2000/native_fx/saturating_drive.hpp"

#include "synth/mu2000/native_fx/converter_steps.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {

namespace {

// The settings come by value: as far as the compiler knows the output might overlap them, which would keep the loop
// from vectorising.
template <class Steps>
void run_saturating_drive(const std::array<float, 8> g, const std::array<float, 5> w, const float* in, float* out,
                          int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        float v = Steps::truncate(in[k] * g[0]);
        v = Steps::truncate(v * g[1]);
        v = Steps::truncate(v * g[2]);
        v = Steps::truncate(v * g[3]);
        // The first tap is taken after stage 3; the loop adds the taps after stages 4 to 7, so
        // w[j] belongs to g[j + 3].
        float acc = v * w[0];
        for (size_t j = 1; j < w.size(); ++j) {
            v = Steps::truncate(v * g[j + 3]);
            acc += v * w[j];
        }
        out[k] = Steps::truncate(acc);
    }
}

}  // namespace

void saturating_drive(const std::array<float, 8>& stage_gains, const std::array<float, 5>& tap_weights, const float* in,
                      float* out, int32_t n) {
    if (n < packed_min_frames) {
        run_saturating_drive<plain_steps>(stage_gains, tap_weights, in, out, n);
    } else {
        run_saturating_drive<packed_steps>(stage_gains, tap_weights, in, out, n);
    }
}

int16_t ladder_normaliser(float x) {
    // With x = 1 the five terms average to 1 and the result is 32767; with x = 2 they sum to 31,
    // so q is 6.2 and the gain falls to about 5285.
    const float q = ((((x + 1.0f) * x + 1.0f) * x + 1.0f) * x + 1.0f) / 5.0f;
    return saturating_low_16(32767.0f / q);
}

float drive_level_of_word(const program_rom& rom, bool connected, uint16_t pd, int64_t j, int64_t pl) {
    // 495616 is 704 squared, so the lowest word, 704, divides by 1. The constant is about what
    // drive 10 gives (3228 squared over 495616 is 21.02), so the level stops falling above drive
    // 10.
    const float d = pd <= 10 ? static_cast<float>(double(j) * double(j)) / 495616.0f : 21.032699584960938f;
    const float k = static_cast<float>(output_level_float(rom, pl) * 8192.0f / d) * 0.5f;
    const float v = connected ? k : static_cast<float>(1.414213562373095 * double(k));
    if (v == 0.0f) return 0.0f;
    // A level that is small but not zero becomes one 16-bit step instead of vanishing.
    if (v < 1.0f) return 1.0f / 32768.0f;
    return q15_scaled(saturating_low_16(v), 1.0f);
}

void set_drive(const program_rom& rom, bool connected, uint16_t pd, uint16_t pl, uint16_t pe,
               const drive_targets& targets) {
    // Drive 127 gives exactly 32767; a larger pd would wrap to a negative word in the 16-bit
    // casts.
    const int32_t c = static_cast<int16_t>(static_cast<uint16_t>(704 + (int64_t{pd} * 32063) / 127));
    const float den = pd > 10 ? 21.032699584960938f : static_cast<float>(double(c) * double(c)) / 495616.0f;
    const float f = output_level_float(rom, pl);
    const float d = static_cast<float>(double(f * 8192.0f) / double(den)) * 0.5f;
    const float e = static_cast<float>(1.414213562373095 * double(d));
    const float v = connected ? d : e;
    if (v == 0.0f) {
        targets.drive_level = 0.0f;
    } else if (v < 1.0f) {
        targets.drive_level = 1.0f / 32768.0f;
    } else {
        targets.drive_level = q15_scaled(saturating_low_16(v), 1.0f);
    }
    targets.stage_gains[1] = targets.stage_gains[2] = 16.0f * static_cast<float>(c) / 32768.0f;
    const int32_t edge = 16 * (255 - (pe & 255));
    // The divisor 2048 makes x equal to the gain of stages 4 to 7 below, 16 * edge / 32768, which
    // is what the normaliser assumes. A pe of 127 gives edge 2048 and x = 1; a pe of 0 gives edge
    // 4080 and x of about 1.99.
    const float x = static_cast<float>(double(edge) / 2048.0);
    targets.stage_gains[3] = 16.0f * static_cast<float>(ladder_normaliser(x)) / 32768.0f;
    for (size_t k = 4; k < 8; ++k) targets.stage_gains[k] = 16.0f * static_cast<float>(edge) / 32768.0f;
    targets.tap_weights.fill(drive_tap_weight);
}

}  // namespace smu2000::native_fx
