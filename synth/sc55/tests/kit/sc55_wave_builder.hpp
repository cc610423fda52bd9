#pragma once
// Wave banks from known waveforms: chip-order wave images in the delta-and-exponent format the generator
// converts, or ready delta-word banks, plus the waveforms themselves (sines, DC, an impulse).

#include <cstdint>
#include <span>
#include <vector>

namespace sc55test {

// Lowest address a waveform may use in an image: the first 32 KiB double as the exponent table.
inline constexpr uint32_t kFirstWaveAddress = 0x8000;

// Builds one 1 MiB chip-order wave image. Each placed waveform's sample-to-sample steps must be a signed
// byte times a power of two (0..10) shared by each 16-address group; place() throws otherwise.
class WaveImageBuilder {
public:
    WaveImageBuilder();
    // Places `samples` (20-bit values) from `address` on; the value before the first sample counts as 0.
    void place(uint32_t address, std::span<const int32_t> samples);
    const std::vector<uint8_t>& image() const { return image_; }

private:
    std::vector<uint8_t> image_;
    std::vector<int8_t> exponents_;  // per 16-address group, -1 = free
};

// A bank of 0x100000 delta words holding `samples` from `address` on (no format limits).
std::vector<uint32_t> delta_bank(uint32_t address, std::span<const int32_t> samples);

// amplitude * sin(2 pi n / period), rounded to multiples of 2^exponent.
std::vector<int32_t> sine_samples(size_t length, double period, double amplitude, int exponent);
std::vector<int32_t> dc_samples(size_t length, int32_t level);
// `height` at index `at`, 0 elsewhere.
std::vector<int32_t> impulse_samples(size_t length, size_t at, int32_t height);

}  // namespace sc55test
