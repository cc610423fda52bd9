/*
 * Shared helpers that build a part from made-up ROM images, feed it MIDI bytes and render its
 * output for the tests.
 */
#include "synth/cm64/la/tests/la_part_kit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "synth/cm64/la/la_run_loop.hpp"
#include "synth/cm64/la/tests/la_reverb_rom_builder.hpp"

namespace la_kit {

std::vector<uint8_t> make_pcm_rom(size_t size, uint32_t seed) {
    // The same seed gives the same bytes on every run.
    std::mt19937 rng(seed);
    std::vector<uint8_t> rom(size);
    for (auto& b : rom) b = uint8_t(rng());
    return rom;
}

LaSlotImages cm32l_slots(const ControlRomBuilder& builder, bool with_reverb) {
    LaSlotImages slots;
    slots[kLaSlotCm32lControl] = builder.build();
    slots[kLaSlotCm32lPcm] = make_pcm_rom();
    if (with_reverb) slots[kLaSlotCm32lReverb] = make_reverb_rom();
    return slots;
}

std::unique_ptr<LaPart> make_part(const LaSlotImages& slots, bool mt32) {
    auto part = std::make_unique<LaPart>();
    EXPECT_TRUE(la_part_build(*part, slots, mt32));
    // EXPECT lets execution carry on after a failed build, which leaves no controller.
    if (part->controller) la_set_partial_count(*part->controller, 32);
    return part;
}

void send(LaPart& part, const std::vector<uint8_t>& bytes) {
    // The stamp never falls behind the last event or the samples already rendered, so repeated
    // sends stay in order.
    const uint64_t t = std::max(part.last_event_time, part.sample_clock);
    part.last_event_time = t;
    la_controller_input(*part.controller, t, bytes.data(), uint32_t(bytes.size()));
}

void send(LaPart& part, std::initializer_list<uint8_t> bytes) {
    send(part, std::vector<uint8_t>(bytes));
}

std::vector<float> render(LaPart& part, uint32_t n) {
    std::vector<float> left(n), right(n);
    la_render(part, left.data(), right.data(), n);
    // Both channels are rendered, but only the left is returned.
    return left;
}

}  // namespace la_kit
