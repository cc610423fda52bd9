// CleanGtMulti1 (04 03), CleanGtMulti2 (04 04) and Bass Multi (04 05): the delay's echo times from the descriptors'
// offsets, the compressors' look-ahead, 04 03's shared dry signal, 04 04's free-running wah control and its band
// groups, and 04 05's amplifier arriving a call late.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

const InsertionTypeDescriptor& cleanGtMulti1() {
    return findInsertionType(0x04, 0x03);
}
const InsertionTypeDescriptor& cleanGtMulti2() {
    return findInsertionType(0x04, 0x04);
}
const InsertionTypeDescriptor& bassMulti() {
    return findInsertionType(0x04, 0x05);
}

using Settings = std::vector<std::pair<std::string, int>>;

void apply(Rig& rig, const Settings& settings) {
    for (const auto& [name, value] : settings) rig.set(name, value);
}

size_t delayTapIndex(const InsertionTypeDescriptor& d, const std::string& name) {
    for (size_t i = 0; i < d.delayOffsetCount; ++i) {
        if (name == d.delayOffsets[i].name) return i;
    }
    ADD_FAILURE() << name;
    return 0;
}

// The dry chain through flat equalisers into both voices and the delay, the left output carrying only the delay's
// filtered feedback (one half of the tap word, no repeat).
const Settings kCleanGt1Echo = {{"mix_2.gain", 32},   {"shelfPair_1.b0", 32}, {"shelfPair_1.b02", 32},
                                {"gain_3.gain", 127}, {"mix_8.gain", 64},     {"gain_8.gain", 32},
                                {"mix_9.gain", 0},    {"mix_9.gain2", 127}};
const Settings kCleanGt2Echo = {
    {"mix_3.gain", 32},   {"mix_3.gain2", 0},  {"shelfPair_1.b0", 32}, {"shelfPair_1.b02", 32}, {"mix_4.gain", 32},
    {"gain_6.gain", 127}, {"gain_7.gain", 32}, {"mix_6.gain", 127},    {"mix_7.gain", 127},     {"mix_8.gain2", 64},
    {"mix_8.gain3", 64},  {"iir1_4.b0", 64},   {"mix_9.gain", 0},      {"mix_9.gain2", 127}};

// Words age towards higher offsets, so a tap at 16384 + k reads the delay line's word of k calls back. A tap on the
// write position (delay time 0) reads before the write: that slot last took a word of the line written below it,
// the compressor's at 12288 in 04 03 (4096 calls back), the modulation line's at 0 in 04 04 (16384 calls back).
TEST(CleanGtMultis, DelayEchoesAfterTheDescriptorsTapDistance) {
    struct Case {
        const InsertionTypeDescriptor* type;
        const Settings* settings;
        const char* tap;
        int offset;  // -1: the descriptor's own
        size_t echo;
    };
    const Case cases[] = {
        {&cleanGtMulti1(), &kCleanGt1Echo, "delayTap_2.tapPosition", -1, 3840},
        {&cleanGtMulti1(), &kCleanGt1Echo, "delayTap_2.tapPosition", 16384 + 77, 77},
        {&cleanGtMulti1(), &kCleanGt1Echo, "delayTap_2.tapPosition", 16384, 4096},
        {&cleanGtMulti2(), &kCleanGt2Echo, "delayTap_1.tapPosition", -1, 960},
        {&cleanGtMulti2(), &kCleanGt2Echo, "delayTap_1.tapPosition", 16384, 16384},
    };
    for (const Case& c : cases) {
        Rig rig(*c.type);
        apply(rig, *c.settings);
        const size_t tap = delayTapIndex(*c.type, c.tap);
        if (c.offset >= 0) rig.block.delayOffsets[tap] = c.offset;
        const size_t n = c.echo + 40;
        const auto y = lefts(rig.run(std::vector<int32_t>(n, 0), impulse(0x400000, n)));
        const size_t first = firstDeparture(y, rig.silence().left);
        EXPECT_EQ(first, c.echo) << c.type->displayName << " tap " << rig.block.delayOffsets[tap];
    }
}

