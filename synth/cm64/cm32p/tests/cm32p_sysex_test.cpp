/*
 * Hands complete system exclusive messages to cm32p_sysex and checks which part records, system
 * bytes, voices and derived settings change, and how much clock time is taken. data_set() builds a
 * message with a valid checksum, and handle() passes it on directly and returns the time spent.
 * The tests cover address mapping, value limits, refused messages and resets, and finish with a
 * random sweep over addresses and lengths. Notes are fed through the parser only where a test
 * needs sounding voices.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "synth/cm64/cm32p/controller/cm32p_sysex.hpp"
#include "synth/cm64/cm32p/tests/kit/cm32p_parse_fixture.hpp"

namespace {

// F0 41 dev model 12 aa bb cc data sum F7, the checksum making address and data sum to a multiple of 128.
std::vector<uint8_t> data_set(uint8_t aa, uint8_t bb, uint8_t cc, const std::vector<uint8_t>& data,
                              uint8_t device = 0x10, uint8_t model = 0x16) {
    std::vector<uint8_t> m = {0xF0, 0x41, device, model, 0x12, aa, bb, cc};
    for (uint8_t b : data) m.push_back(b);
    unsigned sum = 0;
    for (size_t i = 5; i < m.size(); ++i) sum += m[i];
    // For 52 00 0A with data 0B the sum is 82 + 0 + 10 + 11 = 103, so the checksum is 25. The
    // outer remainder turns 128 into 0 when the sum is already a multiple of 128, since a data
    // byte holds only seven bits.
    m.push_back(uint8_t((128 - sum % 128) % 128));
    m.push_back(0xF7);
    return m;
}

class Cm32pSysex : public cm32p_kit::ParseFixture {
protected:
    // Handles the message as the parser does once it is complete; returns the units it took.
    uint64_t handle(const std::vector<uint8_t>& m) {
        const uint64_t start = clock().time;
        cm32p_sysex(state(), clock(), m);
        return clock().time - start;
    }
    // Read from the fixture's own program ROM, so reset tests compare against what that ROM holds
    // and not against copied constants.
    Cm32pRomDefaults defaults() { return cm32p_read_rom_defaults(state().program_rom); }
};

}  // namespace

TEST_F(Cm32pSysex, AChannelWriteMovesPart1AndClearsTheOtherPartsReserves) {
    // Threes stand in every reserve beforehand, so bytes that get cleared can be told from bytes
    // left alone. System byte 4 belongs to part 1, bytes 5 to 9 to the other five parts.
    for (int k = 4; k < 10; ++k) state().system_area[size_t(k)] = 3;
    state().part_reserve.fill(3);
    // 9988 units is what a refused message costs in full; an accepted one takes at least that.
    EXPECT_GE(handle(data_set(0x52, 0x00, 0x0A, {0x0B})), 9988u);
    EXPECT_EQ(state().system_area[10], 0x0B);
    EXPECT_TRUE(cm32p_part_on_channel(state(), 0, 11));
    for (int k = 5; k < 10; ++k) EXPECT_EQ(state().system_area[size_t(k)], 0) << k;
    EXPECT_EQ(state().system_area[4], 3);
    EXPECT_EQ(state().part_reserve[0], 3);
    for (int p = 1; p < 6; ++p) EXPECT_EQ(state().part_reserve[size_t(p)], 0) << p;
    EXPECT_EQ(state().system_changed, 1);
}

TEST_F(Cm32pSysex, AWholePartRecordRewritesPart1AndANewToneStopsItsVoices) {
    feed({0x90, 60, 100});
    parse_all();
    ASSERT_GT(state().part_voice_count[0], 0);
    // Noted before the message, so the check below follows this very voice whatever happens to the
    // part's voice list.
    const int voice = state().part_voices[0][0];
    std::vector<uint8_t> record(21);
    // Almost every byte gets its own value, so a shifted copy would show. It also identifies the
    // source of part_assign below: 8 occurs only at byte 7.
    for (size_t k = 0; k < record.size(); ++k) record[k] = uint8_t(k + 1);
    record[0] = 0;  // internal
    record[1] = 2;  // tone 2
    handle(data_set(0x50, 0x00, 0x00, record));
    for (size_t k = 0; k < record.size(); ++k) EXPECT_EQ(state().part_records[0][k], record[k]) << k;
    EXPECT_EQ(state().voice_state[size_t(voice)], kCm32pVoiceForcedFade);
    EXPECT_EQ(state().part_tone[0][1], 2);
    EXPECT_EQ(state().patch_code[0], 2 << 8);
    EXPECT_EQ(state().part_assign[0], 8);
    // The same tone again leaves a sounding voice alone.
    feed({0x91, 60, 100});
    parse_all();
    const int other = state().part_voices[1][0];
    // Part records are 21 (0x15) bytes long, so this is byte 5 of part 2, clear of the tone bytes
    // 0 and 1.
    handle(data_set(0x50, 0x00, 0x15 + 5, {10}));
    EXPECT_EQ(state().part_records[1][5], 10);
    EXPECT_NE(state().voice_state[size_t(other)], kCm32pVoiceForcedFade);
}

TEST_F(Cm32pSysex, AddressArithmeticAndRefusedRange) {
    struct Case {
        const char* what;
        uint8_t aa, bb, cc;
        std::vector<uint8_t> data;
        int part, byte;  // part-record byte written, or -1
        uint8_t value;
        int system_byte;  // system byte written, or -1
    };
    // Addresses are three seven-bit digits, and part records start at 50 00 00. Offset 44 = 2 * 21
    // + 2 is part 3 byte 2; offset 125 = 5 * 21 + 20 is the last byte of part 6, so what follows
    // it is dropped. From 50 7F 7C, offset 0x3FFC, eight bytes end at 0x4004, which is 51 00 04.
    // From 51 7F 7E the third byte lands on 52 00 00, system byte 0.
    const std::vector<Case> cases = {
        {"from 4F 7F 7F the second byte lands on part 1 byte 0", 0x4F, 0x7F, 0x7F, {9, 1}, 0, 0, 1, -1},
        {"part 3 byte 2", 0x50, 0x00, 44, {33}, 2, 2, 33, -1},
        {"a run cut after offset 125", 0x50, 0x00, 125, {7, 8, 9}, 5, 20, 7, -1},
        {"ending at 51 00 04 is refused", 0x50, 0x7F, 0x7C, {1, 2, 3, 4, 5, 6, 7, 8}, -1, 0, 0, -1},
        {"one byte at 50 7F 7F (end 0x4000) is refused", 0x50, 0x7F, 0x7F, {5}, -1, 0, 0, -1},
        {"starting at 51 00 00 is refused", 0x51, 0x00, 0x00, {5}, -1, 0, 0, -1},
        {"a run from 51 7F 7E into the system area", 0x51, 0x7F, 0x7E, {1, 2, 77}, -1, 0, 0, 0},
        {"system byte 2", 0x52, 0x00, 0x02, {5}, -1, 0, 0, 2},
        {"past the system area", 0x52, 0x00, 0x11, {5}, -1, 0, 0, -1},
        {"beyond 53 7F 7F", 0x54, 0x00, 0x00, {5}, -1, 0, 0, -1},
        {"below the area entirely", 0x40, 0x00, 0x00, {5}, -1, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilds the fixture's state for each case, so one case's write cannot hide or imitate
        // another's.
        build();
        const auto records = state().part_records;
        const auto system = state().system_area;
        handle(data_set(c.aa, c.bb, c.cc, c.data));
        auto expected_records = records;
        if (c.part >= 0) expected_records[size_t(c.part)][size_t(c.byte)] = c.value;
        // Comparing all the records also catches a byte that lands in the wrong place.
        EXPECT_EQ(state().part_records, expected_records);
        if (c.system_byte < 0) {
            EXPECT_EQ(state().system_area, system);
        } else {
            // The last data byte is the one that reaches the system area in these cases; 127 and 7
            // are the limits of bytes 0 and 2.
            EXPECT_EQ(state().system_area[size_t(c.system_byte)], std::min<uint8_t>(c.data.back(), c.system_byte == 0 ? 127 : 7));
        }
    }
}

TEST_F(Cm32pSysex, BytesAboveALimitAreStoredAsTheLimit) {
    handle(data_set(0x52, 0x00, 0x01, {0x7F, 0x7F, 0x7F}));  // effect mode, time, level
    EXPECT_EQ(state().system_area[1], 3);
    EXPECT_EQ(state().system_area[2], 7);
    EXPECT_EQ(state().system_area[3], 7);
    handle(data_set(0x52, 0x00, 0x10, {0x7F}));  // output level index
    EXPECT_EQ(state().system_area[16], 10);
    // Byte 16 does more than get stored: the limited index also reaches the DSP control and sets
    // the sound's output level.
    EXPECT_EQ(state().dsp_control[0].level_index, 10);
    EXPECT_EQ(state().sound->output_level, 0);  // index 10 is full level
    handle(data_set(0x52, 0x00, 0x10, {4}));
    EXPECT_EQ(state().sound->output_level, 150);
}

TEST_F(Cm32pSysex, OtherDevicesModelsAndBadChecksumsCostTheirTimeAndChangeNothing) {
    std::vector<std::vector<uint8_t>> messages = {
        data_set(0x52, 0x00, 0x0A, {0x0B}, 0x11),
        data_set(0x52, 0x00, 0x0A, {0x0B}, 0x10, 0x17),
        data_set(0x7F, 0x00, 0x00, {}, 0x11),
    };
    std::vector<uint8_t> bad = data_set(0x52, 0x00, 0x0A, {0x0B});
    // The checksum sits just before F7. Flipping its lowest bit turns 25 into 24, and 103 + 24 =
    // 127 is no multiple of 128.
    bad[bad.size() - 2] ^= 1;
    messages.push_back(bad);
    messages.push_back({0xF0, 0x41, 0x10, 0x16, 0x12, 0x52, 0x00, 0x0A, 0x76, 0xF7});  // no data byte
    for (const auto& m : messages) {
        const auto system = state().system_area;
        EXPECT_EQ(handle(m), 9988u);
        EXPECT_EQ(state().system_area, system);
        // This flag decides whether a later reset restores the system area, so a refused message
        // must not set it.
        EXPECT_EQ(state().system_changed, 0);
    }
}

TEST_F(Cm32pSysex, AResetRestoresThePartsAndOnlyAChangedSystemArea) {
    // Written straight into the state, so system_changed stays 0.
    state().system_area[0] = 99;  // not through a message: a reset keeps it
    handle(data_set(0x50, 0x00, 0x01, {9}));
    state().bend[0] = 100;
    state().expression[0] = 3;
    handle(data_set(0x7F, 0x00, 0x00, {}));
    EXPECT_EQ(state().part_records, defaults().part_records);
    EXPECT_EQ(state().system_area[0], 99);
    EXPECT_EQ(state().bend[0], 8192);
    EXPECT_EQ(state().expression[0], 100);

    // This write sets system_changed, so the reset that follows restores the whole system area,
    // the 99 in byte 0 included, and clears the flag again.
    handle(data_set(0x52, 0x00, 0x0A, {0x0B}));
    handle(data_set(0x7F, 0x00, 0x00, {}));
    EXPECT_EQ(state().system_area, defaults().system_area);
    EXPECT_EQ(state().system_changed, 0);
    for (const Cm32pDspControl& c : state().dsp_control) {
        EXPECT_EQ(c.seq_state, 1);
        EXPECT_EQ(c.seq_flags, 0xFF);
    }
}

TEST_F(Cm32pSysex, AResetFadesEverySoundingVoice) {
    feed({0x90, 60, 100, 0x91, 64, 100});
    parse_all();
    // Saved before the reset, so the loop visits the voices that were sounding then, whatever the
    // reset does to the mask.
    const uint64_t active = state().active_mask;
    ASSERT_NE(active, 0u);
    handle(data_set(0x7F, 0x00, 0x00, {}));
    // m &= m - 1 drops the lowest set bit: a mask of binary 1010 gives voice 1, then voice 3.
    for (uint64_t m = active; m != 0; m &= m - 1) {
        const size_t v = size_t(std::countr_zero(m));
        EXPECT_EQ(state().voice_state[v], kCm32pVoiceForcedFade);
        EXPECT_EQ(state().env_target[v], 0);
        EXPECT_EQ(state().env_rate[v], 128);
    }
}

// Messages from the emulated machine: every address, length and checksum, good or bad, stays within the areas
// and their limits.
TEST_F(Cm32pSysex, AnyAddressLengthAndChecksumStaysInBounds) {
    // A fixed seed makes each run send the same 5120 messages, 40 for each first address byte.
    std::mt19937 rng(60);
    for (int aa = 0; aa < 128; ++aa) {
        for (int n = 0; n < 40; ++n) {
            // Up to 299 bytes, more than the 126 of all part records or the 17 of the system area,
            // so runs can start inside an area and go past its end.
            std::vector<uint8_t> data(rng() % 300);
            for (uint8_t& b : data) b = uint8_t(rng() & 0x7F);
            std::vector<uint8_t> m = data_set(uint8_t(aa), uint8_t(rng() & 0x7F), uint8_t(rng() & 0x7F), data);
            // Every third message gets a random checksum, which is now and then right by chance;
            // the limits must hold either way.
            if (n % 3 == 0) m[m.size() - 2] = uint8_t(rng() & 0x7F);
            cm32p_sysex(state(), clock(), m);
        }
    }
    // State is not rebuilt between messages, so this judges what the whole sequence has left
    // behind.
    for (size_t k = 0; k < 17; ++k) EXPECT_LE(state().system_area[k], k == 0 ? 127 : 32);
    EXPECT_LE(state().dsp_control[0].level_index, 10);
}
