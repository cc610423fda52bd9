/*
 * Checks how the synth takes system exclusive messages: resets, parameter writes by address,
 * universal messages, and input it must refuse. The tests send raw bytes or let the rig frame an
 * address and its data, then read the result back from the parts, modules, effects and display.
 * Parameter state is read straight after the message, while display text and the insertion unit's
 * target are read only after some rendering. A refusal shows as a value that keeps its earlier
 * setting, so every test works on fresh rigs, at power-on values or with known changes made first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "synth/gs88/engine/synth.hpp"
#include "synth/gs88/tests/kit/synth_rig.hpp"
#include "test_kit/signal_measures.hpp"

namespace gs88 {
namespace {

using testkit::SynthRig;

// The second part of port A, which listens on channel 0 after a reset. Its block address is 40 11
// xx, so the addresses written in the tests must change along with this index.
constexpr int kPart = 1;

// Returns the whole display line, padding included, so expected texts must carry their spaces. The
// pending display states are consumed before the snapshot is taken; callers render first so that a
// posted message has had time to reach the panel.
std::string panelLine(Synth& s) {
    s.lcd().consumeStates();
    const DisplaySnapshot shot = s.lcd().readSnapshot();
    return std::string(shot.line.begin(), shot.line.end());
}

// A synth past its power-on screens, with part 1 and part 17 changed away from their reset values.
struct Changed {
    SynthRig rig;
    Changed() {
        rig.render(kInternalRate * 5, 4096);
        rig.synth().lcd().consumeStates();
        // Parts 1 and 17 both listen on channel 0, one on each port, so the same two controller
        // changes reach both: level 30 and pan 10.
        for (int port : {0, 1}) {
            rig.synth().controlChange(0, 7, 30, port);
            rig.synth().controlChange(0, 10, 10, port);
        }
        rig.gsWrite(0x401102, {5});
        rig.gsWrite(0x501102, {6});  // reaches part 17 even in one-module mode
    }
};

TEST(SystemExclusive, GsResetAndChecksum) {
    {
        Changed c;
        Synth& s = c.rig.synth();
        // Confirms that the set-up really moved part 17. Without this, its check after the reset
        // could pass on a channel that had never changed.
        EXPECT_EQ(s.part(17).rxChannel, 6);
        // The checksum brings address, data and itself to a multiple of 128: 40h + 00h + 7Fh + 00h
        // = 191, 191 mod 128 = 63, and 128 - 63 = 65 = 41h.
        c.rig.sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41});
        for (int p = 0; p < kPartCount; ++p) {
            SCOPED_TRACE(p);
            const ControlPart& cp = s.controlLayer().part(p);
            EXPECT_EQ(cp.level, 100);
            EXPECT_EQ(cp.pan, 64);
            EXPECT_EQ(cp.reverbSend, 40);
            EXPECT_EQ(cp.chorusSend, 0);
            // Only bits 7, 1 and 0 are compared: bits 7 and 0 must be set and bit 1 clear,
            // whatever the others hold.
            EXPECT_EQ(cp.modeFlags & 0x83, 0x81);
            EXPECT_EQ(cp.controllerSetup[1][0], 66);
            EXPECT_EQ(cp.controllerSetup[0][4], 10);
            EXPECT_EQ(s.part(p).drumMap, (p & 15) == 0 ? 1 : 0);
            EXPECT_EQ(s.part(p).rx[kRxNrpn], 1);
        }
        // Channels count from 0. The first part of each sixteen takes channel 9, the next nine
        // take 0 to 8, and the last six keep their own number.
        const uint8_t channels[16] = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};
        for (int p = 0; p < kPartCount; ++p) EXPECT_EQ(s.part(p).rxChannel, channels[p & 15]) << p;
    }
    {
        Changed c;
        Synth& s = c.rig.synth();
        // The same reset with a checksum one too low. The level of 30 and receive channel 5 from
        // the set-up must survive, and the panel must report the error.
        c.rig.sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x40});
        EXPECT_EQ(s.controlLayer().part(kPart).level, 30);
        EXPECT_EQ(s.part(kPart).rxChannel, 5);
        c.rig.render(768 * 2);
        EXPECT_EQ(panelLine(s), "Check Sum Error ");
    }
}

// A DT1 body (after F0, before F7) to `address` with its checksum.
std::vector<uint8_t> dt1(uint32_t address, std::vector<uint8_t> data) {
    std::vector<uint8_t> message = testkit::dt1Message(address, data);
    return std::vector<uint8_t>(message.begin() + 1, message.end() - 1);
}

TEST(SystemExclusive, ParameterWalkTable) {
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        std::function<bool(const Synth&)> check;
    };
    // Rows that expect a refusal compare with the power-on value, such as 1024 for master tune or
    // 127 for master volume. Limits work both ways: 30h = 48 is raised to the bend floor of 64,
    // and 7Fh = 127 is lowered to a key shift of 88. In the walk from 40 11 19, the four bytes
    // land on 19, 1A, 1B and 1C, so the first sets the level and the fourth the pan.
    const Case cases[] = {
        {"master tune of 4 bytes: (0 x 16 + 4) x 256 + 1 x 16 + 2", dt1(0x400000, {0x00, 0x04, 0x01, 0x02}),
         [](const Synth& s) { return s.controlLayer().moduleState(0).masterTune == 1042; }},
        {"master tune of 3 bytes writes nothing", dt1(0x400000, {0x00, 0x04, 0x01}),
         [](const Synth& s) { return s.controlLayer().moduleState(0).masterTune == 1024; }},
        {"master tune limited to 2024", dt1(0x400000, {0x0F, 0x0F, 0x0F, 0x0F}),
         [](const Synth& s) { return s.controlLayer().moduleState(0).masterTune == 2024; }},
        {"tone number of 1 byte writes nothing", dt1(0x401100, {0x05}),
         [](const Synth& s) { return s.part(kPart).bankSelectMsb == 0; }},
        {"tone number of 2 bytes selects on the second part of port A", dt1(0x401100, {0x00, 0x03}),
         [](const Synth& s) { return s.part(kPart).programNumber == 3; }},
        {"master volume, universal", {0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40},
         [](const Synth& s) { return s.controlLayer().moduleState(0).masterVolume == 0x40; }},
        {"a body byte of 80h or more is ignored", {0x7F, 0x7F, 0x04, 0x01, 0x00, 0x80},
         [](const Synth& s) { return s.controlLayer().moduleState(0).masterVolume == 127; }},
        {"controller set-up: BEND pitch control floor 64", dt1(0x402110, {0x30}),
         [](const Synth& s) { return s.controlLayer().part(kPart).controllerSetup[1][0] == 64; }},
        {"controller set-up: MOD pitch control floor 40", dt1(0x402100, {0x00}),
         [](const Synth& s) { return s.controlLayer().part(kPart).controllerSetup[0][0] == 40; }},
        {"key shift limited to 88", dt1(0x401116, {0x7F}),
         [](const Synth& s) { return s.controlLayer().part(kPart).keyShift == 88; }},
        {"receive channel limited to 16", dt1(0x401102, {0x7F}),
         [](const Synth& s) { return s.part(kPart).rxChannel == 16; }},
        {"50 00 xx is ignored in one module", dt1(0x500004, {0x10}),
         [](const Synth& s) { return s.controlLayer().moduleState(16).masterVolume == 127; }},
        {"a walk over the part block writes level and pan", dt1(0x401119, {0x11, 0x00, 0x00, 0x22}),
         [](const Synth& s) { return s.controlLayer().part(kPart).level == 0x11 && s.controlLayer().part(kPart).pan == 0x22; }},
        {"GM system on ignores bank select", {0x7E, 0x7F, 0x09, 0x01},
         [](const Synth& s) { return s.part(kPart).ignoreBankMsb && s.part(kPart).rx[kRxNrpn] == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each row, since the refusal rows rely on untouched power-on values.
        SynthRig rig;
        std::vector<uint8_t> message{0xF0};
        for (uint8_t b : c.body) message.push_back(b);
        message.push_back(0xF7);
        rig.synth().systemExclusive(message, 0);
        EXPECT_TRUE(c.check(rig.synth()));
    }
}

TEST(SystemExclusive, PortAssignmentStopsAtTheFirstBadValue) {
    SynthRig rig;
    // The four bytes go to parts 16 to 19 in turn. The 2 is not a port, so the walk ends there;
    // part 19 staying on port 1 shows that the final 0 was not applied either.
    rig.gsWrite(0x000110, {0, 1, 2, 0});
    EXPECT_EQ(rig.synth().partPort(16), 0);
    EXPECT_EQ(rig.synth().partPort(17), 1);
    EXPECT_EQ(rig.synth().partPort(18), 1);
    EXPECT_EQ(rig.synth().partPort(19), 1);
    // Part 16 now listens on port A: a note on channel 10 of port A plays it too.
    rig.synth().noteOn(9, 40, 100, 0);
    EXPECT_EQ(rig.synth().controlLayer().part(16).noteSlots.size(), 1);
}

TEST(SystemExclusive, ModeSetToDualPostsItsMessageAndResetsBothPorts) {
    Changed c;
    Synth& s = c.rig.synth();
    c.rig.gsWrite(0x00007F, {1});
    EXPECT_TRUE(s.dualModule());
    EXPECT_EQ(s.controlLayer().part(kPart).level, 100);
    EXPECT_EQ(s.controlLayer().part(17).level, 100);
    c.rig.render(768 * 2);
    EXPECT_EQ(panelLine(s), "    Mode 2      ");
    // In two-module mode 50 00 04 reaches module B.
    c.rig.gsWrite(0x500004, {0x22});
    EXPECT_EQ(s.controlLayer().moduleState(16).masterVolume, 0x22);
    EXPECT_EQ(s.controlLayer().moduleState(0).masterVolume, 127);
}

TEST(SystemExclusive, EffectWritesReachTheEffectsAndTheInsertionUnit) {
    SynthRig rig;
    Synth& s = rig.synth();
    rig.gsWrite(0x400133, {0x50});  // reverb level
    EXPECT_EQ(s.effectParameters().values(0)[gsfx::reverbLevel], 0x50);
    rig.gsWrite(0x400300, {0x01, 0x10});  // EFX type 01 10: Overdrive
    rig.render(kInternalRate);
    EXPECT_EQ(s.insertionUnit().target().msb, 0x01);
    EXPECT_EQ(s.insertionUnit().target().lsb, 0x10);
}

TEST(SystemExclusive, MalformedMessagesChangeNothing) {
    // The row addressed to 7F 7F 7F has a matching checksum (3 x 127 = 381, 381 mod 128 = 125, 128
    // - 125 = 3), so it is the address that has to be turned down.
    const std::vector<std::vector<uint8_t>> messages = {
        {},
        {0xF0},
        {0xF7, 0x41},
        {0xF0, 0xF7},
        {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0xF7},
        {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x40},  // no checksum byte room: too short
        {0xF0, 0x7E, 0x7F, 0x09},
        {0xF0, 0x41, 0x10, 0x42, 0x12, 0x7F, 0x7F, 0x7F, 0x00, 0x03, 0xF7},
        {0xF0, 0x41, 0x10, 0x42, 0x12, 0x0C, 0x20, 0x10, 0x7F, 0x05, 0x38, 0xF7},  // part 127 refused
    };
    for (const std::vector<uint8_t>& m : messages) {
        SynthRig rig;
        // Held by value, so that it keeps the contents from before the message.
        const UserDataAreas before = rig.synth().userData();
        rig.synth().systemExclusive(m, 0);
        EXPECT_EQ(rig.synth().controlLayer().moduleState(0).masterVolume, 127);
        EXPECT_EQ(rig.synth().userData().instruments, before.instruments);
    }
}

}  // namespace
}  // namespace gs88

namespace gs88 {
namespace {

// With the module's routing features on (as built), an output assign of 2 or 3 (40 4p 21) sends a part's voices
// wholly to one side of its pair; once 00 00 05 routes the outputs elsewhere the assign no longer holds the pan.
TEST(SystemExclusive, AnOutputAssignHoldsThePanUnlessTheOutputsAreRoutedElsewhere) {
    struct Case {
        const char* name;
        uint8_t routing;
        uint8_t assign;
        double leftOverRight;  // 0 for right only, 1 balanced, large for left only
    };
    const Case cases[] = {
        {"no assign", 0, 0, 1.0},       {"assign 1 keeps the pan", 0, 1, 1.0}, {"assign 2: left", 0, 2, 100.0},
        {"assign 3: right", 0, 3, 0.0}, {"routed elsewhere", 1, 2, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SynthRig rig;
        rig.gsWrite(0x000005, {c.routing});
        rig.gsWrite(0x404121, {c.assign});
        rig.synth().noteOn(0, 60, 100, 0);
        const testkit::Rendered out = rig.render(12000);
        // Skips the first 4000 of the 12000 samples, so the note's onset does not count in the
        // balance.
        const double left = test_kit::rms(std::span<const float>(out.left.data() + 4000, 8000));
        const double right = test_kit::rms(std::span<const float>(out.right.data() + 4000, 8000));
        // Silence would leave the ratio below without meaning, so the test stops here, remaining
        // cases included.
        ASSERT_GT(left + right, 1e-3);
        if (c.leftOverRight == 1.0) {
            EXPECT_NEAR(left / right, 1.0, 0.02);
        } else if (c.leftOverRight == 0.0) {
            // Compares by multiplying, because the muted side may be exactly 0 and could not serve
            // as a divisor.
            EXPECT_GT(right, 50 * left);
        } else {
            EXPECT_GT(left, 50 * right);
        }
    }
}

}  // namespace
}  // namespace gs88
