// Performance recall, copy, store, undo, name and initialise: which record ends up in use and in the user bank,
// the undo copy a recall keeps, the part mutes and the recall count, and the done page each panel operation shows.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/panel/performance_store.hpp"
#include "synth/mu2000/tests/kit/panel_rig.hpp"

namespace smu2000 {
namespace {

// Program ROM address of preset 0; the presets follow one another every 244 bytes.
constexpr uint32_t preset_bank = 2786528;
// Program ROM address of the record that initialise loads into the buffer.
constexpr uint32_t template_at = 2760868;

// The value is added to 'A' in marked(), so presets are named B, user records C and the template
// D.
enum source : uint8_t { preset = 1, user = 2, initialise_template = 3 };

// A record that says where it came from: its first name bytes, and the part on flags (part k on unless bit k of
// off_parts).
performance_record marked(source from, int32_t number, uint8_t off_parts = 0) {
    performance_record r{};
    r[performance_byte::name] = uint8_t('A' + from);
    // Starts at the space character, so the numbers 0 to 99 give 32 to 131, which are all
    // different and fit in a byte.
    r[performance_byte::name + 1] = uint8_t(32 + number);
    for (int32_t k = 0; k < performance_part_count; ++k) {
        // Bit 0x40 is the part on flag. With off_parts 0b0110, parts 1 and 2 get 0x00 and parts 0
        // and 3 get 0x40.
        r[size_t(k) * performance_part_size + performance_part_byte::detune_mono_on] =
            (off_parts >> k & 1) ? 0x00 : 0x40;
        r[size_t(k) * performance_part_size + performance_part_byte::volume] = 100;
    }
    return r;
}

// The ROM is filled with marked records first and the rig is built on it afterwards, so a test can
// tell from the buffer alone which bank, number or template it came from.
class PerformanceStore : public ::testing::Test {
protected:
    PerformanceStore() {
        for (int32_t n = 0; n < 100; ++n) {
            // Presets switch parts off according to the low four bits of their number: preset 5 is
            // 0b0101, so parts 0 and 2 are off. User records have all parts on.
            put(preset_bank + 244 * uint32_t(n), marked(preset, n, uint8_t(n % 16)));
            roms_.set_user_performance(n, marked(user, n));
        }
        put(template_at, marked(initialise_template, 0, 0b0110));
        rig_ = std::make_unique<testing::panel_rig>(roms_);
    }
    void put(uint32_t at, const performance_record& r) {
        for (size_t i = 0; i < r.size(); ++i) roms_.program().put_u8(at + uint32_t(i), r[i]);
    }
    native_engine& engine() { return rig_->engine(); }
    native_panel& panel() { return rig_->panel(); }