// 04 03's feedback filter: mix_8 weighs the tap word with gain and the previous feedback with gain2, so with both
// at one half each repeat's tail halves every call.
TEST(CleanGtMultis, FeedbackFilterShapesEachRepeat) {
    Rig rig(cleanGtMulti1());
    apply(rig, kCleanGt1Echo);
    rig.set("mix_8.gain2", 64);
    const auto y = lefts(rig.run(std::vector<int32_t>(3860, 0), impulse(0x400000, 3860)));
    const int32_t rest = rig.silence().left;
    const double first = y[3840] - rest;
    EXPECT_GT(first, 0x40000);
    for (size_t k = 1; k < 6; ++k) EXPECT_NEAR((y[3840 + k] - rest) / first, std::pow(0.5, double(k)), 0.01) << k;
}

// The compressor with unit gain through its line and the dry path off: the first loud output sample comes the
// line's length after the input's, 32 calls in 04 03 and 50 in 04 05.
const Settings kCompressorThrough = {
    {"envelope_1.offset3", 127}, {"envelope_1.offset3Low", 255}, {"envelope_1.gain3", 32}, {"gain_2.gain", 8},
    {"gainChain_1.gain", 32},    {"gainChain_1.gain2", 32},      {"mix_2.gain", 0},        {"mix_2.gain2", 32}};

TEST(CleanGtMultis, CompressorLooksAheadByItsLine) {
    struct Case {
        const InsertionTypeDescriptor* type;
        Settings path;
        size_t lookAhead;
    };
    const Case cases[] = {
        {&cleanGtMulti1(), {{"shelfPair_1.b0", 32}, {"shelfPair_1.b02", 32}, {"gain_3.gain", 127}}, 32},
        {&bassMulti(),
         {{"mix_6.gain", 32},
          {"shelfPair_2.b0", 32},
          {"shelfPair_2.b02", 32},
          {"mix_7.gain", 32},
          {"gain_6.gain", 127}},
         50},
    };
    constexpr size_t kStep = 2000;
    for (const Case& c : cases) {
        Rig rig(*c.type);
        apply(rig, kCompressorThrough);
        apply(rig, c.path);
        std::vector<int32_t> right(kStep + 400, 0);
        const auto tone = sine(1000.0, 0x600000, 400);
        std::copy(tone.begin(), tone.end(), right.begin() + kStep);
        // The tone's first sample is 0: it starts at the next.
        const auto y = lefts(rig.run(std::vector<int32_t>(right.size(), 0), right));
        EXPECT_EQ(firstDeparture(y, rig.silence().left), kStep + 1 + c.lookAhead) << c.type->displayName;
    }
}

// gain_4 stays at 32 (no step writes it), so with the voices' wet weights off both outputs carry one dry signal,
// the right one a call later.
TEST(CleanGtMultis, CleanGtMulti1sVoicesMixTheSameDrySignal) {
    const InsertionTypeDescriptor& d = cleanGtMulti1();
    Rig rig(d);
    const int16_t g4 = rig.index("gain_4.gain");
    EXPECT_EQ(d.coefficients[g4].initialValue, 32);
    for (size_t i = 0; i < d.stepCount; ++i) EXPECT_NE(d.steps[i].coefficient, g4) << i;
    apply(rig, {{"mix_2.gain", 32}, {"shelfPair_1.b0", 32}, {"shelfPair_1.b02", 32}, {"gain_3.gain", 127}});
    const auto frames = rig.run(noise(0x300000, 3000, 11));
    EXPECT_GT(std::count_if(frames.begin(), frames.end(), [](const Frame& f) { return std::abs(f.left) > 0x1000; }),
              2000);
    for (size_t n = 0; n + 1 < frames.size(); ++n) ASSERT_EQ(frames[n + 1].right, frames[n].left) << n;
}

