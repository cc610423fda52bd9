// The module's face: filing ROM files, creation with its messages, MIDI and render calls, the snapshot hand-over.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/mu2000_module.hpp"
#include "synth/mu2000/tests/kit/synthetic_rom_set.hpp"

namespace smu2000 {
namespace {

using testing::synthetic_rom_set;

// Exercises the module from outside, in the order a host meets it. ROM files are sorted into a
// set, a set is turned into an engine with its view and catalog, and the module then takes MIDI
// and renders 16-bit stereo. Rendering also ticks the panel and publishes its snapshot when a
// reader has asked for one, so several tests alternate reads and render calls and depend on that
// order. Synthetic ROMs stand behind every created module; the last tests cover a module with no
// engine and a randomised program.
enum class slot { none, program, font, ic49, ic50, ic53, ic54 };

// Gives the first filled slot in this order, so it identifies a file's place only in a set that
// held nothing before. The size test starts a new set for each file for that reason.
slot filled_slot(const mu2000_rom_set& set) {
    if (!set.program.empty()) return slot::program;
    if (!set.font.empty()) return slot::font;
    if (!set.ic49.empty()) return slot::ic49;
    if (!set.ic50.empty()) return slot::ic50;
    if (!set.ic53.empty()) return slot::ic53;
    if (!set.ic54.empty()) return slot::ic54;
    return slot::none;
}

TEST(Mu2000RomSet, FilesEachFileBySizeAndWaveName) {
    struct file_case {
        size_t size;
        const char* name;
        slot expected;
    };
    // Size picks the kind first: 4096 bytes is the font and 0x400000 the program, whatever the
    // name. Only files of 0x800000 bytes are told apart by name, with case mattering, and a name
    // holding two marks goes to ic49 before ic53. One byte more or less makes a file of no kind.
    const file_case cases[] = {
        {4096, "anything.bin", slot::font},
        {0x400000, "whatever", slot::program},
        {0x800000, "mu2000_ic49.bin", slot::ic49},
        {0x800000, "ic50", slot::ic50},
        {0x800000, "wave-ic53-b.rom", slot::ic53},
        {0x800000, "ic54.bin", slot::ic54},
        {0x800000, "IC49.BIN", slot::none},
        {0x800000, "wave.bin", slot::none},
        {0x800000, "ic49_ic53.bin", slot::ic49},
        {4095, "font", slot::none},
        {0x400001, "mu2000_flash.bin", slot::none},
        {0x7FFFFF, "ic49", slot::none},
        {0, "ic49", slot::none},
    };
    for (const file_case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.size));
        mu2000_rom_set set;
        std::vector<uint8_t> bytes(c.size, 1);
        const bool taken = mu2000_add_rom_file(set, c.name, std::move(bytes));
        EXPECT_EQ(taken, c.expected != slot::none);
        EXPECT_EQ(filled_slot(set), c.expected);
        // A file that was taken has been moved out of the caller's vector, while a refused one
        // must still be there. The empty file is empty either way, hence the second condition.
        EXPECT_EQ(bytes.empty(), taken || c.size == 0);
    }
}

TEST(Mu2000RomSet, TheFirstFileOfAKindWinsAndAWaveFallsThroughToAnotherNamedSlot) {
    mu2000_rom_set set;
    EXPECT_TRUE(mu2000_add_rom_file(set, "ic49", std::vector<uint8_t>(0x800000, 1)));
    // Refused because ic49 is filled and the name mentions no other slot. The next file, also
    // marked ic49, is accepted because its name offers ic53 too.
    EXPECT_FALSE(mu2000_add_rom_file(set, "ic49 again", std::vector<uint8_t>(0x800000, 2)));
    EXPECT_TRUE(mu2000_add_rom_file(set, "ic49+ic53", std::vector<uint8_t>(0x800000, 3)));
    // Each file is filled with a different byte, so the first byte tells which of them a slot
    // kept.
    EXPECT_EQ(set.ic49[0], 1);
    ASSERT_FALSE(set.ic53.empty());
    EXPECT_EQ(set.ic53[0], 3);
    EXPECT_TRUE(set.ic50.empty());
    EXPECT_TRUE(mu2000_add_rom_file(set, "flash", std::vector<uint8_t>(0x400000, 4)));
    EXPECT_FALSE(mu2000_add_rom_file(set, "flash2", std::vector<uint8_t>(0x400000, 5)));
    EXPECT_TRUE(mu2000_add_rom_file(set, "font", std::vector<uint8_t>(4096, 6)));
    EXPECT_FALSE(mu2000_add_rom_file(set, "font2", std::vector<uint8_t>(4096, 7)));
    EXPECT_EQ(set.program[0], 4);
    EXPECT_EQ(set.font[0], 6);
}