    testing::synthetic_rom_set roms_;
    // Held by pointer so that the constructor can write the ROM before the rig exists.
    std::unique_ptr<testing::panel_rig> rig_;
};

TEST_F(PerformanceStore, ARecallReadsItsBankAndHoldsTheNumberToTheRange) {
    struct recall_case {
        int32_t bank, number;
        int32_t expected_number;
        performance_record expected;
    };
    // Numbers outside 0 to 99 are held to the nearer end, so 120 recalls preset 99, whose mask is
    // 99 % 16 = 3. The bank is kept as given, even when it is 2.
    const recall_case cases[] = {
        {0, 120, 99, marked(preset, 99, 99 % 16)},
        {0, -5, 0, marked(preset, 0, 0)},
        {0, 42, 42, marked(preset, 42, 42 % 16)},
        {1, 3, 3, marked(user, 3)},
        {2, 4, 4, marked(user, 4)},  // any other bank reads the ROM's initial user bank
    };
    for (const recall_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "bank " << c.bank << " number " << c.number);
        engine().recall_performance(c.bank, c.number);
        EXPECT_EQ(engine().performance_bank, c.bank);
        EXPECT_EQ(engine().performance_number, c.expected_number);
        EXPECT_EQ(engine().current_performance, c.expected);
        EXPECT_EQ(engine().performance_edited, 0);
    }
}

TEST_F(PerformanceStore, OnlyAnEditedPerformanceBecomesTheUndoCopy) {
    engine().recall_performance(1, 3);
    engine().recall_performance(1, 3);
    EXPECT_EQ(engine().undo_available, 0) << "two recalls without an edit";

    panel().name_cursor = 0;
    // Changing a name character is enough to mark the performance as edited.
    panel().step_name_character(engine(), 1);
    EXPECT_EQ(engine().performance_edited, 1);
    const performance_record edited = engine().current_performance;
    // Recalling over an edited buffer saves the record together with its bank and number, since
    // undo has to bring back all three.
    engine().recall_performance(0, 9);
    ASSERT_EQ(engine().undo_available, 1);
    EXPECT_EQ(engine().performance_undo, edited);
    EXPECT_EQ(engine().performance_undo_bank, 1);
    EXPECT_EQ(engine().performance_undo_number, 3);

    engine().recall_performance(0, 10);
    engine().recall_performance(1, 50);
    EXPECT_EQ(engine().performance_undo, edited) << "later recalls of unedited performances keep it";

    panel().undo_performance(engine());
    EXPECT_EQ(engine().current_performance, edited);
    EXPECT_EQ(engine().performance_bank, 1);
    EXPECT_EQ(engine().performance_number, 3);
    // The undone performance is again an edited one, so a further recall would save it once more.
    EXPECT_EQ(engine().performance_edited, 1);
    EXPECT_EQ(engine().undo_available, 1);
    EXPECT_EQ(panel().mode, 5);
    // The done pages share mode 5 and differ in confirm_kind: 9 for undo, 8 for store and 7 for
    // copy.
    EXPECT_EQ(panel().confirm_kind, 9);
}

TEST_F(PerformanceStore, AStoredPerformanceIsFoundByALaterRecallOfTheUserBank) {
    engine().recall_performance(0, 17);
    // The last of the twelve name characters, which marked() leaves at 0.
    panel().name_cursor = 11;
    panel().step_name_character(engine(), 200);
    EXPECT_EQ(engine().current_performance[performance_byte::name + 11], 125) << "characters stop at 125";
    panel().step_name_character(engine(), -300);
    EXPECT_EQ(engine().current_performance[performance_byte::name + 11], 32) << "and at 32";
    const performance_record stored = engine().current_performance;

    panel().open_store(engine());
    // The store page proposes the number in use, here 17.
    EXPECT_EQ(panel().store_dest, 17);
    // 17 + 100 is held at 99, and 19 steps down from there give the destination 80.
    panel().step_store_dest(100);
    EXPECT_EQ(panel().store_dest, 99);
    panel().step_store_dest(-19);
    panel().store_performance(engine());
    // Storing clears the edited flag and moves the engine to the user bank and the number just
    // written, so the buffer and the stored record agree.
    EXPECT_EQ(engine().performance_edited, 0);
    EXPECT_EQ(engine().performance_bank, 1);
    EXPECT_EQ(engine().performance_number, 80);
    EXPECT_EQ(panel().confirm_kind, 8);
    EXPECT_EQ(panel().message_timer, 69000);

    // Loads something else first, so that the next recall has to fetch the stored record and
    // cannot pass on what was left in the buffer.
    engine().recall_performance(0, 1);
    EXPECT_EQ(engine().undo_available, 0) << "the stored buffer was unedited when recalled over";
    engine().recall_performance(1, 80);
    EXPECT_EQ(engine().current_performance, stored);
}

TEST_F(PerformanceStore, CopyWritesTheUserBankLeavesTheBufferAndShowsTheDonePage) {
    // User record 0 is in use while preset 7 is copied, so a copy that touched the buffer would
    // show.
    engine().recall_performance(1, 0);
    const performance_record in_use = engine().current_performance;
    // The cursor picks the field that a step changes: 0 the source bank, 1 the source number, 2
    // the destination.
    panel().copy_cursor = 0;
    panel().step_copy_field(-1);
    EXPECT_EQ(panel().copy_bank, 0);
    panel().copy_cursor = 1;
    panel().step_copy_field(7);
    panel().copy_cursor = 2;
    panel().step_copy_field(-4);
    EXPECT_EQ(panel().copy_dest, 0) << "held at 0";
    // Gives exactly 2, because the steps below 0 were dropped and not remembered.
    panel().step_copy_field(2);
    panel().copy_performance(engine());
    EXPECT_EQ(engine().current_performance, in_use);
    // The source's part mask comes along too: preset 7 has parts 0, 1 and 2 off.
    EXPECT_EQ(stored_performance(engine(), 1, 2), marked(preset, 7, 7));
    EXPECT_EQ(panel().mode, 5);
    EXPECT_EQ(panel().message_state, 2);
    EXPECT_EQ(panel().confirm_kind, 7);
    EXPECT_EQ(panel().message_timer, 67400);
    // One tick short of the timer the page must still stand; the last tick closes it and returns
    // to menu page 6.
    rig_->tick(67399);
    EXPECT_EQ(panel().mode, 5);
    rig_->tick(1);
    EXPECT_EQ(panel().mode, 1);
    EXPECT_EQ(panel().menu_page, 6);
}

// Every recall, undo and initialise counts once and mutes the performance parts that are off.
TEST_F(PerformanceStore, EachApplicationCountsOnceAndMutesThePartsThatAreOff) {
    struct step {
        const char* label;
        void (*run)(native_engine&, native_panel&);
        uint64_t muted;
    };
    // The steps build on each other. Initialise leaves an edited buffer, the recall of user 1
    // saves that as the undo copy, and undo brings it back, so its mask is the template's 0b0110
    // again. Reordering them changes what undo finds.
    const step steps[] = {
        {"recall preset 5", [](native_engine& e, native_panel&) { e.recall_performance(0, 5); }, 0b0101},
        {"recall preset 11", [](native_engine& e, native_panel&) { e.recall_performance(0, 11); }, 0b1011},
        {"initialise", [](native_engine& e, native_panel& p) { p.initialise_performance(e); }, 0b0110},
        {"recall user 1", [](native_engine& e, native_panel&) { e.recall_performance(1, 1); }, 0},
        {"undo", [](native_engine& e, native_panel& p) { p.undo_performance(e); }, 0b0110},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.label);
        // Read anew for each step, so a step that counted twice or not at all fails under its own
        // label.
        const uint32_t before = engine().recall_counter;
        s.run(engine(), panel());
        EXPECT_EQ(engine().recall_counter, before + 1);
        EXPECT_EQ(engine().muted_parts, s.muted);
    }
    EXPECT_EQ(engine().current_performance, marked(initialise_template, 0, 0b0110)) << "the initialised buffer";
    EXPECT_EQ(engine().performance_bank, 0) << "initialise keeps bank and number";
    // The number of the last recall before initialise, preset 11, saved with the undo copy and
    // restored by it.
    EXPECT_EQ(engine().performance_number, 11);
}

