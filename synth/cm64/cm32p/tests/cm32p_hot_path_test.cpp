// The part's run time allocates nothing: once built, a dense stream of notes (with stealing), controllers, bend
// and program changes is taken in, run and rendered through the effect DSP without one allocation.

#include <gtest/gtest.h>

#include <array>

#include "synth/cm64/cm32p/cm32p_part.hpp"
#include "synth/cm64/cm32p/tests/kit/cm32p_part_driver.hpp"
#include "test_kit/allocation_counter.hpp"

namespace {

TEST(Cm32pHotPath, RunningAndRenderingAllocateNothing) {
    Cm32pPart part;
    ASSERT_TRUE(cm32p_kit::build_for_notes(part, cm32p_kit::NoteRoms().slots()));
    std::array<std::array<uint8_t, 3>, 48> notes{};
    for (size_t k = 0; k < notes.size(); ++k) notes[k] = {uint8_t(0x90 | (k % 6)), uint8_t(30 + k), 100};
    const std::array<uint8_t, 3> bend{0xE0, 0x10, 0x50};
    const std::array<uint8_t, 3> wheel{0xB0, 1, 90};
    const std::array<uint8_t, 4> programs{0xC1, 2, 0xC1, 3};
    const std::array<uint8_t, 3> off{0x80, 40, 0};
    const uint64_t before = test_kit::allocationCount();
    for (int block = 0; block < 2000; ++block) {
        Cm32pMidiRing& ring = *part.midi_ring;
        if (block % 100 == 0) {
            for (const auto& n : notes) cm32p_midi_ring_append(ring, part.clock, n);
        }
        if (block % 7 == 0) cm32p_midi_ring_append(ring, part.clock, bend);
        if (block % 13 == 0) cm32p_midi_ring_append(ring, part.clock, wheel);
        if (block % 97 == 0) cm32p_midi_ring_append(ring, part.clock, programs);
        if (block % 50 == 25) cm32p_midi_ring_append(ring, part.clock, off);
        cm32p_run_until(*part.controller, part.clock + kCm32pBlock);
        part.clock += kCm32pBlock;
    }
    EXPECT_EQ(test_kit::allocationCount(), before);
    EXPECT_GT(part.sound->voice_samples, 0u);
    cm32p_part_destroy(part);
}

}  // namespace