// A set missing what the case names; the recognition marks are broken when the case asks.
struct create_case {
    const char* label;
    // Which ROMs go into the set; recognisable chooses between the ordinary synthetic program and
    // the altered one.
    bool program, ic49, ic50, ic53, ic54, font, recognisable;
    const char* message;
};

TEST(Mu2000Create, ReportsTheFirstMissingOrRejectedRomInTheStatedOrder) {
    // Cases with two faults fix the order of the checks: program present, waves present, font
    // present, program recognised. The foreign program without a font, for instance, must report
    // the font.
    const create_case cases[] = {
        {"nothing", false, false, false, false, false, false, true, "no mu2000 program rom (mu2000_flash.bin)"},
        {"no program, no ic50", false, true, false, true, true, true, true, "no mu2000 program rom (mu2000_flash.bin)"},
        {"no ic54", true, true, true, true, false, true, true, "mu2000 wave roms missing (ic49, ic50, ic53, ic54)"},
        {"no ic49, no font", true, false, true, true, true, false, true,
         "mu2000 wave roms missing (ic49, ic50, ic53, ic54)"},
        {"no font, foreign program", true, true, true, true, true, false, false,
         "no mu2000 lcd font rom (hd44780u_b04.bin)"},
        {"foreign program", true, true, true, true, true, true, false, "mu2000 program rom not recognised"},
    };
    synthetic_rom_set roms;
    synthetic_rom_set foreign;
    // Changing this one entry of the chorus list is enough for create to refuse the program as not
    // recognised.
    foreign.set_effect_type(testing::effect_list::chorus, 0, "Other", 0, 0);
    for (const create_case& c : cases) {
        SCOPED_TRACE(c.label);
        mu2000_rom_set set;
        if (c.program) set.program = c.recognisable ? roms.program_bytes() : foreign.program_bytes();
        if (c.font) set.font = roms.font();
        if (c.ic49) set.ic49 = roms.wave(0);
        if (c.ic50) set.ic50 = roms.wave(1);
        if (c.ic53) set.ic53 = roms.wave(2);
        if (c.ic54) set.ic54 = roms.wave(3);
        // Declared before the module so that it outlives it. A successful create fills the slot; a
        // failed one must leave it empty.
        catalog_slot catalog;
        module_state module(catalog);
        const char* error = nullptr;
        EXPECT_FALSE(module.create(set, &error));
        EXPECT_STREQ(error, c.message);
        EXPECT_FALSE(module.ready());
        EXPECT_EQ(catalog.get(), nullptr);
    }
}

TEST(Mu2000Create, BuildsTheModuleAndASecondCreateLeavesTheSetAlone) {
    synthetic_rom_set roms;
    catalog_slot catalog;
    module_state module(catalog);
    mu2000_rom_set set = roms.rom_set();
    const char* error = nullptr;
    ASSERT_TRUE(module.create(set, &error));
    EXPECT_EQ(error, nullptr);
    EXPECT_TRUE(module.ready());
    // Create moves the ROMs out of the set instead of copying them, and the font ends up with the
    // module.
    EXPECT_TRUE(set.program.empty() && set.ic49.empty() && set.ic50.empty() && set.ic53.empty() && set.ic54.empty());
    EXPECT_TRUE(set.font.empty());
    EXPECT_EQ(module.lcd_font(), roms.font());
    ASSERT_NE(module.view(), nullptr);
    EXPECT_EQ(module.view()->program_rom(), module.engine()->program_rom);
    EXPECT_NE(catalog.get(), nullptr);

    // On a module that is ready, create reports success at once: the message pointer is not
    // written and the second set keeps its bytes.
    mu2000_rom_set second = roms.rom_set();
    const char* untouched = "untouched";
    EXPECT_TRUE(module.create(second, &untouched));
    EXPECT_STREQ(untouched, "untouched");
    EXPECT_EQ(second.program.size(), 0x400000u);
    EXPECT_EQ(second.font.size(), 4096u);
    EXPECT_EQ(second.ic54.size(), 0x800000u);
}

