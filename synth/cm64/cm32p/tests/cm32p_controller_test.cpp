#include "synth/cm64/cm32p/controller/cm32p_controller.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "synth/cm64/cm32p/controller/cm32p_midi_parser.hpp"
#include "synth/cm64/cm32p/controller/cm32p_note_on.hpp"
#include "synth/cm64/cm32p/controller/cm32p_voice_control.hpp"
#include "synth/cm64/cm32p/tests/kit/cm32p_part_driver.hpp"

namespace {

using cm32p_kit::PartDriver;

const Cm32pSlotImages& note_slots() {
    static const Cm32pSlotImages slots = cm32p_kit::NoteRoms().slots();
    return slots;
}

class Cm32pControllerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(cm32p_kit::build_for_notes(part_, note_slots())); }
    void TearDown() override { cm32p_part_destroy(part_); }
    Cm32pController& controller() { return *part_.controller; }
    Cm32pPartState& state() { return *part_.state; }
    uint32_t buffered() const { return uint16_t(part_.state->input_write - part_.state->input_read); }
    void append(std::initializer_list<uint8_t> bytes, uint64_t time) {
        ASSERT_TRUE(cm32p_midi_ring_append(*part_.midi_ring, time, std::vector<uint8_t>(bytes)));
    }
    Cm32pPart part_;
};

TEST(Cm32pWireTiming, BytesLeaveAtTheWireRate) {
    Cm32pMidiRing ring;
    cm32p_midi_ring_init(ring, kCm32pMidiRingBytes);
    const uint8_t note[] = {0x90, 0x3C, 0x40};
    ASSERT_TRUE(cm32p_midi_ring_append(ring, 0, note));
    ASSERT_TRUE(cm32p_midi_ring_append(ring, 0, std::vector<uint8_t>{0x80, 0x3C, 0x40}));
    struct Expect {
        uint64_t time;
        uint8_t byte;
        uint32_t accumulator;
    };
    // Gaps of 11, 10, 10 samples from a cleared ring; the second message starts a sample after the last byte.
    const Expect expected[] = {{10, 0x90, 19}, {20, 0x3C, 13}, {30, 0x40, 7},
                               {40, 0x80, 1},  {51, 0x3C, 20}, {61, 0x40, 14}};
    for (const Expect& e : expected) {
        uint64_t t = 0;
        uint8_t b = 0;
        ASSERT_TRUE(cm32p_midi_ring_next_byte(ring, 1000, t, b));
        EXPECT_EQ(t, e.time);
        EXPECT_EQ(b, e.byte);
        EXPECT_EQ(ring.byte_time, e.accumulator);
    }
    uint64_t t = 0;
    uint8_t b = 0;
    EXPECT_FALSE(cm32p_midi_ring_next_byte(ring, 1000, t, b));
}

TEST(Cm32pWireTiming, AStatusEqualToTheRunningStatusIsDropped) {
    Cm32pMidiRing ring;
    cm32p_midi_ring_init(ring, kCm32pMidiRingBytes);
    ASSERT_TRUE(cm32p_midi_ring_append(ring, 0, std::vector<uint8_t>{0x90, 0x3C, 0x40}));
    ASSERT_TRUE(cm32p_midi_ring_append(ring, 0, std::vector<uint8_t>{0x90, 0x3E, 0x41}));
    std::vector<std::pair<uint64_t, uint8_t>> got;
    uint64_t t = 0;
    uint8_t b = 0;
    while (cm32p_midi_ring_next_byte(ring, 1000, t, b)) got.emplace_back(t, b);
    const std::vector<std::pair<uint64_t, uint8_t>> expected = {
        {10, 0x90}, {20, 0x3C}, {30, 0x40}, {40, 0x3E}, {51, 0x41}};
    EXPECT_EQ(got, expected);
    // Nothing is due before the limit: nothing moves.
    ASSERT_TRUE(cm32p_midi_ring_append(ring, 500, std::vector<uint8_t>{0xC0, 0x01}));
    EXPECT_FALSE(cm32p_midi_ring_next_byte(ring, 509, t, b));  // due at 500 + 10 - 1
    EXPECT_EQ(ring.message_count, 1u);
}

