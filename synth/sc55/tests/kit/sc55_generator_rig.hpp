#pragma once
// A generator on the heap with helpers to place voices by hand, as the controller would, and to render.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "synth/sc55/generator/sc55_generator.hpp"
#include "synth/sc55/generator/sc55_generator_render.hpp"

namespace sc55test {

// Ramp control words: 0x80 is the level of gain 1.0; rate 0x00 never moves toward a different target
// quickly, rate 0xAF is the fastest linear rate (0x3E00 per sample).
inline constexpr uint16_t kUnityHold = 0x8000;
inline constexpr uint16_t kUnityFast = 0x80AF;

class GeneratorRig {
public:
    explicit GeneratorRig(std::span<const uint8_t> image0 = {}, std::span<const uint8_t> image1 = {},
                          std::span<const uint8_t> image2 = {}, uint32_t voice_limit = 24);

    Sc55Generator& generator() { return *generator_; }
    Sc55Voice& voice(uint32_t v) { return generator_->voices[v]; }

    // A running, active voice that reads `wave` from `address` with the given phase step and passes it at
    // gain 1.0 to both dry buses: high-pass output with the cutoff at 0 leaves the signal untouched.
    Sc55Voice& start_plain_voice(uint32_t v, const uint32_t* wave, uint32_t address, uint16_t step);
    void set_loop(uint32_t v, uint32_t loop_start, uint32_t loop_end, bool alternate = false, bool reverse = false);
    void activate(uint32_t v, bool on = true);

    // Renders the two start-up samples so that later blocks have their full length.
    void warm_up();
    // Renders `frames` frames in blocks of up to 128 (stopping early only at a pending report).
    std::vector<Sc55Frame> render(size_t frames);

    static std::vector<double> left(const std::vector<Sc55Frame>& frames);

private:
    std::unique_ptr<Sc55Generator> generator_;
};

}  // namespace sc55test
