// The module's hot path as the sound-module thread runs it: MIDI in, 96-frame renders and the panel's snapshots
// allocate nothing once the module is built, through notes, controllers, a data set, a queue refusing messages,
// silence and sound again.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "synth/cm64/cm64_panel.hpp"
#include "synth/cm64/la/tests/kit/la_midi_driver.hpp"
#include "synth/cm64/tests/kit/cm64_module_fixture.hpp"
#include "test_kit/allocation_counter.hpp"

namespace {

class Cm64HotPath : public cm64_test::ModuleTest {};

TEST_F(Cm64HotPath, MidiInRendersAndSnapshotsAllocateNothing) {
    ASSERT_TRUE(create(cm64_kit::cm32l_files())) << message_;
    // Messages built before counting: the dense stream's calls, and a flood beyond the queue's limit.
    std::vector<std::vector<std::vector<uint8_t>>> calls;
    for (uint32_t call = 0; call < 400; ++call) calls.push_back(la_kit::dense_stream_messages(call));
    const std::vector<uint8_t> flood = {0x91, 60, 0};
    int16_t frames[2 * 96];
    mac::PanelDisplay display{};
    render(960);

    const uint64_t before = test_kit::allocationCount();
    for (uint32_t call = 0; call < calls.size(); ++call) {
        for (const std::vector<uint8_t>& m : calls[call]) cm64_midi_in(m.data(), int(m.size()));
        if (call == 200) {
            for (uint32_t i = 0; i < kCm64MaxPending + 10; ++i) cm64_midi_in(flood.data(), int(flood.size()));
        }
        if (call % 8 == 0) cm64_panel_state(&display, 1000 + call);
        cm64_render(frames, 96);
    }
    // All notes off; once the wire has carried everything sent before them (several seconds of bytes) the sound
    // stops, the DC blocker's tail fades into the silent path, and then a note sounds again.
    for (uint8_t ch = 0; ch < 16; ++ch) {
        const uint8_t off[] = {uint8_t(0xB0 | ch), 123, 0};
        cm64_midi_in(off, 3);
    }
    bool went_silent = false;
    for (int i = 0; i < 10000 && !went_silent; ++i) {
        cm64_render(frames, 96);
        went_silent = module().silent == 1;
    }
    const uint8_t on[] = {0x91, 69, 100};
    cm64_midi_in(on, 3);
    for (int i = 0; i < 100; ++i) cm64_render(frames, 96);
    EXPECT_EQ(test_kit::allocationCount() - before, 0u);
    EXPECT_TRUE(went_silent);
    EXPECT_EQ(module().silent, 0u);
    EXPECT_GT(module().dropped_bytes, 0u);
}

}  // namespace
