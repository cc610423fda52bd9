/*
 * Counts its calls, copies the preset words into the caller's structure on either kind of
 * configuration, and scales and shifts the audio by two constants.
 */
#include "synth/mu2000/tests/kit/stub_flow.hpp"

namespace smu2000::testing {

void stub_flow::fill(native_fx::effect_type_words& words) const {
    words.lfo_word = lfo_words;
    words.coefficient_base = coefficient_base;
    for (const auto& [position, word] : uploads) native_fx::upload_entry(words, coefficient_base, position, word);
}

void stub_flow::configure(const native_fx::effect_block_context& context, native_fx::effect_type_words& words) {
    ++configures;
    last_context = context;
    fill(words);
}

// Shares the counter with configure but leaves last_context as it was.
void stub_flow::configure_system(const native_fx::system_block_context&, native_fx::effect_type_words& words) {
    ++configures;
    fill(words);
}

void stub_flow::process(const float* in_left, const float* in_right, const native_fx::effect_lfo_set&,
                        native_fx::shared_memory_view, float* out_left, float* out_right, int32_t frames) {
    ++calls;
    // Recorded before the loop writes, so the samples kept are the input even when out_left is the
    // same buffer as in_left.
    heard_left.insert(heard_left.end(), in_left, in_left + frames);
    for (int32_t i = 0; i < frames; ++i) {
        out_left[i] = gain_ * in_left[i] + offset_;
        out_right[i] = gain_ * in_right[i] + offset_;
    }
}

}  // namespace smu2000::testing
