// The reverb setup from the reverb type and its parameters, read through a synthetic program ROM's reverb tables.
#include "synth/mu2000/effect_bus/reverb_setup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "synth/mu2000/native_fx/tests/kit/synthetic_program_rom.hpp"
#include "synth/mu2000/tests/kit/reverb_fields.hpp"

namespace smu2000 {
namespace {

using native_fx::testing::synthetic_program_rom;

// Writes chosen entries into the tables of a synthetic program ROM, builds a reverb setup from
// them and compares its fields with values worked out by hand. The fixture holds the ROM and the
// sixteen parameter words, and its build function passes both on with a reverb index, so a test
// writes its entries first and builds afterwards. Entries stay in place between builds of the same
// test. Some tests also configure a reverb_unit with the result to check its sub-block length or
// its output.
constexpr uint32_t allpass_sets = 0x18F510;
constexpr uint32_t decay_levels = 0x18F028;
constexpr uint32_t decay_table = 0x18F06E;
constexpr uint32_t reverb_times = 0x18EF0C;
constexpr uint32_t room_patterns = 0x18BE6A;
constexpr uint32_t room_decays = 0x18FBAA;

class ReverbSetup : public ::testing::Test {
protected:
    reverb_setup build(uint32_t index) {
        system_effect_context c;
        c.rom = rom_->view();
        c.reverb_index = index;
        c.reverb_words = words_;
        reverb_setup s;
        // The fill pattern is neither zero nor a likely result, so a field that the build forgets
        // to write fails the checks instead of passing by chance.
        std::memset(&s, 0x55, sizeof s);
        build_reverb_setup(c, s);
        return s;
    }

    std::unique_ptr<synthetic_program_rom> rom_ = std::make_unique<synthetic_program_rom>();
    std::array<int16_t, 16> words_{};  // p1 is words_[0]
};

// Compares the raw bytes, so a negative zero or an unwritten padding byte counts as a failure too.
bool all_zero(const reverb_setup& s) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&s);
    return std::all_of(bytes, bytes + sizeof s, [](uint8_t b) { return b == 0; });
}

bool all_finite(const reverb_setup& s) {
    const std::vector<float> v = testing::reverb_setup_floats(s);
    return std::all_of(v.begin(), v.end(), [](float f) { return std::isfinite(f); });
}

TEST_F(ReverbSetup, ReverbIndexZeroIsTheReverbSwitchedOff) {
    // Non-zero parameters show that index 0 ignores them.
    words_.fill(100);
    const reverb_setup s = build(0);
    EXPECT_TRUE(all_zero(s));
    auto unit = std::make_unique<reverb_unit>();
    unit->configure(s);
    // Here all delays are zero, yet the unit must still give its full sub-block length and not a
    // length of 0.
    EXPECT_EQ(unit->sub_block_length(), 32);
}

TEST_F(ReverbSetup, ParameterFifteenSetsTheEarlyFeedback) {
    const struct {
        int16_t p15;
        float gain;
    } cases[] = {{64, 0.0f}, {0, -32000.0f / 32768.0f}, {127, (127 * 500 - 32000) / 32768.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p15);
        // Parameters count from 1 and the array from 0, so p15 is element 14. The gain is (500 x
        // p15 - 32000) / 32768: 64 gives 0 and 127 gives 31500 / 32768.
        words_[14] = c.p15;
        const reverb_setup s = build(1);
        EXPECT_EQ(s.early_feedback[0], c.gain);
        EXPECT_EQ(s.early_feedback[1], c.gain);
    }
}

// A word of 2 is 0.88 samples and would be cut to 0, so 1 is the lowest delay. Products that are
// whole numbers are expected one lower: 4000 x 0.441 = 1764 gives 1763.
TEST_F(ReverbSetup, AnAllpassDelayWordBelowThreeIsOneSample) {
    const struct {
        uint16_t word;
        int32_t delay;
    } cases[] = {{0, 1}, {2, 1}, {100, 44}, {4000, 1763}};  // 10 us units: 1 ms is 44.1 samples
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        // The other pairs get long delays, so the first one alone decides the sub-block length
        // below.
        for (int32_t pair = 0; pair < 6; ++pair) rom_->put_u16(allpass_sets + 4 * uint32_t(pair), 4000);
        rom_->put_u16(allpass_sets, c.word);
        const reverb_setup s = build(1);
        EXPECT_EQ(s.diffuser_delay[0], c.delay);
        auto unit = std::make_unique<reverb_unit>();
        unit->configure(s);
        // A sub-block may not be longer than the shortest delay: 1 sample gives 1, while 44 and
        // 1763 both give the limit of 32.
        EXPECT_EQ(unit->sub_block_length(), std::min(c.delay, 32));
    }
}

TEST_F(ReverbSetup, WithoutAStereoOffsetTheRightOutputAllpassesTakeTheLeftDelays) {
    const std::array<uint16_t, 4> words = {1000, 2000, 3000, 4000};  // pairs 2-5
    for (size_t i = 0; i < words.size(); ++i) rom_->put_u16(allpass_sets + 4 * uint32_t(2 + i), words[i]);
    words_[1] = 0;
    reverb_setup s = build(1);
    // The first two values are the left side and the last two the right. With p2 at 0 the words
    // 3000 and 4000 are not used, and with p2 at 1 they give 1322 and 1763.
    EXPECT_EQ(s.output_delay, (std::array<int32_t, 4>{440, 881, 440, 881}));
    words_[1] = 1;
    s = build(1);
    EXPECT_EQ(s.output_delay, (std::array<int32_t, 4>{440, 881, 1322, 1763}));
}

