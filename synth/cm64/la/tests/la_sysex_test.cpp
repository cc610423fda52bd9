/*
 * Sends system exclusive messages to the controller and checks which bytes of its state change and
 * how much time each message costs. dataSet builds a message with a correct checksum, and the
 * fixture's send hands it straight to la_sysex, past the wire and the message ring. Changes to the
 * state are visible as soon as send returns, while those that concern the synth need a render
 * first. Offsets are counted in bytes from the start of an area.
 */
#include "synth/cm64/la/la_sysex.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "synth/cm64/la/la_channel_messages.hpp"
#include "synth/cm64/la/la_run_loop.hpp"
#include "synth/cm64/la/tests/kit/la_part_kit.hpp"

namespace {

// F0 41 dd 16 12 area hi lo data... checksum F7, with the checksum made right unless one is given.
std::vector<uint8_t> dataSet(uint8_t device, uint8_t area, uint16_t offset, std::vector<uint8_t> data,
                             int checksum = -1) {
    // The offset is split into two 7-bit halves: 200 becomes 1 and 72.
    std::vector<uint8_t> m = {0xF0, 0x41, device, 0x16, 0x12, area, uint8_t(offset >> 7), uint8_t(offset & 0x7F)};
    // Header and device stay out of the sum; only the area, the offset and the data count.
    uint32_t sum = area + (offset >> 7) + (offset & 0x7F);
    for (uint8_t d : data) {
        m.push_back(d);
        sum += d;
    }
    // Brings the sum to a multiple of 128: a sum of 43 gives 85. The outer mask turns 128 into 0
    // when the sum is a multiple already.
    m.push_back(checksum >= 0 ? uint8_t(checksum) : uint8_t((128 - (sum & 0x7F)) & 0x7F));
    m.push_back(0xF7);
    return m;
}

class LaSysex : public ::testing::Test {
protected:
    void SetUp() override {
        part = la_kit::make_playable_part(builder);
        la_kit::render(*part, 4096);
    }
    LaController& c() { return *part->controller; }
    LaControllerState& s() { return *part->memory->state; }

    // Moves the controller's time on by the cost of the message and returns that cost, so messages
    // sent in a row do not overlap.
    uint64_t send(const std::vector<uint8_t>& m) {
        const uint64_t t = c().time;
        c().time = la_sysex(c(), t, m.data(), uint32_t(m.size()));
        return c().time - t;
    }

    la_kit::ControlRomBuilder builder;
    std::unique_ptr<LaPart> part;
};

TEST_F(LaSysex, AllResetNeedsItsChecksum) {
    // A value other than the 24 that a reset restores, so the two outcomes can be told apart.
    s().patch_temp[0].key_shift = 30;
    send({0xF0, 0x41, 0x10, 0x16, 0x12, 0x7F, 0x00, 0x00, 0x00, 0xF7});
    EXPECT_EQ(s().patch_temp[0].key_shift, 30) << "checksum 00 does nothing";
    // 0x7F + 0x01 is 128, so 01 is the right checksum here. The first term, 2661, is the cost of
    // any message of ten bytes.
    EXPECT_GE(send({0xF0, 0x41, 0x10, 0x16, 0x12, 0x7F, 0x00, 0x00, 0x01, 0xF7}), 2661u + 3207u + 379012u);
    EXPECT_EQ(s().patch_temp[0].key_shift, 24);
}

TEST_F(LaSysex, DeviceNumbersPickTheArea) {
    // Channels are stored from 0, so the value 3 is channel 4, and device number 3 addresses the
    // same channel.
    s().system.midi_channel[2] = 9;  // part 3 leaves channel 4; parts 5 and 7 listen there
    s().system.midi_channel[4] = 3;
    s().system.midi_channel[6] = 3;
    const uint8_t before = s().timbre_temp[4].name[0];
    send(dataSet(17, 0x04, 0, {0x21}));
    send(dataSet(16, 0x02, 0, {0x21}));
    EXPECT_EQ(s().timbre_temp[4].name[0], before);
    EXPECT_EQ(s().timbre_temp[0].name[0], 'P') << "device 17 and device 16 with area 02 are ignored";
    send(dataSet(3, 0x02, 0, {0x21}));
    EXPECT_EQ(s().timbre_temp[4].name[0], 0x21);
    EXPECT_EQ(s().timbre_temp[6].name[0], 'P') << "only the first part on the channel";
}

TEST_F(LaSysex, StoredBytesAreHeldToTheirLimits) {
    // Output level (patch byte 8) of part 1 with a limit of 100; key shift (byte 2) limited to 48.
    EXPECT_EQ(part->map->parameter_limits[kLaPatchLimitsAt + 8],
              builder.tables().parameter_limits[kLaPatchLimitsAt + 8]);
    const uint8_t limit = part->map->parameter_limits[kLaPatchLimitsAt + 8];
    send(dataSet(16, 0x03, 8, {0x7F}));
    EXPECT_EQ(s().patch_temp[0].output_level, std::min<uint8_t>(0x7F, limit));
    // The partials follow 14 bytes of common data, so 14 + 41 is byte 41 of the first partial.
    const uint8_t timbreLimit = la_map_timbre_limit(*part->map, 14 + 41);
    send(dataSet(16, 0x04, 14 + 41, {0x7F}));
    EXPECT_EQ(s().timbre_temp[0].partial[0][41], std::min<uint8_t>(0x7F, timbreLimit));
}

TEST_F(LaSysex, MidiChannelWriteReleasesThePartAndResetsItsControllers) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        la_channel_message(c(), 0, {0x91, 60, 100, 0, 3}, c().time);
        la_channel_message(c(), 0, {0xB1, 1, 90, 0, 3}, c().time);
        la_kit::render(*part, 640);
        // Without a sounding partial and a raised modulation the checks for zero below would prove
        // nothing.
        ASSERT_EQ(s().part[0].partials_sounding, 1);
        send(dataSet(16, 0x10, 13, {14}));  // part 1 to channel 15, the second time to the same channel
        EXPECT_EQ(s().system.midi_channel[0], 14);
        EXPECT_EQ(s().part[0].partials_sounding, 0);
        EXPECT_EQ(s().part[0].modulation, 0);
        s().system.midi_channel[0] = 1;
    }
}

