// Every flow's output over a fixed run of noise, in 32-frame and in mixed-size calls, against the checksum it gave
// when it was built: a change for speed must leave every sample as it was.
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <string>
#include <vector>

#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"

namespace smu2000::native_fx {
namespace {

using namespace testing;

// With 32-frame calls this makes 256 whole calls. The mixed sizes add up to 53 frames a round, so
// 154 rounds cover 8162 frames and the last 30 go as calls of 1, 7 and 22, the final one cut short
// by the harness.
constexpr size_t checked_frames = 8192;

// Folds each sample into a running 32-bit hash, xor before multiply as in FNV-1a, with unsigned
// wrap-around. It works on the bit pattern, not the value, so even 0.0 against -0.0 gives another
// checksum. An empty vector returns the hash it was given, which lets calls be chained.
uint32_t hash_samples(uint32_t hash, const std::vector<float>& samples) {
    for (float sample : samples) {
        uint32_t bits = std::bit_cast<uint32_t>(sample);
        // Bytes are taken from the low end by shifting, so the result does not depend on the byte
        // order of the host.
        for (int32_t b = 0; b < 4; ++b, bits >>= 8) hash = (hash ^ (bits & 0xFFu)) * 16777619u;
    }
    return hash;
}

// Renders one case from scratch. ROM, harness and flow are all new for each call, so no delay
// memory or filter state carries over from one list of call sizes to the next. The ROM must be
// filled before configure, which reads it through the harness contexts.
uint32_t flow_checksum(const flow_case& c, const std::vector<int32_t>& call_sizes) {
    synthetic_program_rom rom;
    c.prepare_rom(rom);
    flow_harness harness(rom);
    // Replaces the waves the harness constructor made. The sines do not depend on the length asked
    // for, so this changes how far they reach, not their values; 32 values remain past the last
    // checked frame.
    harness.use_standard_waves(checked_frames + 32);
    auto flow = c.system ? create_system_flow(c.kind) : create_effect_flow(c.kind);
    // Reset comes before configure, so nothing that configure sets up is reset again before the
    // first sample.
    flow->reset();
    c.configure(harness, *flow);
    // Different seeds make the two inputs differ, so a flow that mixes up or merges its channels
    // cannot give the same output by accident of equal inputs.
    const stereo_signal out =
        harness.run(*flow, {white_noise(checked_frames, 1), white_noise(checked_frames, 2)}, call_sizes);
    // The right channel carries on from the hash of the left, so swapped outputs change the
    // checksum too.
    return hash_samples(hash_samples(2166136261u, out.left), out.right);
}

// Checksums of 32-frame calls and of calls of 1, 7, 32 and 13 frames in turn.
const std::map<std::string, std::pair<uint32_t, uint32_t>> golden = {
    {"ChorusWithFeedback", {0xbb407092u, 0xbb407092u}},
    {"FlangerShortestDelay", {0x11770946u, 0x11770946u}},
    {"ChorusShortTapsWrittenFirst", {0xc9717796u, 0xc9717796u}},
    {"PhaserWithFeedback", {0xf63513ffu, 0xf63513ffu}},
    {"DetuneTenCents", {0x08a775bau, 0x08a775bau}},
    {"Chorus3WithFeedback", {0x22443031u, 0x22443031u}},
    {"Chorus3MonoInputShortestTap", {0xe6b7f014u, 0xe6b7f014u}},
    {"AutoWahSweptByWave0", {0xd3c073ddu, 0xd3c073ddu}},
    {"TouchWahWithoutDrive", {0x1507f5fau, 0x1507f5fau}},
    {"DistortionOverdrive", {0xa529f6f0u, 0xa529f6f0u}},
    {"DistortionCompressorLike", {0x2d7b9e90u, 0x2d7b9e90u}},
    {"PitchShiftWithFeedback", {0x244d10efu, 0x244d10efu}},
    {"PitchShiftShortestFeedbackDelay", {0xc4fc3500u, 0xc4fc3500u}},
    {"PitchShiftEqualiser", {0x026e2addu, 0x026e2addu}},
    {"TalkModVowel", {0x3dd56865u, 0x3dd56865u}},
    {"LoFiStereo", {0xee4f70b9u, 0xee4f70b9u}},
    {"LoFiMonoFilteredWordLength", {0xe068009eu, 0xe068009eu}},
    {"StereoDistortionTone", {0x96dd106au, 0x96dd106au}},
    {"StereoDistortionAmpRow", {0xea80d632u, 0xea80d632u}},
    {"DistortionRotarySingleDepth", {0x474bfe04u, 0x474bfe04u}},
    {"DistortionRotaryTwoRotors", {0x7d2f1a29u, 0x7d2f1a29u}},
    {"WahDistortionDelayEcho", {0xe989607cu, 0xe989607cu}},
    {"WahDistortionDelayRecordOneSampleFeedback", {0xa0e8256au, 0xa0e8256au}},
    {"DistortionDelayVca", {0x9cb561ffu, 0x9cb561ffu}},
    {"DistortionDelayStereoTimes", {0x3ccfd051u, 0x3ccfd051u}},
    {"VDistortionDelayFromParameters", {0xe36975c1u, 0xe36975c1u}},
    {"VDistortionLeadAmpRecordDelay", {0xe15a9c84u, 0xe15a9c84u}},
    {"AmpSimulator2SineShaper", {0x8ae50286u, 0x8ae50286u}},
    {"AmpSimulator2RecordOnly", {0x5d190468u, 0x5d190468u}},
    {"RingModulatorWithVibrato", {0xaa42a2a3u, 0xaa42a2a3u}},
    {"LowResoCombWithFeedback", {0xfca2f49du, 0xfca2f49du}},
    {"LowResoFixedStaircaseSweptComb", {0xf2b56ea5u, 0xf2b56ea5u}},
    {"IsolatorThreeBands", {0xc3bbc17cu, 0xc3bbc17cu}},
    {"SliceSquareGate", {0xb92963c5u, 0xb92963c5u}},
    {"TurntableNoiseRampsAndCrusher", {0x762d00fbu, 0x762d00fbu}},
    {"ModulatedDelayRecordValues", {0x2add246au, 0x2add246au}},
    {"ModulatedDelayVariant18", {0xeddb4af1u, 0xeddb4af1u}},
    {"ModulatedDelayShortFeedback", {0x534082c7u, 0x534082c7u}},
    {"RotaryVariant27", {0xf5124ef4u, 0xf5124ef4u}},
    {"RotaryVariant30ShapedTaps", {0xb48627c1u, 0xb48627c1u}},
    {"PhaserVariant38", {0xd3a3bc5bu, 0xd3a3bc5bu}},
    {"PhaserVariant39", {0x260718c2u, 0x260718c2u}},
    {"EarlyReflectionRecordValues", {0xef072fddu, 0xef072fddu}},
    {"EarlyReflectionPattern", {0xfa9f7765u, 0xfa9f7765u}},
    {"Chorus3VariationRecordValues", {0xd05878d7u, 0xd05878d7u}},
    {"Chorus3VariationWithFeedback", {0x32150e1cu, 0x32150e1cu}},
    {"Chorus3VariationMonoShortestFeedback", {0x89c1a772u, 0x89c1a772u}},
    {"DualRotaryRecordValues", {0xfabb8fc4u, 0xfabb8fc4u}},
    {"DualRotaryVariant42", {0x5f764b4au, 0x5f764b4au}},
    {"DualRotaryVariant43", {0xe9665d95u, 0xe9665d95u}},
    {"VFlangerRecordValues", {0xe7cf57d0u, 0xe7cf57d0u}},
    {"VFlangerWithoutSweepTable", {0x8e6947b2u, 0x8e6947b2u}},
    {"AutoPan2RecordValues", {0x602e4004u, 0x602e4004u}},
    {"AutoPan2Variant57", {0xe2e339b1u, 0xe2e339b1u}},
    {"VariationReverbRecordValues", {0xf90ee224u, 0xf90ee224u}},
    {"VariationReverbTableCombs", {0x77f1a72bu, 0x77f1a72bu}},
    {"VariationReverbTimedCombs", {0xc548531du, 0xc548531du}},
    {"MultiBandCompressor", {0xc1098feau, 0xc1098feau}},
    {"DynaFlangerWithFeedback", {0x04c00756u, 0x04c00756u}},
    {"DynaFlangerShortestDelay", {0x771f9dcbu, 0x771f9dcbu}},
    {"DynaPhaserSixStages", {0xfdd18cf0u, 0xfdd18cf0u}},
    {"DynaPhaserInverted", {0xeb8d00a4u, 0xeb8d00a4u}},
    {"DynaFilterBandPass", {0x55248956u, 0x55248956u}},
    {"DynaFilterLowPass", {0x62bb9408u, 0x62bb9408u}},
    {"DynaRing", {0xfeae6662u, 0xfeae6662u}},
};

// Renders each case twice, once per list of call sizes. In the table both values of every row are
// equal: the output must not depend on how the host cuts its calls. A new flow case needs a row in
// the table under exactly its own name.
TEST(FlowChecksum, EveryFlowRendersAsBuilt) {
    for (const flow_case& c : flow_cases()) {
        SCOPED_TRACE(c.name);
        const uint32_t whole = flow_checksum(c, {32});
        const uint32_t mixed = flow_checksum(c, {1, 7, 32, 13});
        const auto it = golden.find(c.name);
        // An assert, not an expect, because the iterator is dereferenced below. A missing row
        // therefore ends the whole test, and later cases are not run.
        ASSERT_NE(it, golden.end()) << "no checksum recorded";
        EXPECT_EQ(whole, it->second.first);
        EXPECT_EQ(mixed, it->second.second);
    }
}

}  // namespace
}  // namespace smu2000::native_fx
