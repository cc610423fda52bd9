#pragma once
// A part built for notes whose firmware is driven byte by byte from its input buffer, with the timer held off
// so that the clock moves by the parser's own costs alone.

#include <gtest/gtest.h>

#include <bit>
#include <initializer_list>

#include "synth/cm64/cm32p/cm32p_part.hpp"
#include "synth/cm64/cm32p/controller/cm32p_midi_parser.hpp"
#include "synth/cm64/cm32p/tests/kit/cm32p_part_driver.hpp"

namespace cm32p_kit {

class ParseFixture : public ::testing::Test {
protected:
    // The ROMs the part is built from; a test may change them before calling build().
    NoteRoms roms;

    void build() {
        cm32p_part_destroy(part_);
        ASSERT_TRUE(build_for_notes(part_, roms.slots()));
        part_.controller->next_tick = ~0ull / 2;
    }
    void SetUp() override { build(); }
    void TearDown() override { cm32p_part_destroy(part_); }

    Cm32pPartState& state() { return *part_.state; }
    Cm32pClock& clock() { return part_.controller->clock; }

    void feed(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) state().input_buffer[state().input_write++] = b;
    }
    // Parses every buffered byte; returns the units the parse took.
    uint64_t parse_all() {
        const uint64_t start = clock().time;
        while (state().input_read != state().input_write) cm32p_parse_byte(state(), clock());
        return clock().time - start;
    }
    // Moves the clock on by whole blocks with every source serviced (voice events among them).
    void idle_blocks(int blocks) {
        for (int b = 0; b < blocks; ++b) cm32p_spend(clock(), 4000, kCm32pAllSources);
    }
    int voice_count() const { return std::popcount(part_.state->active_mask); }
    int newest_voice(int part) const {
        return part_.state->part_voices[size_t(part)][size_t(part_.state->part_voice_count[size_t(part)] - 1)];
    }

    Cm32pPart part_;
};

}  // namespace cm32p_kit