// The performance channel in performance mode: program changes recall, bank select chooses the bank they recall
// from, and the part-offset controllers move the four parts' stored values about 64.
class PerformanceChannel : public PerformanceStore {
protected:
    // Enters performance mode through the panel keys, as a user would; program changes on the
    // channel recall only in that mode.
    PerformanceChannel() {
        for (panel_key k : {panel_key::system_mode, panel_key::cursor_right, panel_key::cursor_right, panel_key::enter})
            panel().press_key(engine(), k);
    }
    // Takes raw bytes, so one call can hold several messages, such as a bank select followed by a
    // program change.
    void midi(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) engine().receive_midi_byte(b, 0);
        std::array<float, 4096> left{}, right{};  // past the wire and processing delays
        engine().render_block(left.data(), right.data(), int32_t(left.size()));
    }
};

TEST_F(PerformanceChannel, AProgramChangeRecallsFromTheSelectedBankAndChangesNoProgram) {
    ASSERT_EQ(engine().performance_mode, 1);
    const uint8_t program = engine().params.parts[0].bytes[part_byte::program];
    midi({0xC0, 42});
    EXPECT_EQ(engine().performance_bank, 0);
    EXPECT_EQ(engine().performance_number, 42);
    EXPECT_EQ(engine().current_performance, marked(preset, 42, 42 % 16));
    // The program change was used up by the recall, and part 0 keeps its own program.
    EXPECT_EQ(engine().params.parts[0].bytes[part_byte::program], program);

    // Bank select value 2 chooses the user bank, which the engine numbers 1; value 1 chooses the
    // presets, numbered 0.
    midi({0xB0, 0, 2, 0xC0, 5});
    EXPECT_EQ(engine().performance_bank, 1);
    EXPECT_EQ(engine().current_performance, marked(user, 5));
    midi({0xB0, 0, 9, 0xC0, 6});
    EXPECT_EQ(engine().performance_bank, 1) << "bank select values other than 1 and 2 change nothing";
    // The bank select is on the performance channel but the program change is on the next one, so
    // the number stays at 6.
    midi({0xB0, 0, 1, 0xC1, 7});
    EXPECT_EQ(engine().performance_number, 6) << "another channel recalls nothing";
}

TEST_F(PerformanceChannel, TheCutoffControllerOffsetsEachPartsStoredValue) {
    const std::array<uint8_t, 4> stored = {10, 64, 100, 127};
    // Byte 9 of each part record is the stored cutoff, which is sent to XG part address 0x18.
    for (size_t k = 0; k < 4; ++k) engine().current_performance[k * performance_part_size + 9] = stored[k];
    struct offset_case {
        uint8_t value;
        std::array<uint8_t, 4> expected;
    };
    // The result is stored + value - 64, held to 0 to 127. With 127, 10 becomes 73 and the others
    // stop at 127; with 0, 100 becomes 36. The offset starts from the stored value each time:
    // counted on from the 127 case, part 0 would end at 73 - 64 = 9 and not at 0.
    for (const offset_case& c : {offset_case{64, {10, 64, 100, 127}}, offset_case{127, {73, 127, 127, 127}},
                                 offset_case{0, {0, 0, 36, 63}}}) {
        SCOPED_TRACE(int(c.value));
        midi({0xB0, 74, c.value});
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(engine().params.parts[k].bytes[0x18], c.expected[k]) << "part " << k;
    }
}

}  // namespace
}  // namespace smu2000