TEST_F(Cm32pControllerTest, BytesEnterTheInputBufferAtTheFirstBlockNotBeforeTheirTime) {
    // Due at 10, 20 and 30: none in the block at 0, all three when the clock reaches 4000 units.
    append({0x90, 0x3C, 0x40}, 0);
    Cm32pClock& clock = controller().clock;
    clock.time = 3999;
    cm32p_tick(controller(), clock, kCm32pSourceMidi | kCm32pServicing);
    EXPECT_EQ(buffered(), 0u);
    clock.time = 4000;
    cm32p_tick(controller(), clock, kCm32pSourceMidi | kCm32pServicing);
    EXPECT_EQ(buffered(), 3u);
    EXPECT_EQ(clock.time, 4000u + 3 * 154);  // each receive costs its time
    // A message stamped 22 is due at 32: delivered in the block that starts at 32, not before.
    cm32p_reset(part_);
    append({0xC0, 0x01}, 22);
    clock.time = 0;
    cm32p_tick(controller(), clock, kCm32pSourceMidi | kCm32pServicing);
    EXPECT_EQ(buffered(), 0u);
    clock.time = 4000;
    cm32p_tick(controller(), clock, kCm32pSourceMidi | kCm32pServicing);
    EXPECT_EQ(buffered(), 1u);
}

TEST_F(Cm32pControllerTest, TheFullInputBufferDropsAndTheNextParsedByteReleasesAllNotes) {
    PartDriver driver(part_);
    driver.send({0x90, 60, 100});
    driver.run_blocks(40);
    ASSERT_NE(state().active_mask, 0u);
    const int v = 63 - std::countl_zero(state().active_mask);
    // 65536 data bytes arrive at once: 65535 fit, the last is lost.
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(cm32p_midi_ring_append(*part_.midi_ring, part_.clock, std::vector<uint8_t>(32768, 0x00)));
    }
    Cm32pClock& clock = controller().clock;
    clock.time += 700000ull * 125;  // past the last byte's time, 65536 x 10.24 samples on
    cm32p_tick(controller(), clock, kCm32pSourceMidi | kCm32pServicing);
    EXPECT_EQ(buffered(), 65535u);
    EXPECT_EQ(state().input_overflow, 1);
    EXPECT_EQ(part_.sound->input_bytes_dropped, 1u);
    cm32p_parse_byte(state(), clock);
    EXPECT_EQ(buffered(), 0u);
    EXPECT_EQ(state().input_overflow, 0);
    EXPECT_EQ(state().release_pending[size_t(v)], 1);
}

TEST_F(Cm32pControllerTest, RealTimeBytesStayOutButActiveSensingTimesOutAfterAbout410Ms) {
    PartDriver driver(part_);
    driver.send({0x90, 60, 100});
    driver.run_blocks(40);
    const int v = 63 - std::countl_zero(state().active_mask);
    // Clock bytes every 100 ms keep the countdown from running out; none enters the buffer.
    driver.send({0xFE});
    uint64_t last = 0;
    for (int k = 0; k < 10; ++k) {
        last = part_.clock;
        driver.send({0xF8});
        driver.run_blocks(100);
        ASSERT_EQ(state().input_write, state().input_read);
        ASSERT_EQ(state().release_pending[size_t(v)], 0) << k;
        ASSERT_EQ(state().voice_state[size_t(v)], kCm32pVoiceSustain);
    }
    // Silence: the voice's release starts about 410 ms after the last byte (40 counts of two 20058-unit ticks).
    uint64_t released = 0;
    for (int b = 0; b < 1000 && released == 0; ++b) {
        driver.run_blocks(1);
        if (state().voice_state[size_t(v)] == kCm32pVoiceRelease) released = part_.clock;
    }
    ASSERT_NE(released, 0u);
    const double ms = double(released - last) / 32.0;
    EXPECT_GT(ms, 400.0);
    EXPECT_LT(ms, 425.0);
}

TEST_F(Cm32pControllerTest, TimerTicksAreServicedAtTheBlockBoundaryAtOrAfterTheirTime) {
    Cm32pClock& clock = controller().clock;
    const auto tick_at = [&](uint64_t time) {
        clock.time = time;
        cm32p_tick(controller(), clock, kCm32pSourceTimer | kCm32pServicing);
        return int(state().pending_ticks);
    };
    EXPECT_EQ(tick_at(19999), 0);  // due at 19997: not in the block that starts at 16000
    EXPECT_EQ(tick_at(20000), 1);
    EXPECT_EQ(clock.time, 20000u + 109);
    EXPECT_EQ(controller().next_tick, 19997u + 20058);
    EXPECT_EQ(tick_at(43999), 1);  // the next, due at 40055, waits for the boundary at 44000
    EXPECT_EQ(tick_at(44000), 2);
    // Two ticks due before one boundary are both serviced there.
    EXPECT_EQ(tick_at(84000), 4);
    EXPECT_EQ(controller().next_tick, 19997u + 4 * 20058);
}