// Room types (index 9-12) pick each line pair's decay level by the reverb time nearest to the room's.
class RoomReverb : public ReverbSetup {
protected:
    // Sets up a room time of 1000 and two possible results: level 100 leads to decay index 64 and
    // a gain of 0x4000 / 32768 = 0.5, and other levels lead to entries left without a gain.
    RoomReverb() {
        rom_->put_float(reverb_times, 10.0f);                                                  // the time of p1 = 0
        for (uint32_t i = 0; i < 3; ++i) rom_->put_u16(room_patterns + 12 * 9 + 2 * i, 1000);  // 10 x 1000 / 10
        rom_->put_u8(room_decays, 20);
        rom_->put_u16(decay_table + 4 * 64 + 2, 0x4000);  // input gain 0.5 at decay index 100 + 20 - 56
        rom_->put_u8(decay_levels + 70, 100);             // the last entry's level
    }
};

TEST_F(RoomReverb, ATimeThatNoEntryReachesTakesTheLastEntry) {
    // The times rise only to 70, far below the 1000 of the room, so the search runs to entry 70
    // with its level of 100.
    for (uint32_t n = 1; n < 71; ++n) rom_->put_float(reverb_times + 4 * n, float(n));
    EXPECT_EQ(build(9).tank_input_gain[0], 0.5f);
    // Entry 0 also supplies the time for p1 = 0, so this makes the room's own time NaN, and no
    // comparison with it is true.
    rom_->put_float(reverb_times, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(build(9).tank_input_gain[0], 0.5f) << "a NaN time reaches no entry either";
}

TEST_F(RoomReverb, ATimeThatAnEntryReachesTakesTheNearerNeighbour) {
    for (uint32_t n = 1; n < 71; ++n) rom_->put_float(reverb_times + 4 * n, float(100 * n));
    rom_->put_u8(decay_levels + 10, 90);  // entry 10 = 1000 exactly: level 90, decay index 54 -> 0
    rom_->put_u8(decay_levels + 11, 100);
    EXPECT_EQ(build(9).tank_input_gain[0], 0.0f);
    // The neighbours are now 40 below and 10 above the target, so entry 11 with level 100 wins.
    // The times must keep rising from 900 to 1200 around them.
    rom_->put_float(reverb_times + 4 * 10, 960.0f);  // 1000 lies nearer 1010 than 960
    rom_->put_float(reverb_times + 4 * 11, 1010.0f);
    EXPECT_EQ(build(9).tank_input_gain[0], 0.5f);
}

TEST_F(ReverbSetup, ATankFilterPoleAtMinusOneGivesZeroCoefficientsNotInfinities) {
    // With k at -1 a division by 1 + k would be a division by zero.
    rom_->put_float(0x18A5E8, -1.0f);  // k of frequency index 0
    rom_->put_float(0x18A70C, 1.0f);
    rom_->put_u16(0x18F498 + 2, 4000);  // line 0 on
    rom_->put_u8(0x18F479, 60);
    // The level 60 less 56 is decay index 4. Its word is non-zero, so the zero feedback below
    // comes from the pole and not from an empty table.
    rom_->put_u16(decay_table + 4 * 4, 0xFFFF);
    const reverb_setup s = build(1);
    EXPECT_EQ(s.tank_length[0], 1763);
    EXPECT_EQ(s.tank_feedback[0], 0.0f);
    EXPECT_EQ(s.tank_damp_delayed[0], 0.0f);
    EXPECT_TRUE(all_finite(s));
}

TEST_F(ReverbSetup, RandomTablesAndParametersGiveAFiniteSetupThatRunsBounded) {
    // The fixed seed gives the same tables in each run, so a failing round can be repeated.
    std::mt19937 random(5);
    for (int32_t round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // Random words read as floats can also be infinities, NaN or denormals, which the build
        // has to turn into finite values.
        for (uint32_t at = 0x18A500; at < 0x18FC00; at += 4) rom_->put_u32(at, uint32_t(random()));
        for (int16_t& w : words_) w = int16_t(random());
        // Index 9 is a room type, and the last two lie far above the room types.
        for (uint32_t index : {1u, 9u, 200u, 0xFFFFFFFFu}) {
            const reverb_setup s = build(index);
            ASSERT_TRUE(all_finite(s));
            auto unit = std::make_unique<reverb_unit>();
            unit->configure(s);
            std::vector<float> in(64), left(64), right(64);
            // The remainder is made signed before 1000 is taken off, since an unsigned difference
            // would wrap. The input then stays within -1 to 1.
            for (float& x : in) x = float(int32_t(random() % 2001) - 1000) / 1000.0f;
            // The second call continues with the delay lines as the first one left them.
            for (int32_t at = 0; at < 64; at += 32) {
                unit->process(in.data() + at, in.data() + at, left.data() + at, right.data() + at, 32);
            }
            for (size_t i = 0; i < in.size(); ++i) {
                ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i]));
                ASSERT_LE(std::fabs(left[i]), 1.0f);
                ASSERT_LE(std::fabs(right[i]), 1.0f);
            }
        }
    }
}

}  // namespace
}  // namespace smu2000
