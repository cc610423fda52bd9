// The effect section's hot paths allocate nothing: rendering with every block running, and an effect apply
// (block switches, configures, routing, EQ and reverb set-up) between render calls.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/tests/kit/loaded_engine.hpp"
#include "test_kit/allocation_counter.hpp"

namespace smu2000 {
namespace {

TEST(EffectAllocation, RenderingAndApplyingEffectSettingsAllocateNothing) {
    testing::synthetic_rom_set roms;
    roms.randomise_program(9);  // every block on some kind, the reverb on some setup
    testing::loaded_engine e(roms);
    e->ad_parts[0].volume = 100;
    e->ad_gains.fill(0.25f);
    const std::vector<uint8_t> type_change = {0x43, 0x10, 0x4C, 0x02, 0x01, 0x40, 0x42, 0x00};
    const std::vector<uint8_t> insertion_type = {0x43, 0x10, 0x4C, 0x03, 0x02, 0x00, 0x49, 0x08};
    std::array<float, 64> in{}, left{}, right{};
    for (size_t i = 0; i < in.size(); ++i) in[i] = float(int32_t(i % 13) - 6) / 8.0f;
    e->render_block(left.data(), right.data(), 64, in.data(), in.data());
    const uint64_t before = test_kit::allocationCount();
    for (int32_t call = 0; call < 200; ++call) {
        if (call % 50 == 10) e->apply_dirty(130);
        if (call % 50 == 20) e->handle_sysex(type_change);
        if (call % 50 == 30) e->handle_sysex(insertion_type);
        if (call % 50 == 40) e->apply_dirty(8362);
        e->render_block(left.data(), right.data(), 64, in.data(), in.data());
    }
    EXPECT_EQ(test_kit::allocationCount(), before);
}

}  // namespace
}  // namespace smu2000
