/*
 * Checks the life of a part: building it from ROM images, rebuilding it with or without a card,
 * resetting and destroying it, and the path of register writes into its sound. A build takes a
 * program ROM in slot 3, three wave ROMs in slots 4 to 6 and an optional card, and the tests look
 * at the ROM set, state, sound, controller and MIDI ring it leaves behind. A part that was built
 * must be handed to cm32p_part_destroy, which the Cm32pPartReset fixture does in TearDown. The
 * last tests call cm32p_sound_write directly, without the controller.
 */
#include "synth/cm64/cm32p/cm32p_part.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "synth/cm64/cm32p/roms/cm32p_wave_rom.hpp"
#include "synth/cm64/cm32p/tests/kit/cm32p_rom_builder.hpp"

namespace {

using cm32p_kit::ProgramRomBuilder;
using cm32p_kit::WaveRomBuilder;

// Built on first use and shared by the tests, so a test that alters a slot works on a copy.
const Cm32pSlotImages& default_slots() {
    static const Cm32pSlotImages slots =
        cm32p_kit::slot_images(ProgramRomBuilder().build(), WaveRomBuilder().scrambled());
    return slots;
}

// The range is half open: the byte at `to` is not looked at. Erased bytes read 0xFF.
bool all_erased(const std::vector<uint8_t>& waves, size_t from, size_t to) {
    return std::all_of(waves.begin() + ptrdiff_t(from), waves.begin() + ptrdiff_t(to),
                       [](uint8_t b) { return b == 0xFF; });
}

// Only the sizes matter to a build: random bytes are accepted, 0x10000 for the program and 0x80000
// for each wave ROM.
TEST(Cm32pRomSet, AnyContentOfTheRightSizesBuildsAPart) {
    Cm32pSlotImages slots;
    slots[kCm32pSlotProgram] = cm32p_kit::random_bytes(0x10000, 1);
    for (int k = 0; k < 3; ++k)
        slots[size_t(kCm32pSlotWaves[size_t(k)])] = cm32p_kit::random_bytes(0x80000, 2 + uint32_t(k));
    Cm32pPart part;
    ASSERT_TRUE(cm32p_part_build(part, slots, {}));
    EXPECT_EQ(part.rom_set->program, slots[kCm32pSlotProgram]);
    ASSERT_EQ(part.rom_set->waves.size(), 0x400000u);
    EXPECT_EQ(part.rom_set->card_present, 0);
    // Each wave ROM fills 0x80000 bytes from its offset in natural order. The gaps between them,
    // the card's range at 0x080000 included, must read erased.
    const size_t offsets[] = {0x000000, 0x100000, 0x200000};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const std::vector<uint8_t> natural =
            cm32p_descramble_wave_rom(slots[size_t(kCm32pSlotWaves[size_t(k)])], kCm32pWaveAddressLines);
        EXPECT_TRUE(std::equal(natural.begin(), natural.end(), part.rom_set->waves.begin() + ptrdiff_t(offsets[k])));
    }
    EXPECT_TRUE(all_erased(part.rom_set->waves, 0x080000, 0x100000));
    EXPECT_TRUE(all_erased(part.rom_set->waves, 0x180000, 0x200000));
    EXPECT_TRUE(all_erased(part.rom_set->waves, 0x280000, 0x400000));
    cm32p_part_destroy(part);
}

