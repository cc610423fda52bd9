// 3D Delay: side taps read before the line's write, into the spatial stage; a centre tap after it, fed back.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& delay3d() {
    return findInsertionType(0x01, 0x57);
}

constexpr int32_t kImpulse = 0x400000;

void setOffset(Rig& rig, std::string_view name, int16_t value) {
    const auto offsets = rig.type().delayOffsetTable();
    for (size_t i = 0; i < offsets.size(); ++i) {
        if (name == offsets[i].name) rig.block.delayOffsets[i] = value;
    }
}

// The left wet signal of a right impulse, which enters the line in its own sample.
std::vector<int32_t> leftWet(Rig& rig, size_t samples) {
    rig.set("mix_8.gain", 0);
    return lefts(rig.run(std::vector<int32_t>(samples, 0), impulse(kImpulse, samples)));
}

std::vector<size_t> echoes(const std::vector<int32_t>& y, int32_t rest) {
    std::vector<size_t> at;
    for (size_t i = 0; i < y.size(); ++i) {
        if (std::abs(y[i] - rest) > kImpulse / 100) at.push_back(i);
    }
    return at;
}

TEST(Delay3D, ASideTapReadsTheLineBeforeItsWrite) {
    // The side taps are read before the write, so a tap at T returns the word written T samples before; at 0 it
    // would reach a whole ring back, to a word the canceller's lines have long overwritten, and hears nothing.
    constexpr size_t kRun = 66000;  // past a whole ring
    const auto arrival = [](int16_t tap) {
        Rig rig(delay3d());
        for (const char* level : {"gain_2.gain", "gain_4.gain", "gain_6.gain", "mix_2.gain"}) rig.set(level, 0);
        setOffset(rig, "delayTap_1.tapPosition", tap);
        const auto y = leftWet(rig, kRun);
        return firstDeparture(y, rig.silence().left);
    };
    const size_t at6400 = arrival(6400);
    EXPECT_GE(at6400, 6400u);
    EXPECT_EQ(at6400 - arrival(1), 6399u);
    EXPECT_EQ(arrival(0), kRun);  // no departure in the whole run
}

TEST(Delay3D, TheCentreTapFeedsBackThroughTheLine) {
    // The centre tap at 9600 is read after the write; its feedback enters the line a sample later.
    Rig rig(delay3d());
    rig.set("gain_1.gain", 0);
    rig.set("gain_2.gain", 0);
    const auto y = leftWet(rig, 20000);
    EXPECT_EQ(echoes(y, rig.silence().left), (std::vector<size_t>{9600, 19201}));
}

TEST(Delay3D, TheCentreTapAtZeroReadsThisSamplesWord) {
    Rig rig(delay3d());
    for (const char* level : {"gain_1.gain", "gain_2.gain", "mix_2.gain"}) rig.set(level, 0);
    setOffset(rig, "delayTap_3.tapPosition", 0);
    const auto y = leftWet(rig, 100);
    EXPECT_EQ(echoes(y, rig.silence().left), (std::vector<size_t>{0}));
}

}  // namespace
}  // namespace gs88
