#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "synth/mu2000/native_fx/effect_flow.hpp"

namespace smu2000::testing {

// A flow that stands in for an effect: its output is gain x input + offset per channel, it records what it heard,
// and its configure returns the oscillator words and uploads a test sets.
class stub_flow final : public native_fx::effect_flow {
public:
    explicit stub_flow(float gain = 1.0f, float offset = 0.0f) : gain_(gain), offset_(offset) {}

    void configure(const native_fx::effect_block_context& context, native_fx::effect_type_words& words) override;
    void configure_system(const native_fx::system_block_context& context, native_fx::effect_type_words& words) override;
    void process(const float* in_left, const float* in_right, const native_fx::effect_lfo_set& lfo,
                 native_fx::shared_memory_view memory, float* out_left, float* out_right, int32_t frames) override;
    void reset() override { ++resets; }

    std::array<uint16_t, 6> lfo_words{};
    int32_t coefficient_base = 0;
    std::vector<std::pair<int32_t, int32_t>> uploads;  // (position, word)

    int32_t configures = 0;
    int32_t resets = 0;
    int32_t calls = 0;
    std::vector<float> heard_left;  // every input sample of the left channel
    native_fx::effect_block_context last_context;

private:
    void fill(native_fx::effect_type_words& words) const;

    float gain_;
    float offset_;
};

}  // namespace smu2000::testing