TEST_F(LaSysex, PartialReservesAreTrimmedToThirtyTwo) {
    struct Case {
        std::vector<uint8_t> reserves, expected;
    } cases[] = {
        {{20, 20, 0, 0, 0, 0, 0, 0, 0}, {20, 12, 0, 0, 0, 0, 0, 0, 0}},
        {{4, 4, 4, 4, 4, 4, 4, 4, 0}, {4, 4, 4, 4, 4, 4, 4, 4, 0}},
        {{10, 10, 10, 10, 10, 0, 0, 0, 9}, {10, 10, 10, 2, 0, 0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        send(dataSet(16, 0x10, 4, k.reserves));
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(s().system.partial_reserve[i], std::min<uint8_t>(k.expected[i], 32)) << i;
            EXPECT_EQ(s().part[i].partial_reserve, s().system.partial_reserve[i]);
        }
    }
}

TEST_F(LaSysex, TimbreSelectionWritesReloadTheirParts) {
    // Overwrites all the names with x, sends the message and returns a mask with bit p set for
    // each part whose name was loaded again.
    auto reloads = [&](uint16_t offset, std::vector<uint8_t> data) {
        for (int p = 0; p < 8; ++p) std::memset(s().timbre_temp[p].name, 'x', 10);
        send(dataSet(16, 0x03, offset, data));
        uint32_t mask = 0;
        for (int p = 0; p < 8; ++p) mask |= (s().timbre_temp[p].name[0] != 'x') << p;
        return mask;
    };
    // Timbre numbers of parts 2 and 3 (record byte 1) in one message.
    std::vector<uint8_t> twoParts(17, 0);
    twoParts[0] = 4;   // part 2 number
    twoParts[16] = 5;  // part 3 number
    EXPECT_EQ(reloads(16 + 1, twoParts), 0b110u);
    EXPECT_EQ(reloads(32, {0}), 0b100u) << "a lone group write at the start of part 3's record";
    EXPECT_EQ(reloads(31, {0, 0}), 0u) << "the same group byte reached from part 2's record";
}

TEST_F(LaSysex, CostFollowsTheLength) {
    // All three costs fit 254 for each byte plus 121: ten bytes give 2661, eleven 2915 and twelve
    // 3169.
    EXPECT_EQ(send(dataSet(16, 0x04, 20, {})), 2661u) << "10 bytes";
    EXPECT_EQ(send(dataSet(16, 0x04, 20, {1})), 11u * 254 + 121) << "11 bytes";
    EXPECT_EQ(send(dataSet(16, 0x04, 20, {1, 1})), 12u * 254 + 121);
    std::vector<uint8_t> msg = dataSet(16, 0x04, 20, {1, 1});
    // The same message, now by way of the wire and the parser, must not be counted as dropped.
    la_kit::send(*part, msg);
    const uint64_t before = c().reset_count;
    la_kit::render(*part, 640);
    EXPECT_EQ(c().reset_count, before);
}

TEST_F(LaSysex, SystemAreaSetsTuneVolumeAndReverb) {
    send(dataSet(16, 0x10, 0, {0x40, 2, 3, 4}));
    // The middle value 0x40 gives 171 - 171 = 0, no offset.
    EXPECT_EQ(s().master_tune_offset, 0x40 * 171 / 64 - 171);
    send(dataSet(16, 0x10, 22, {55}));
    EXPECT_EQ(s().master_volume, 55);
    la_kit::render(*part, 640);
    // The message carries mode, time and level in that order, but the setting packs mode, level
    // and time: 128 + 32 + 3 = 163. The render lets the change reach the synth.
    EXPECT_EQ(part->synth->reverb.setting, uint64_t(2 << 6 | 4 << 3 | 3));
}

}  // namespace