TEST(Cm32pRomSet, WrongSizesFailAndLeaveThePartAsItWas) {
    Cm32pPart part;
    ASSERT_TRUE(cm32p_part_build(part, default_slots(), {}));
    // The addresses are kept to show that a failed build has not swapped the objects for others,
    // not even for equal ones.
    const Cm32pRomSet* rom_set = part.rom_set.get();
    const Cm32pSound* sound = part.sound.get();
    struct Case {
        int slot;
        size_t size;
    };
    // One byte too many, one too few, half the size and nothing at all: the size must match
    // exactly in each slot.
    constexpr Case cases[] = {{3, 0x10001}, {3, 0xFFFF}, {3, 0}, {4, 0x80001}, {5, 0x40000}, {6, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        Cm32pSlotImages slots = default_slots();
        slots[size_t(c.slot)].resize(c.size, 0);
        EXPECT_FALSE(cm32p_part_build(part, slots, {}));
        EXPECT_EQ(part.rom_set.get(), rom_set);
        EXPECT_EQ(part.sound.get(), sound);
    }
    cm32p_part_destroy(part);
}

TEST(Cm32pRomSet, AKnownCardLiesInItsRangeRepeatedAndInNaturalOrder) {
    const std::vector<uint8_t> card = cm32p_kit::card_image(0x20000, 8);
    const std::vector<uint8_t> dump = cm32p_kit::scramble_wave_rom(card);
    // The card handed to the build is the first 0x20000 bytes of the scrambled image; four copies
    // of it fill the 0x80000 bytes of the card range.
    const std::vector<uint8_t> quarter(dump.begin(), dump.begin() + 0x20000);
    // Makes this image a known card. The random image further down has the same size but is not
    // listed, so it is left out.
    cm32p_kit::ScopedCardDigests seam({quarter});
    Cm32pPart part;
    ASSERT_TRUE(cm32p_part_build(part, default_slots(), quarter));
    EXPECT_EQ(part.rom_set->card_present, 1);
    // The card's upper address lines are not decoded: its dump repeats four times over the card range.
    std::vector<uint8_t> repeated;
    for (int k = 0; k < 4; ++k) repeated.insert(repeated.end(), quarter.begin(), quarter.end());
    // The copies are joined before descrambling, because the address lines are reordered over the
    // whole card range and not within one copy.
    const std::vector<uint8_t> natural = cm32p_descramble_wave_rom(repeated, kCm32pWaveAddressLines);
    EXPECT_TRUE(std::equal(natural.begin(), natural.end(), part.rom_set->waves.begin() + 0x80000));
    // An unknown card is left out without failing the build.
    ASSERT_TRUE(cm32p_part_build(part, default_slots(), cm32p_kit::random_bytes(0x20000, 9)));
    EXPECT_EQ(part.rom_set->card_present, 0);
    EXPECT_TRUE(all_erased(part.rom_set->waves, 0x080000, 0x100000));
    cm32p_part_destroy(part);
}

TEST(Cm32pPartBuild, ARebuildKeepsTheMidiRingAndItsUnreadMessagesAndReplacesTheRest) {
    Cm32pPart part;
    ASSERT_TRUE(cm32p_part_build(part, default_slots(), {}));
    const uint8_t note[] = {0x90, 0x3C, 0x40};
    ASSERT_TRUE(cm32p_midi_ring_append(*part.midi_ring, 5000, note));
    ASSERT_TRUE(cm32p_midi_ring_append(*part.midi_ring, 5000, note));
    // The ring must stay the same object through the rebuild, while the ROM set must become a new
    // one.
    const Cm32pMidiRing* ring = part.midi_ring.get();
    const Cm32pRomSet* rom_set = part.rom_set.get();
    // Marks on the old objects: the new ones must start fresh.
    part.sound->sample_clock = 1234 * 32;
    part.state->system_changed = 7;
    part.controller->steps = 99;
    part.clock = 4096;

    ASSERT_TRUE(cm32p_part_build(part, default_slots(), {}));
    EXPECT_EQ(part.midi_ring.get(), ring);
    EXPECT_EQ(part.midi_ring->message_count, 2u);
    EXPECT_EQ(part.midi_ring->byte_count, 6u);
    EXPECT_EQ(part.midi_ring->bytes[part.midi_ring->byte_start], 0x90);
    // Kept messages are due at once on the new part clock.
    EXPECT_EQ(part.midi_ring->messages[part.midi_ring->message_start].time, 0u);
    EXPECT_NE(part.rom_set.get(), rom_set);
    EXPECT_EQ(part.sound->sample_clock, 0u);
    EXPECT_EQ(part.state->system_changed, 0);
    EXPECT_EQ(part.controller->steps, 0u);
    // The controller reaches the other objects through plain pointers, and its clock points back
    // to it. After a rebuild they must all lead to the new objects and to the kept ring, or the
    // controller would work on freed memory.
    EXPECT_EQ(part.controller->state, part.state.get());
    EXPECT_EQ(part.controller->sound, part.sound.get());
    EXPECT_EQ(part.controller->midi_ring, part.midi_ring.get());
    EXPECT_EQ(part.controller->clock.owner, part.controller.get());
    EXPECT_EQ(part.clock, 0u);

    // A reset of the part itself empties the ring.
    cm32p_reset(part);
    EXPECT_EQ(part.midi_ring->message_count, 0u);
    cm32p_part_destroy(part);
}

// Under the leak checker: every object of every build, card change and destroy is freed, both DSP chains too.
TEST(Cm32pPartBuild, BuildsCardChangesAndDestroysFreeEverything) {
    const std::vector<uint8_t> card = cm32p_kit::random_bytes(0x40000, 4);
    // Without this the random card would be unknown and dropped, and the card build below would
    // report no card.
    cm32p_kit::ScopedCardDigests seam({card});
    const Cm32pSlotImages slots = default_slots();
    for (int round = 0; round < 3; ++round) {
        Cm32pPart part;
        // The three builds of a round run over the same part, so the second and third also have to
        // free what the one before made: no card, card put in, card taken out.
        ASSERT_TRUE(cm32p_part_build(part, slots, {}));
        ASSERT_TRUE(cm32p_part_build(part, slots, card));
        EXPECT_EQ(part.rom_set->card_present, 1);
        ASSERT_TRUE(cm32p_part_build(part, slots, {}));
        cm32p_part_destroy(part);
        EXPECT_EQ(part.sound, nullptr);
        EXPECT_EQ(part.midi_ring, nullptr);
    }
}

// Fixture for the state a build leaves behind. It builds nothing by itself: a test first adjusts
// waves_ and its program ROM, then calls build(). TearDown also runs for the test that never
// builds, so cm32p_part_destroy is given an empty part there.
class Cm32pPartReset : public ::testing::Test {
protected:
    void build(const ProgramRomBuilder& program) {
        ASSERT_TRUE(cm32p_part_build(part_, cm32p_kit::slot_images(program.build(), waves_.scrambled()), {}));
    }
    void TearDown() override { cm32p_part_destroy(part_); }
    Cm32pPart part_;
    WaveRomBuilder waves_;
};

TEST_F(Cm32pPartReset, BothUnitsHoldTheProgramWithTheOutputStepsAndStartAddressSet) {
    // A program of random 24-bit words: only their low 18 bits reach the units.
    std::mt19937 rng(3);
    std::array<uint32_t, 256> words{};
    for (uint32_t& w : words) w = rng() & 0xFFFFFF;
    build(ProgramRomBuilder().dsp_program(words));
    EXPECT_EQ(part_.sound->output_gain, 1.0f);
    EXPECT_EQ(part_.sound->output_level, 0);
    for (int u = 0; u < 2; ++u) {
        SCOPED_TRACE(u);
        const PdspUnit& unit = part_.sound->dsp[size_t(u)];
        for (int s = 0; s < 256; ++s) {
            // These steps are changed after the program is loaded and are checked one by one
            // below.
            if (s == 28 || s == 92 || (s >= 68 && s <= 71)) continue;
            ASSERT_EQ(unit.step_words[size_t(s)], words[size_t(s)] & 0x3FFFF) << s;
        }
        EXPECT_EQ(unit.step_words[28], 0xC408u);
        EXPECT_EQ(unit.step_words[92], 0x408u);
        // Four steps share one address word, so steps 68 to 71 belong to word 17.
        EXPECT_EQ(unit.address_words[68 / 4], 5);
        // The address sits in the top four bits of the four steps, above the 14 bits kept from the
        // program. The value 5 fits into step 71 alone (5 << 14 = 0x14000), so the top bits of
        // steps 68 to 70 are 0.
        for (int s = 68; s < 71; ++s) EXPECT_EQ(unit.step_words[size_t(s)], words[size_t(s)] & 0x3FFF);
        EXPECT_EQ(unit.step_words[71], (words[71] & 0x3FFF) | 5u << 14);
        EXPECT_EQ(unit.mode, 0x4C);
        // The control side keeps its own copy of the step words, which must agree with what the
        // unit holds.
        EXPECT_EQ(part_.state->dsp_control[size_t(u)].shadow[28], 0xC408u);
        EXPECT_EQ(part_.state->dsp_control[size_t(u)].out_level, 256);
        EXPECT_EQ(part_.state->dsp_control[size_t(u)].seq_state, 1);
    }
    EXPECT_EQ(part_.state->write_overflow, 0);
    EXPECT_EQ(part_.controller->next_tick, 19997u);
    // The writes of the reset reached the units without any sound being rendered.
    EXPECT_EQ(part_.sound->sample_clock, 0u);
}

TEST_F(Cm32pPartReset, TonesAreSelectedFromThePartRecords) {
    waves_.blank_tone(9);
    build(ProgramRomBuilder()
              .part_record(0, 1, 7)
              .part_record(1, 1, 84)
              .part_record(2, 1, 255)
              .part_record(3, 1, 83)
              .part_record(4, 1, 9));
    Cm32pPartState& s = *part_.state;
    // Byte 1 of a part record is the tone number. 7 and 83 are taken as they are, while 84 and 255
    // both end up as tone 85.
    EXPECT_EQ(s.part_tone[0], (std::array<uint8_t, 2>{0, 7}));
    EXPECT_EQ(s.part_tone[1], (std::array<uint8_t, 2>{0, 85}));
    EXPECT_EQ(s.part_tone[2], (std::array<uint8_t, 2>{0, 85}));
    EXPECT_EQ(s.part_tone[3], (std::array<uint8_t, 2>{0, 83}));
    // The tone number goes into the high byte: 7 << 8 = 0x700.
    EXPECT_EQ(s.patch_code[0], 7 << 8);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(s.part_silent[size_t(p)], 0) << p;
    EXPECT_EQ(s.part_silent[4], 1);  // its name is all blanks

    // A card tone without a card silences the part and keeps the tone it had.
    s.part_records[0][0] = 1;
    s.part_records[0][1] = 2;
    // A record written straight into the state has no effect on the part's tone until the tone is
    // selected again.
    cm32p_select_tone(s, 0);
    EXPECT_EQ(s.part_silent[0], 1);
    EXPECT_EQ(s.part_tone[0], (std::array<uint8_t, 2>{0, 7}));
}

TEST_F(Cm32pPartReset, ProgramRomReadsPastTheImageAreErased) {
    const Cm32pRomDefaults defaults = cm32p_read_rom_defaults(std::vector<uint8_t>(0x4810, 0x11));
    EXPECT_EQ(defaults.system_area[13], 0x11);  // 0x4802 + 13 = 0x480F
    // 0x4802 + 14 = 0x4810 is the first address past the image, so it reads as erased; the part
    // records lie beyond the end too.
    EXPECT_EQ(defaults.system_area[14], 0xFF);
    EXPECT_EQ(defaults.part_records[0][0], 0xFF);
    // With no wave space every tone byte reads erased.
    Cm32pRomSet empty;
    EXPECT_EQ(cm32p_tone_byte(empty, 0, 3, 0), 0xFF);
}

// Keeps the time, kind and index of each register write in order of arrival, without its value,
// and ignores the ends of voices.
class RecordingObserver : public Cm32pSoundObserver {
public:
    void register_written(uint64_t time, uint32_t, const Cm32pRegisterWrite& w) override {
        writes.push_back({time, w.kind, w.index});
    }
    void voices_ended(uint64_t, uint32_t, uint32_t) override {}
    struct Seen {
        uint64_t time;
        uint8_t kind, index;
    };
    std::vector<Seen> writes;
};

TEST_F(Cm32pPartReset, OnlyTheFirstUnitsWritesReachTheObserver) {
    build(ProgramRomBuilder());
    RecordingObserver observer;
    part_.sound->observer = &observer;
    // The last argument picks the unit. This write goes to unit 1: it takes effect there, as the
    // register shows, but the observer hears nothing of it.
    cm32p_sound_write(*part_.sound, 0, 1, {kCm32pWriteRegister, 3, 0x123456}, 1);
    EXPECT_TRUE(observer.writes.empty());
    EXPECT_EQ(part_.sound->dsp[1].registers[3], 0x123456);
    cm32p_sound_write(*part_.sound, 0, 1, {kCm32pWriteRegister, 35, 0x800001}, 0);
    ASSERT_EQ(observer.writes.size(), 1u);
    EXPECT_EQ(observer.writes[0].index, 35);
    EXPECT_EQ(part_.sound->dsp[0].registers[3], -0x7FFFFF);  // index 35 is register 3, sign-extended from 24 bits
    // The observer is local to the test and is gone before TearDown destroys the part, so the
    // sound must not keep its address.
    part_.sound->observer = nullptr;
}

TEST_F(Cm32pPartReset, WritesCatchTheSoundUpToTheBlockOfTheirTime) {
    build(ProgramRomBuilder());
    struct Case {
        uint64_t time;
        uint64_t clock_after;
    };
    // ((t / 125) + 31) rounded down to a multiple of 32, worked by hand.
    constexpr Case cases[] = {{0, 0},
                              {124, 0},
                              {125, 32},
                              {125 * 32, 32},
                              {125 * 96, 96},
                              {125 * 97, 128},
                              {125 * 100 + 1, 128},
                              {125 * 1000, 1024}};
    // The cases share one sound whose clock only moves forward, so their times must rise. At 125
    // time units per sample, time 125 * 97 gives 97 + 31 = 128, a full block boundary, while 125 *
    // 96 gives 127, rounded down to 96.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        cm32p_sound_write(*part_.sound, c.time, 0, {kCm32pWriteFlags, 0, 0}, 0);
        EXPECT_EQ(part_.sound->sample_clock, c.clock_after);
    }
    // A write whose time is already rendered applies at once and records how late it came.
    EXPECT_EQ(part_.sound->max_lag, 0u);
    cm32p_sound_write(*part_.sound, 125 * 300, 0, {kCm32pWriteOutputLevel, 0, 40}, 0);
    EXPECT_EQ(part_.sound->output_level, 40);
    EXPECT_EQ(part_.sound->sample_clock, 1024u);
    // Time 125 * 300 asks for (300 + 31) rounded down to 320, but 1024 samples are already
    // rendered, so the write is 704 samples late.
    EXPECT_EQ(part_.sound->max_lag, 1024u - 320u);
}

}  // namespace