TEST(Mu2000Create, AWaveRomOfTheWrongSizeDoesNotFitAndLeavesNoEngine) {
    synthetic_rom_set roms;
    // One byte below and one above the size of a wave ROM. The slot is filled, so the check for
    // missing waves passes and the failure comes later, with a message of its own.
    for (size_t size : {size_t{0x7FFFFF}, size_t{0x800001}}) {
        SCOPED_TRACE(size);
        catalog_slot catalog;
        module_state module(catalog);
        mu2000_rom_set set = roms.rom_set();
        set.ic53.resize(size);
        const char* error = nullptr;
        EXPECT_FALSE(module.create(set, &error));
        EXPECT_STREQ(error, "mu2000 roms do not fit");
        EXPECT_FALSE(module.ready());
        EXPECT_EQ(module.view(), nullptr);
        // By this point the program has already been taken out of the set, although creation
        // failed; the wave that did not fit is still the caller's.
        EXPECT_TRUE(set.program.empty());
        EXPECT_EQ(set.ic53.size(), size) << "the host frees what is left";
        EXPECT_TRUE(module.lcd_font().empty());
    }
}

TEST(Mu2000Create, AnUnknownProgramVersionIsReportedOnceAKnownOneNever) {
    synthetic_rom_set roms;
    {
        catalog_slot catalog;
        module_state module(catalog);
        mu2000_rom_set set = roms.rom_set();
        ASSERT_TRUE(module.create(set, nullptr));
        EXPECT_FALSE(module.view()->rom_variant());
        // An unknown version does not fail creation. It leaves a notice, and taking the notice
        // clears it, so the second call gives null.
        EXPECT_STREQ(module.take_notice(), "mu2000 program rom version not known: no melodic voices");
        EXPECT_EQ(module.take_notice(), nullptr);
    }
    catalog_slot catalog;
    // The same program, but with version values that match it passed to the module, so a variant
    // is found and no notice is left.
    module_state module(catalog, roms.known_version_values());
    mu2000_rom_set set = roms.rom_set();
    ASSERT_TRUE(module.create(set, nullptr));
    EXPECT_TRUE(module.view()->rom_variant());
    EXPECT_EQ(module.take_notice(), nullptr);
}

class Mu2000Render : public ::testing::Test {
protected:
    void SetUp() override {
        mu2000_rom_set set = roms_.rom_set();
        ASSERT_TRUE(module_.create(set, nullptr));
    }

    // Engine blocks rendered by one call, read from the frames handed to the panel's blink clock.
    uint64_t blocks_of_call(int32_t frames) {
        const int32_t before = module_.panel()->blink_clock;
        // At least one stereo frame, so that even a call for no frames is given a real buffer.
        std::vector<int16_t> out(size_t(std::max(frames, 1)) * 2);
        module_.render(out.data(), frames);
        // The blink clock runs modulo 17640, so adding a period before the remainder undoes a
        // rollover: from 17600 to 24 is 64 frames, one block. This holds only for calls that
        // advance the clock by less than a full period.
        return uint64_t((module_.panel()->blink_clock - before + 17640) % 17640) / 64;
    }

    synthetic_rom_set roms_;
    // The module is built on this slot, so the slot has to stay declared above it.
    catalog_slot catalog_;
    module_state module_{catalog_};
};

TEST_F(Mu2000Render, NinetySixFrameCallsPullEightyEightOrEightyNineEngineFrames) {
    // The five calls pull 441 engine frames for 480 output frames. The engine renders whole blocks
    // of 64, so the running totals 88, 176, 264, 352 and 441 need 2, 3, 5, 6 and 7 blocks; the
    // differences are the second row.
    const uint32_t pulled[] = {88, 88, 88, 88, 89};
    const uint64_t blocks[] = {2, 1, 2, 1, 1};
    for (size_t call = 0; call < 5; ++call) {
        SCOPED_TRACE(call);
        EXPECT_EQ(blocks_of_call(96), blocks[call]);
        EXPECT_EQ(module_.engine_frames_pulled_in_last_call(), pulled[call]);
    }
    // The engine's clock counts rendered frames, 448 here, and not the 441 pulled; seven wait for
    // the next call.
    EXPECT_EQ(module_.engine()->now, 7u * 64u);
}

