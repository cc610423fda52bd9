#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "synth/gs88/engine/synth.hpp"
#include "synth/gs88/tests/kit/synth_rig.hpp"

namespace gs88 {
namespace {

using testkit::SynthRig;
using testkit::SynthRomSet;

constexpr int kPart = 1;
constexpr int kChannel = 0;
constexpr int kDrumChannel = 9;

TEST(DrumMapsUserData, UserInstrumentBanksAfterConstruction) {
    struct Case {
        int bank;
        int map;
    };
    for (const Case& c : {Case{64, 2}, Case{65, 1}}) {
        SCOPED_TRACE(c.bank);
        SynthRig rig;
        Synth& s = rig.synth();
        rig.gsWrite(0x401130, {0x20});  // a tone modify byte, to see the part tone parameters reset
        s.controlChange(kChannel, 0, c.bank, 0);
        s.programChange(kChannel, 5, 0);
        const ControlPart& cp = s.controlLayer().part(kPart);
        EXPECT_EQ(cp.toneValid, 1);
        EXPECT_EQ(cp.toneAddress, SynthRomSet::tone) << "map " << c.map << " bank 0 program 5";
        EXPECT_EQ(s.part(kPart).programBank, c.bank);
        EXPECT_EQ(s.part(kPart).programNumber, 5);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(cp.toneParameters[static_cast<size_t>(k)], 64);
        const UserInstrument user = userInstrument(s.userData().instruments[static_cast<size_t>(c.bank - 64)], 5);
        EXPECT_EQ(user.map, c.map);
        EXPECT_EQ(user.bank, 0);
        EXPECT_EQ(user.program, 5);
    }
}

TEST(DrumMapsUserData, DrumSetsLoadFromTheRomAndTheUserSets) {
    SynthRig rig;
    Synth& s = rig.synth();
    EXPECT_EQ(std::string(s.drumMap(0).set.name.begin(), s.drumMap(0).set.name.end()).substr(0, 9), "Rig Drums");
    EXPECT_EQ(s.drumMap(0).userSet, -1);
    // Drum set 64 on map 1 is looked up in the control ROM, where there is none.
    s.controlChange(kDrumChannel, 32, 1, 0);
    s.programChange(kDrumChannel, 64, 0);
    EXPECT_EQ(s.drumMap(0).userSet, -1);
    EXPECT_EQ(s.part(0).programNumber, 0);
    // On map 2 it is user drum set 1, filled from drum set 0 of map 2.
    s.controlChange(kDrumChannel, 32, 2, 0);
    s.programChange(kDrumChannel, 64, 0);
    EXPECT_EQ(s.drumMap(0).userSet, 0);
    EXPECT_EQ(s.part(0).programNumber, 64);
    EXPECT_TRUE(s.drumMap(0).hasInstrument(40));
    EXPECT_EQ(s.drumMap(0).set.keyArrays[kDrumLevel][40], 127);
    s.noteOn(kDrumChannel, 40, 100, 0);
    EXPECT_EQ(s.controlLayer().part(0).noteSlots.size(), 1);
}

TEST(DrumMapsUserData, UserDrumKeyWithoutSourceMapHasNoInstrument) {
    SynthRig rig;
    Synth& s = rig.synth();
    rig.gsWrite(0x212A28, {0});  // user drum set 1, key source map of key 40, raw: the write limits to 1..3
    EXPECT_EQ(s.userData().drumSets[0][kUserKeySourceMapOffset + 40], 1);
    rig.gsWrite(0x290828, {0});  // raw area write: key source map of key 40 = 0
    EXPECT_EQ(s.userData().drumSets[0][kUserKeySourceMapOffset + 40], 0);
    s.controlChange(kDrumChannel, 32, 2, 0);
    s.programChange(kDrumChannel, 64, 0);
    EXPECT_FALSE(s.drumMap(0).hasInstrument(40));
    EXPECT_TRUE(s.drumMap(0).hasInstrument(41));
    s.noteOn(kDrumChannel, 40, 100, 0);
    EXPECT_EQ(s.controlLayer().part(0).noteSlots.size(), 0);
}

TEST(DrumMapsUserData, DrumSetupWritesTable) {
    struct Step {
        uint32_t address;
        uint8_t value;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::function<bool(const DrumMapBlock&)> check;
    };
    const Case cases[] = {
        {"chorus send 0 turns the send to delay", {{0x41064C, 0}},
         [](const DrumMapBlock& b) { return (b.set.keyArrays[kDrumFlags][0x4C] & 0x08) != 0; }},
        {"delay send 0 afterwards clears it", {{0x41064C, 0}, {0x41094C, 0}},
         [](const DrumMapBlock& b) { return (b.set.keyArrays[kDrumFlags][0x4C] & 0x08) == 0; }},
        {"play key", {{0x41014C, 30}}, [](const DrumMapBlock& b) { return b.set.keyArrays[kDrumPlayKey][0x4C] == 30; }},
        {"name position 2", {{0x410002, 'X'}}, [](const DrumMapBlock& b) { return b.set.name[2] == 'X'; }},
        {"name character limited to 32", {{0x410003, 5}}, [](const DrumMapBlock& b) { return b.set.name[3] == ' '; }},
        {"name position 12 changes nothing", {{0x41000C, 'X'}},
         [](const DrumMapBlock& b) { return std::string(b.set.name.begin(), b.set.name.begin() + 9) == "Rig Drums"; }},
        {"Rx. NOTE ON off", {{0x41084C, 0}}, [](const DrumMapBlock& b) { return (b.set.keyArrays[kDrumFlags][0x4C] & 0x10) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SynthRig rig;
        for (const Step& step : c.steps) rig.gsWrite(step.address, {step.value});
        EXPECT_TRUE(c.check(rig.synth().drumMap(0)));
    }
}

TEST(DrumMapsUserData, UserAreaWritesAndTransfers) {
    SynthRig rig;
    Synth& s = rig.synth();
    rig.gsWrite(0x281100, {7, 8, 9});  // user instrument area 2, bank array slots 0..2
    const UserInstrumentArea& area2 = s.userData().instruments[1];
    EXPECT_EQ(area2[128], 7);
    EXPECT_EQ(area2[129], 8);
    EXPECT_EQ(area2[130], 9);
    EXPECT_EQ(area2[131], 0);
    rig.gsWrite(0x281A7F, {1, 2, 3});  // the last byte of the area (10 x 128 + 127), then nothing past it
    EXPECT_EQ(area2[kUserInstrumentAreaSize - 1], 1);

    // Part 1's program into slot 9 of area 1.
    s.programChange(kChannel, 3, 0);
    rig.gsWrite(0x0C2010, {kPart, 9});
    const UserInstrument slot = userInstrument(s.userData().instruments[0], 9);
    EXPECT_EQ(slot.map, 3);
    EXPECT_EQ(slot.program, 3);

    // Drum map A1 into user drum set 2, then a key of it into user drum set 1.
    rig.gsWrite(0x41014C, {33});
    rig.gsWrite(0x0C2016, {1, 0});
    EXPECT_EQ(s.userData().drumSets[1][kDrumPlayKey * 128 + 0x4C], 33);
    rig.gsWrite(0x0C2018, {1, 0, 0x4C, 0x10});
    EXPECT_EQ(s.userData().drumSets[0][kDrumPlayKey * 128 + 0x10], 33);
}

TEST(DrumMapsUserData, TransfersOutOfRangeAreRefused) {
    const std::vector<std::vector<uint8_t>> transfers = {
        {0x10, 32, 0}, {0x12, 127, 5}, {0x14, 0, 0}, {0x14, 3, 0}, {0x16, 1, 2}, {0x18, 0, 1, 5, 5},
        {0x1C, 1, 127, 5, 5}, {0x10, 0},
    };
    for (const std::vector<uint8_t>& t : transfers) {
        SCOPED_TRACE(static_cast<int>(t[1]));
        SynthRig rig;
        const UserDataAreas before = rig.synth().userData();
        rig.synth().systemExclusive(testkit::dt1Message(0x0C2000 | t[0], std::span<const uint8_t>(t).subspan(1)), 0);
        EXPECT_EQ(rig.synth().userData().instruments, before.instruments);
        EXPECT_EQ(rig.synth().userData().drumSets, before.drumSets);
    }
}

}  // namespace
}  // namespace gs88

namespace gs88 {
namespace {

// Records the control ROM names but cannot hold count as not found: the program, drum set or layer stays as it was.
TEST(DrumMapsUserData, UnreadableRomRecordsCountAsNotFound) {
    testkit::ControlRomBuilder rom = testkit::synthControlRom();
    rom.mapInstrument(7, 0x1FFF00);                    // a tone past the image's end
    rom.mapInstrument(8, SynthRomSet::layered + 0x40, 0x80);  // a layered record whose layers name program 7
    rom.placeLayered(SynthRomSet::layered + 0x40, "Bad Layers", {1, 0, 7}, {1, 0, 7});
    rom.setDrumSetNumber(0, 1, 1);
    rom.setDrumSetEntry(1, 0x1F, 0xFF00);  // drum set 1 past the image's end
    SynthRig rig(rom);
    Synth& s = rig.synth();
    for (int program : {7, 8}) {
        SCOPED_TRACE(program);
        s.programChange(kChannel, program, 0);
        EXPECT_EQ(s.controlLayer().part(kPart).toneAddress, SynthRomSet::tone);
        EXPECT_EQ(s.controlLayer().part(kPart).toneValid, 1);
        EXPECT_EQ(s.part(kPart).programNumber, 0);
    }
    EXPECT_FALSE(s.part(kPart).layerActive);
    s.programChange(kDrumChannel, 1, 0);
    EXPECT_EQ(s.drumMap(0).sourceSet, 0);
    EXPECT_EQ(s.part(0).programNumber, 0);
    EXPECT_TRUE(s.drumMap(0).hasInstrument(40));
    s.noteOn(kChannel, 60, 100, 0);
    EXPECT_EQ(s.controlLayer().part(kPart).noteSlots.size(), 1);
}

}  // namespace
}  // namespace gs88
