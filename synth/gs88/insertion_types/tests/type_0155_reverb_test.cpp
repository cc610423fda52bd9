// Reverb: pre-delay, diffuser and two loops, heard through four taps per side.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& reverb() {
    return findInsertionType(0x01, 0x55);
}

void setOffset(Rig& rig, std::string_view name, int16_t value) {
    const auto offsets = rig.type().delayOffsetTable();
    for (size_t i = 0; i < offsets.size(); ++i) {
        if (name == offsets[i].name) {
            rig.block.delayOffsets[i] = value;
            return;
        }
    }
    ADD_FAILURE() << "no delay offset " << name;
}

// The first sample at which each side's wet signal leaves its rest for a right impulse (which enters the line at
// once; the right output leaves a sample late).
std::pair<size_t, size_t> firstArrivals(Rig& rig, size_t samples) {
    rig.set("mix_12.gain", 0);
    rig.set("mix_14.gain", 0);
    const auto frames = rig.run(std::vector<int32_t>(samples, 0), impulse(0x400000, samples));
    const Frame rest = rig.silence();
    return {firstDeparture(lefts(frames), rest.left), firstDeparture(rights(frames), rest.right)};
}

TEST(Reverb, TheInitialLayoutDelaysThroughPreDelayDiffuserAndTheFirstLoopLine) {
    // Pre-delay 26944 - 24576 = 2368; the allpasses pass their input on at once and the diffuser's fourth stage
    // is a plain delay of 1483 - 1407 = 76; loop A's first allpass writes at 2150, where the left output tap at
    // 2627 hears it 477 samples later and the right tap at 3699 1549 samples later.
    Rig rig(reverb());
    const auto [left, right] = firstArrivals(rig, 5000);
    EXPECT_EQ(left, 2368u + 76u + 477u);
    EXPECT_EQ(right, 2368u + 76u + 1549u + 1u);
}

TEST(Reverb, TheShortLayoutTapsTheThirdAllpassDirectly) {
    // Variants 0 and 1: both first output taps sit at 705, reading the third allpass's line (written at 563)
    // 142 samples back, before the one-sample fourth stage.
    Rig rig(reverb());
    const std::pair<const char*, int16_t> layout[] = {
        {"delayWrite_2.writePosition", 0},     {"delayTap_1.tapPosition", 323},
        {"delayWrite_3.writePosition", 324},   {"delayTap_3.tapPosition", 562},
        {"delayWrite_4.writePosition", 563},   {"delayTap_4.tapPosition", 705},
        {"delayWrite_5.writePosition", 706},   {"delayTap_5.tapPosition", 707},
        {"delayWrite_6.writePosition", 708},   {"delayTap_7.tapPosition", 953},
        {"delayWrite_7.writePosition", 954},   {"delayTap_8.tapPosition", 1780},
        {"delayWrite_8.writePosition", 1781},  {"delayTap_9.tapPosition", 2286},
        {"delayWrite_9.writePosition", 2287},  {"delayTap_6.tapPosition", 3981},
        {"delayWrite_10.writePosition", 3982}, {"delayTap_11.tapPosition", 4248},
        {"delayWrite_11.writePosition", 4249}, {"delayTap_12.tapPosition", 5143},
        {"delayWrite_12.writePosition", 5144}, {"delayTap_13.tapPosition", 5610},
        {"delayWrite_13.writePosition", 5611}, {"delayTap_10.tapPosition", 7175},
        {"delayTap_14.tapPosition", 705},      {"delayTap_15.tapPosition", 3228},
        {"delayTap_16.tapPosition", 4398},     {"delayTap_17.tapPosition", 5871},
        {"delayTap_18.tapPosition", 705},      {"delayTap_19.tapPosition", 2569},
        {"delayTap_20.tapPosition", 4745},     {"delayTap_21.tapPosition", 6479}};
    for (const auto& [name, value] : layout) setOffset(rig, name, value);
    const auto [left, right] = firstArrivals(rig, 3000);
    EXPECT_EQ(left, 2368u + 142u);
    EXPECT_EQ(right, 2368u + 142u + 1u);
}

TEST(Reverb, TheLoopFeedbackSustainsTheTail) {
    // With both feedback pairs at 0 only the diffuser's and the loops' allpasses ring on, and they lose half at
    // every pass; the floored arithmetic then leaves a small constant residue.
    const auto tailLevel = [](bool feedback) {
        Rig rig(reverb());
        if (!feedback) {
            for (const char* pair : {"mix_7.gain2", "mix_9.gain2"}) {
                rig.set(pair, 0);
                rig.set(std::string(pair) + "Low", 0);
            }
        }
        const auto frames = rig.run(std::vector<int32_t>(20000, 0), impulse(0x400000, 20000));
        const auto left = lefts(frames);
        return windowLevels(std::vector<int32_t>(left.begin() + 15000, left.end()), 5000, rig.silence().left)[0];
    };
    EXPECT_GT(tailLevel(true), 5.0 * tailLevel(false));
}

}  // namespace
}  // namespace gs88