TEST_F(Cm32pControllerTest, AnIdlePartFastForwardsInWholePassesThatStopAtEachTick) {
    cm32p_kit::settle_sequencers(part_);
    PartDriver driver(part_);
    int stretches = 0;
    for (int b = 0; b < 1000; ++b) {  // a second
        const uint64_t before = controller().clock.time;
        const uint8_t ticks = state().dsp_control[0].tick_count;
        const uint64_t skipped = controller().idle_skipped;
        driver.run_blocks(1);
        // Between ticks the clock moves only in skipped passes of 4 + 2608 + 46 units.
        if (state().dsp_control[0].tick_count == ticks && cm32p_firmware_idle(controller()) &&
            controller().idle_skipped > skipped && before % 4000 != 0) {
            EXPECT_EQ((controller().clock.time - before) % 2658, 0u) << b;
            ++stretches;
        }
    }
    EXPECT_GT(stretches, 500);
    // Every tick up to 4,000,000 units was seen: the fast-forward stops at each tick's block.
    EXPECT_EQ(state().dsp_control[0].tick_count, uint8_t((4000000 - 19997) / 20058 + 1));
    EXPECT_GT(controller().idle_skipped, 900u);
    // A tick's two passes (new ticks, then accumulated ticks) are run, not skipped: the clock overshoots a
    // block by less than the longer of them.
    EXPECT_LT(controller().max_overshoot, 4u + 4779u + 46u);
    EXPECT_EQ(part_.sound->sample_clock, 32000u);
    EXPECT_EQ(part_.sound->idle_samples, 32000u);
}

TEST_F(Cm32pControllerTest, AWaitPast128BlocksGivesUpAndCounts) {
    // A voice that never frees while another's slow envelope keeps the sound busy.
    state().voice_state[5] = kCm32pVoiceAttack;
    Cm32pPcmGenerator& g = part_.sound->generators[0];
    g.key_on |= 1u << 9;
    g.step_count[9] = 100000000;
    Cm32pClock& clock = controller().clock;
    clock.time = 8000;
    controller().next_tick = ~0ull / 2;
    const uint8_t voices[] = {5};
    cm32p_wait_voices_free(clock, kCm32pAllSources, voices);
    EXPECT_EQ(controller().wait_giveups, 1);
    EXPECT_EQ(clock.time, 8000u + 128 * 4000);
    // With nothing left that could free it, the wait gives up at once.
    g.key_on = 0;
    cm32p_wait_voices_free(clock, kCm32pAllSources, voices);
    EXPECT_EQ(controller().wait_giveups, 2);
    EXPECT_EQ(clock.time, 8000u + 128 * 4000);
}

// Parses the given bytes straight from the input buffer from clock time `start`, with no tick due.
class Cm32pParseTiming : public Cm32pControllerTest {
protected:
    void feed(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) state().input_buffer[state().input_write++] = b;
    }
    // Parses everything; returns the clock time at which the last byte's parse began.
    uint64_t parse_all() {
        Cm32pClock& clock = controller().clock;
        uint64_t began = clock.time;
        while (state().input_read != state().input_write) {
            began = clock.time;
            cm32p_parse_byte(state(), clock);
        }
        return began;
    }
    void SetUp() override {
        Cm32pControllerTest::SetUp();
        controller().next_tick = ~0ull / 2;
        controller().clock.time = 40000;
        cm32p_sound_catch_up(*part_.sound, 40000);
    }
};

TEST_F(Cm32pParseTiming, AKeyOnLandsInTheFirstBlockAtOrAfterItsSetUpCosts) {
    feed({0x90, 60, 100});
    const uint64_t parsed = parse_all();
    // note message, note-on start, set-up, assignment and the voice's two set-up costs
    const uint64_t earliest = parsed + 408 + 76 + 1993 + 1164 + 1932 + 1842;
    EXPECT_EQ(controller().clock.time, earliest);
    const int v = 63 - std::countl_zero(state().active_mask);
    EXPECT_TRUE(part_.sound->generators[size_t(v >> 5)].key_on >> (v & 31) & 1);
    EXPECT_EQ(part_.sound->sample_clock, (earliest / 125 + 31) / 32 * 32);
}

TEST_F(Cm32pParseTiming, ANoteAfterAProgramChangeStartsAtLeast56450UnitsLater) {
    feed({0xC0, 3, 0x90, 60, 100});
    const uint64_t start = controller().clock.time;
    parse_all();
    const uint64_t with_change = controller().clock.time - start;
    cm32p_reset(part_);
    cm32p_set_voice_limit(state(), 32, 0);
    SetUp();
    feed({0x90, 60, 100});
    const uint64_t start2 = controller().clock.time;
    parse_all();
    EXPECT_GE(with_change - (controller().clock.time - start2), 56450u);
}

}  // namespace