TEST_F(Mu2000Render, TheFirstOutputFrameAlreadyNeedsAnEngineBlock) {
    EXPECT_EQ(blocks_of_call(1), 1u);
    EXPECT_EQ(module_.engine_frames_pulled_in_last_call(), 1u);
}

TEST_F(Mu2000Render, AnEmptyCallStillTicksThePanelAndServesASnapshotRequest) {
    panel_snapshot snapshot;
    // A read that finds nothing still raises the request, and the empty render below answers it
    // after draining the event.
    EXPECT_FALSE(module_.read_snapshot(snapshot)) << "nothing published yet, but a request is raised";
    module_.engine()->panel_events.post(panel_event_kind::checksum_error, 0x0A);
    EXPECT_EQ(blocks_of_call(0), 0u);
    EXPECT_EQ(module_.panel()->message_kind, 3) << "the tick drained the engine's event";
    ASSERT_TRUE(module_.read_snapshot(snapshot));
    EXPECT_EQ(snapshot.message_kind, 3);
    EXPECT_EQ(snapshot.message_value, 0x0A);
}

TEST_F(Mu2000Render, TheReaderTakesTheNewestSnapshotAndKeepsItUntilANewerOne) {
    panel_snapshot snapshot;
    // Called only to raise the first request; there is no snapshot to return yet.
    module_.read_snapshot(snapshot);
    module_.panel()->job_value = 1;
    blocks_of_call(96);
    ASSERT_TRUE(module_.read_snapshot(snapshot));
    EXPECT_EQ(snapshot.job_value, 1);
    module_.panel()->job_value = 2;
    blocks_of_call(96);  // serves the request raised by the read above
    module_.panel()->job_value = 3;
    blocks_of_call(96);  // no request: nothing new is written
    ASSERT_TRUE(module_.read_snapshot(snapshot));
    EXPECT_EQ(snapshot.job_value, 2);
    // The read above raised another request, but no render has run since to serve it.
    ASSERT_TRUE(module_.read_snapshot(snapshot));
    EXPECT_EQ(snapshot.job_value, 2) << "no newer snapshot: the last one again";
}

TEST_F(Mu2000Render, StaysSilentBeforeTheEffectSectionIsFirstApplied) {
    const uint8_t note[] = {0x90, 0x3C, 0x64};
    module_.midi_in(note, 3);
    // Filled with a non-zero value so that samples left unwritten would show.
    std::vector<int16_t> out(96 * 2, 7);
    for (int32_t call = 0; call < 20; ++call) {
        module_.render(out.data(), 96);
        for (int16_t s : out) ASSERT_EQ(s, 0);
    }
}

TEST(Mu2000RenderWithoutEngine, WritesZerosAndDropsMidi) {
    catalog_slot catalog;
    module_state module(catalog);
    std::vector<int16_t> out(96 * 2, 5);
    const uint8_t note[] = {0x90, 0x3C, 0x64};
    module.midi_in(note, 3);
    module.render(out.data(), 96);
    for (int16_t s : out) EXPECT_EQ(s, 0);
    EXPECT_FALSE(module.ready());
}

TEST(Mu2000BadInput, ARandomProgramRomWithTheMarksBuildsLoadsAndPlaysRandomMidi) {
    for (uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        synthetic_rom_set roms;
        roms.randomise_program(seed);
        catalog_slot catalog;
        module_state module(catalog);
        mu2000_rom_set set = roms.rom_set();
        ASSERT_TRUE(module.create(set, nullptr));
        std::mt19937 random(seed);
        std::vector<uint8_t> bytes(4000);
        std::vector<int16_t> out(96 * 2);
        for (int32_t call = 0; call < 50; ++call) {
            for (uint8_t& b : bytes) b = uint8_t(random());
            // The length varies from 0 to 3999 bytes, so messages are cut off at arbitrary points
            // between calls. The generator is seeded, which makes every run repeat the same input.
            module.midi_in(bytes.data(), uint32_t(random() % bytes.size()));
            module.render(out.data(), 96);
        }
        EXPECT_GT(module.engine()->now, 0u);
    }
}

}  // namespace
}  // namespace smu2000
