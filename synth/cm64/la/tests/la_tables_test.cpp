/*
 * Checks the lookup tables at chosen entries and by their general shape: the octave step of the
 * level table and its halved copy.
 */
#include "synth/cm64/la/la_tables.hpp"

#include <gtest/gtest.h>

namespace {

TEST(LaTables, TellingValues) {
    const LaTables& t = la_build_tables();
    struct Case {
        const char* name;
        uint32_t actual;
        uint32_t expected;
    };
    // The entries sit at the ends and octave points. exp doubles over 512 steps, from 4096 to
    // 8192, and pw_threshold halves over 1024. The second half of half_sine_log mirrors sine_log,
    // so its entry 512 equals the last one of sine_log.
    const Case cases[] = {
        {"exp[0]", t.exp[0], 4096},
        {"exp[256]", t.exp[256], 5793},
        {"exp[511]", t.exp[511], 8181},
        {"exp[512]", t.exp[512], 8192},
        {"sine_log[0]", t.sine_log[0], 8191},
        {"sine_log[1]", t.sine_log[1], 7950},
        {"sine_log[511]", t.sine_log[511], 0},
        {"half_sine_log[1023]", t.half_sine_log[1023], 8191},
        {"half_sine_log[512]", t.half_sine_log[512], t.sine_log[511]},
        {"level_amp[2048]", t.level_amp[2048], 1},
        {"level_amp[8191]", t.level_amp[8191], 63},
        {"level_amp[16383]", t.level_amp[16383], 16372},
        {"level_amp_half[16383]", t.level_amp_half[16383], 8186},
        {"slope[0]", t.slope[0], 2048},
        {"slope[7167]", t.slope[7167], 261952},
        {"pw_threshold[0]", t.pw_threshold[0], 32760},
        {"pw_threshold[1024]", t.pw_threshold[1024], 16380},
        {"pw_threshold[4095]", t.pw_threshold[4095], 2049},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(LaTables, LevelAmplitudeDoublesPerOctaveAndNeverFalls) {
    const LaTables& t = la_build_tables();
    for (uint32_t j = 1; j < 16384; ++j) ASSERT_LE(t.level_amp[j - 1], t.level_amp[j]) << j;
    // 1024 steps are one octave: 6.02 dB.
    for (uint32_t j = 10240; j + 1024 < 16384; j += 97) {
        // The amplitudes are whole numbers. From 10240 on they are 256 or more, so rounding moves
        // the ratio by less than the 0.01 allowed; lower down it would not.
        EXPECT_NEAR(double(t.level_amp[j + 1024]) / t.level_amp[j], 2.0, 0.01) << j;
    }
    // The tables are built once and shared, so a second call returns the same object.
    EXPECT_EQ(&la_build_tables(), &t);
}

// The interpolated PCM stream reads the half table as the full one shifted down.
TEST(LaTables, HalfLevelTableIsTheFullTableHalved) {
    const LaTables& t = la_build_tables();
    for (uint32_t j = 0; j < 16384; ++j) ASSERT_EQ(t.level_amp_half[j], t.level_amp[j] >> 1) << j;
}

}  // namespace