// The wah's LFO moves the smoothed control while the type is idle: after silence a tone meets another tuning than
// in a fresh program, though the silent program stayed idle throughout.
TEST(CleanGtMultis, CleanGtMulti2sWahControlRunsOnThroughSilence) {
    const Settings wah = {{"mix_3.gain", 0},     {"mix_3.gain2", 32},    {"gain_5.gain", 32},     {"mix_2.gain", 32},
                          {"gain_2.gain", 32},   {"gain_4.gain", 32},    {"offset_2.gain", 32},   {"lfo_1.rate", 4},
                          {"lfo_1.gain2", 0x30}, {"shelfPair_1.b0", 32}, {"shelfPair_1.b02", 32}, {"mix_4.gain", 32},
                          {"gain_6.gain", 127}};
    Rig fresh(cleanGtMulti2());
    Rig waited(cleanGtMulti2());
    apply(fresh, wah);
    apply(waited, wah);
    for (int i = 0; i < 1500; ++i) {
        waited.silence();
        ASSERT_TRUE(waited.isIdle()) << i;
    }
    const auto tone = sine(700.0, 0x300000, 400);
    const auto a = lefts(fresh.run(tone));
    const auto b = lefts(waited.run(tone));
    EXPECT_NE(a, b);
}

// Both groups of the band parameter (8) take the band from parameter 8's own register.
TEST(CleanGtMultis, CleanGtMulti2sBandGroupsReadParameter8) {
    const InsertionTypeDescriptor& d = cleanGtMulti2();
    EXPECT_EQ(d.parameters[7].group, 10);
    for (int g : {10, 11}) {
        const StepGroup& group = d.stepGroups[g];
        int reads = 0;
        for (int32_t i = group.first; i < group.first + group.count; ++i) {
            const CoefficientStep& s = d.steps[i];
            if (s.kind == 22) {
                EXPECT_EQ(s.registerSource, 7) << g;  // P8
                ++reads;
            }
        }
        EXPECT_EQ(reads, 1) << g;
    }
}

// 04 05 with its dry compressor output driving both the bass drive (every stage at unit gain) and the amplifier,
// whose output is svf2_1's low output from the previous call's state: routed alone into mix_5 it departs one call
// after the drive routed alone.
TEST(CleanGtMultis, BassAmplifierReachesMix5OneCallAfterItsInput) {
    const Settings chain = {
        {"mix_2.gain", 32},        {"mix_2.gain2", 0},        {"iir1_2.b0", 127},        {"biquad_1.b0", 127},
        {"gainChain_2.gain", 32},  {"gainChain_2.gain2", 32}, {"gainChain_2.gain3", 32}, {"gainChain_2.gain4", 32},
        {"gainChain_2.gain5", 32}, {"gainChain_2.gain6", 32}, {"gain_3.gain", 127},      {"iir1_3.b0", 32},
        {"iir1_4.b0", 127},        {"biquad_2.b0", 127},      {"biquad_3.b0", 32},       {"gain_4.gain", 32},
        {"iir1_5.b0", 64},         {"mix_3.gain", 32},        {"mix_4.gain2", 127},      {"svf2_1.gain", 32},
        {"svf2_1.gain4", 127},     {"svf2_1.k2", 64},         {"svf2_1.k", 64},          {"gain_5.gain", 32},
        {"mix_6.gain", 0},         {"mix_6.gain2", 32},       {"shelfPair_2.b0", 32},    {"shelfPair_2.b02", 32},
        {"mix_7.gain", 32},        {"gain_6.gain", 127},      {"mix_9.gain", 127}};
    auto departure = [&](int drive, int amplifier) {
        Rig rig(bassMulti());
        apply(rig, chain);
        rig.set("mix_5.gain", drive);
        rig.set("mix_5.gain2", amplifier);
        const auto y = lefts(rig.run(std::vector<int32_t>(100, 0), impulse(0x400000, 100)));
        return firstDeparture(y, rig.silence().left);
    };
    const size_t drive = departure(32, 0);
    ASSERT_LT(drive, 50u);
    EXPECT_EQ(departure(0, 32), drive + 1);
}

}  // namespace
}  // namespace gs88
