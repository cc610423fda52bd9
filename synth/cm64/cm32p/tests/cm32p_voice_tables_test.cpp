// The voice tables under random play: after every block of random note ons and offs (with stealing once the
// voices run out), program changes, pedals, all-notes-off, release-all and voice-limit changes, the masks, partner
// links, part lists and counts agree with the plain view of each voice's own state.

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "synth/cm64/cm32p/controller/cm32p_note_on.hpp"
#include "synth/cm64/cm32p/tests/kit/cm32p_part_driver.hpp"

namespace {

void expect_consistent(const Cm32pPartState& s, const Cm32pSound& sound) {
    std::array<int, kCm32pAllVoices> listed{};
    for (int p = 0; p < kCm32pParts; ++p) {
        for (int k = 0; k < s.part_voice_count[size_t(p)]; ++k) {
            const int v = s.part_voices[size_t(p)][size_t(k)];
            ++listed[size_t(v)];
            ASSERT_EQ(s.voice_part[size_t(v)], p) << v;
        }
    }
    for (int v = 0; v < kCm32pAllVoices; ++v) {
        SCOPED_TRACE(v);
        const bool busy = s.voice_state[size_t(v)] != kCm32pVoiceFree;
        ASSERT_EQ(bool(s.active_mask >> v & 1), busy);
        ASSERT_EQ(listed[size_t(v)], busy ? 1 : 0);
        ASSERT_EQ(bool(s.release_mask >> v & 1), s.release_pending[size_t(v)] != 0);
        ASSERT_EQ(bool(s.held_mask >> v & 1), s.voice_held[size_t(v)] != 0);
        const uint8_t partner = s.voice_partner[size_t(v)];
        if (partner != kCm32pNoVoice) {
            ASSERT_LT(partner, kCm32pAllVoices);
            ASSERT_EQ(s.voice_partner[partner], v);
            ASSERT_TRUE(busy);
        }
        const bool shadow = s.key_on_shadow[size_t(v >> 3)] >> (v & 7) & 1;
        ASSERT_EQ(shadow, bool(sound.generators[size_t(v >> 5)].key_on >> (v & 31) & 1));
        if (!busy) {
            ASSERT_FALSE(shadow);
        }
    }
    ASSERT_LE(std::popcount(s.active_mask), s.voice_limit);
}

TEST(Cm32pVoiceTables, StayConsistentUnderRandomPlay) {
    cm32p_kit::NoteRoms roms;
    // Tone 5 pairs its voices (two partials), tone 6 detunes a pair.
    cm32p_kit::ToneSpec pair = cm32p_kit::simple_tone(1);
    pair.structure = 1;
    roms.waves.tone(5, cm32p_kit::tone_record("PAIR", pair));
    pair.structure = 2;
    roms.waves.tone(6, cm32p_kit::tone_record("DETUNE", pair));
    for (int p = 0; p < 6; ++p) roms.program.part_record(p, 1, uint8_t(p == 5 ? 6 : p));
    Cm32pPart part;
    ASSERT_TRUE(cm32p_kit::build_for_notes(part, roms.slots()));
    cm32p_kit::PartDriver driver(part);
    std::mt19937 rng(17);
    const auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    int full = 0;
    for (int block = 0; block < 3000; ++block) {
        SCOPED_TRACE(block);
        const uint32_t op = pick(100);
        const uint8_t channel = uint8_t(pick(6));
        if (op < 45) {
            driver.send({uint8_t(0x90 | channel), uint8_t(36 + pick(24)), uint8_t(1 + pick(127))});
        } else if (op < 80) {
            driver.send({uint8_t(0x80 | channel), uint8_t(36 + pick(24)), 0});
        } else if (op < 84) {
            driver.send({uint8_t(0xC0 | channel), uint8_t(pick(7))});
        } else if (op < 89) {
            driver.send({uint8_t(0xB0 | channel), 64, uint8_t(pick(2) * 127)});
        } else if (op < 91) {
            driver.send({uint8_t(0xB0 | channel), 123, 0});
        } else if (op < 93) {
            driver.send({uint8_t(0xB0 | channel), 7, uint8_t(pick(128))});
        } else if (op < 94) {
            // Active sensing that then stops: everything is released after its timeout.
            driver.send({0xFE});
        } else if (op < 95) {
            const int limits[] = {31, 32, 40, 64};
            cm32p_set_voice_limit(*part.state, limits[pick(4)], part.controller->clock.time);
        } else if (op < 97) {
            // Assign modes 0 to 3 on a part.
            part.state->part_records[pick(6)][7] = uint8_t(pick(4));
        }
        driver.run_blocks(1);
        ASSERT_NO_FATAL_FAILURE(expect_consistent(*part.state, *part.sound));
        full += std::popcount(part.state->active_mask) == part.state->voice_limit;
        driver.clear_output();
    }
    // The play must run the voices out often, so that stealing is exercised.
    EXPECT_GT(full, 100);
    cm32p_part_destroy(part);
}

}  // namespace
