// Properties every built flow keeps, whatever its family.
#include <gtest/gtest.h>

#include <random>

#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "test_kit/allocation_counter.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"

namespace smu2000::native_fx::testing {

// gtest finds PrintTo by argument-dependent lookup, so it stays outside the unnamed namespace
// below; without it a failing case could print as the raw bytes of its struct.
void PrintTo(const flow_case& c, std::ostream* os) {
    *os << c.name;
}

namespace {

// Not a multiple of 32: calls of 32 frames give 187 full ones (5984 frames) and a last one of 16,
// so loops that cover the whole signal also meet a short call.
constexpr size_t signal_frames = 6000;

// Each test gets a fresh ROM and harness, but all flows configured within one test share them, so
// a later configured_flow() works on the memory and words an earlier one left.
class FlowProperties : public ::testing::TestWithParam<flow_case> {
protected:
    // The harness already refers to rom_ here; the case's bytes must be in place before
    // configured_flow() configures anything from them.
    void SetUp() override { GetParam().prepare_rom(rom_); }

    std::unique_ptr<effect_flow> configured_flow() {
        // System and effect kinds are numbered separately, so the same number can mean a flow in
        // either registry and the case's flag has to choose.
        auto flow = GetParam().system ? create_system_flow(GetParam().kind) : create_effect_flow(GetParam().kind);
        // An ASSERT macro returns void and would not compile in a function that returns a pointer,
        // hence EXPECT and the separate null check.
        EXPECT_NE(flow, nullptr);
        if (flow) {
            flow->reset();
            GetParam().configure(harness_, *flow);
        }
        return flow;
    }

    // Fixed seeds make every call return the same signal, so a reference run and the run compared
    // with it hear identical input. The two channels differ, so a mix-up between them can show.
    stereo_signal noise() const { return {white_noise(signal_frames, 1), white_noise(signal_frames, 2)}; }

    synthetic_program_rom rom_;
    // Must stay declared after rom_: members are built in declaration order, and this one takes
    // the ROM in its constructor.
    flow_harness harness_{rom_};
};

// Compares values exactly, without a tolerance. A NaN fails even against a NaN, while -0 and +0
// count as equal. A failed ASSERT leaves this helper at the first differing frame, but the calling
// test goes on.
void expect_same(const stereo_signal& a, const stereo_signal& b) {
    ASSERT_EQ(a.left.size(), b.left.size());
    for (size_t n = 0; n < a.left.size(); ++n) {
        ASSERT_EQ(a.left[n], b.left[n]) << "left frame " << n;
        ASSERT_EQ(a.right[n], b.right[n]) << "right frame " << n;
    }
}

TEST_P(FlowProperties, SoundsForNoise) {
    auto flow = configured_flow();
    const stereo_signal out = harness_.run(*flow, noise());
    double energy = 0;
    for (size_t n = 0; n < signal_frames; ++n) energy += out.left[n] * out.left[n] + out.right[n] * out.right[n];
    // Over 12000 samples an energy of 1 is an RMS level of about 0.009, so a faint residue does
    // not pass as sound.
    EXPECT_GT(energy, 1.0);
}

TEST_P(FlowProperties, SilenceAfterResetGivesExactZeros) {
    auto flow = configured_flow();
    harness_.run(*flow, noise());
    // The noise has filled the flow's delays and filters by now. Nothing configures the flow again
    // after this reset, so any state that survives it can reach the silent run, and even the
    // smallest remainder fails the exact comparison.
    flow->reset();
    const stereo_signal silence{std::vector<float>(signal_frames), std::vector<float>(signal_frames)};
    const stereo_signal out = harness_.run(*flow, silence);
    for (size_t n = 0; n < signal_frames; ++n) {
        ASSERT_EQ(out.left[n], 0.0f) << n;
        ASSERT_EQ(out.right[n], 0.0f) << n;
    }
}

TEST_P(FlowProperties, OutputDoesNotDependOnHowCallsSplitTheFrames) {
    const stereo_signal in = noise();
    auto whole = configured_flow();
    const stereo_signal reference = harness_.run(*whole, in, {32});
    {
        SCOPED_TRACE("frame by frame");
        // A new flow each time, because the one before still holds the state its run left behind.
        auto flow = configured_flow();
        expect_same(harness_.run(*flow, in, {1}), reference);
    }
    {
        SCOPED_TRACE("random splits");
        std::mt19937 random(7);
        // Even at 32 frames each, 97 sizes cover at most 3104 of the 6000 frames, so the test
        // relies on the run going through the list again.
        std::vector<int32_t> sizes(97);
        // The standard fixes the sequence of mt19937 but not how the distribution maps it, so the
        // splits can differ between standard libraries; the property must hold for any of them.
        for (int32_t& s : sizes) s = std::uniform_int_distribution<int32_t>(1, 32)(random);
        auto flow = configured_flow();
        expect_same(harness_.run(*flow, in, sizes), reference);
    }
}

TEST_P(FlowProperties, ConfiguringTwiceWithTheSameContextChangesNothing) {
    const stereo_signal in = noise();
    auto once = configured_flow();
    // Kept as a copy, since the configurations below go through the same harness.
    const effect_type_words words_once = harness_.words();
    const stereo_signal reference = harness_.run(*once, in);

    auto twice = configured_flow();
    GetParam().configure(harness_, *twice);
    EXPECT_EQ(harness_.words().lfo_word, words_once.lfo_word);
    EXPECT_EQ(harness_.words().coefficient_base, words_once.coefficient_base);
    expect_same(harness_.run(*twice, in), reference);
}

TEST_P(FlowProperties, ProcessingInPlaceGivesTheSameOutput) {
    const stereo_signal in = noise();
    auto separate = configured_flow();
    const stereo_signal reference = harness_.run(*separate, in);
    auto in_place = configured_flow();
    stereo_signal buffers = in;
    // Calls process directly, because input and output must be the same buffers. A flow that
    // writes an output sample before it has finished reading the input at that place fails here.
    for (size_t done = 0; done < signal_frames; done += 32) {
        const auto n = static_cast<int32_t>(std::min<size_t>(32, signal_frames - done));
        in_place->process(buffers.left.data() + done, buffers.right.data() + done, harness_.lfo_at(done),
                          harness_.shared_memory(), buffers.left.data() + done, buffers.right.data() + done, n);
    }
    expect_same(buffers, reference);
}

// The engine renders only the control waveforms a flow says it reads: others in their places change nothing.
TEST_P(FlowProperties, AFlowSoundsTheSameWhateverTheWaveformsItDoesNotRead) {
    auto probe = configured_flow();
    // The count is taken from the front: waves 0 to read - 1 are the ones the flow uses, and those
    // from index read on are replaced below.
    const auto read = size_t(probe->lfo_waves());
    if (read == 6) GTEST_SKIP() << "reads all six waveforms";
    const stereo_signal in = noise();
    const stereo_signal reference = harness_.run(*probe, in);
    const std::vector<float> other(signal_frames, 0.75f);
    auto flow = configured_flow();
    stereo_signal out{std::vector<float>(signal_frames), std::vector<float>(signal_frames)};
    for (size_t done = 0; done < signal_frames; done += 32) {
        const auto n = static_cast<int32_t>(std::min<size_t>(32, signal_frames - done));
        effect_lfo_set lfo = harness_.lfo_at(done);
        // Changes this call's copy of the set, so the harness keeps its own waveforms. The
        // substitute is as long as the whole signal, which keeps the pointer valid at every
        // offset.
        for (size_t i = read; i < lfo.wave.size(); ++i) lfo.wave[i] = other.data() + done;
        flow->process(in.left.data() + done, in.right.data() + done, lfo, harness_.shared_memory(),
                      out.left.data() + done, out.right.data() + done, n);
    }
    expect_same(out, reference);
}

TEST_P(FlowProperties, ACallOfNoFramesWritesNothingAndChangesNothing) {
    const stereo_signal in = noise();
    auto plain = configured_flow();
    const stereo_signal reference = harness_.run(*plain, in);
    auto flow = configured_flow();
    // A value other than 0, so that clearing the outputs would show as well as writing samples to
    // them.
    std::vector<float> untouched(32, 0.125f);
    std::vector<float> out_left = untouched, out_right = untouched;
    flow->process(in.left.data(), in.right.data(), harness_.lfo_at(0), harness_.shared_memory(), out_left.data(),
                  out_right.data(), 0);
    EXPECT_EQ(out_left, untouched);
    EXPECT_EQ(out_right, untouched);
    // Starts again from frame 0: had the empty call advanced a delay position or a phase, this run
    // would part from the reference.
    expect_same(harness_.run(*flow, in), reference);
}

TEST_P(FlowProperties, ProcessDoesNotAllocate) {
    auto flow = configured_flow();
    const stereo_signal in = noise();
    std::vector<float> out_left(32), out_right(32);
    // The view and the buffers are made before the count is read. The flow's first calls are
    // counted too, so memory set up lazily on first use fails the test, as would an allocation in
    // lfo_at.
    const shared_memory_view shared = harness_.shared_memory();
    const uint64_t before = test_kit::allocationCount();
    for (size_t done = 0; done + 32 <= signal_frames; done += 32) {
        flow->process(in.left.data() + done, in.right.data() + done, harness_.lfo_at(done), shared, out_left.data(),
                      out_right.data(), 32);
    }
    EXPECT_EQ(test_kit::allocationCount(), before);
}

// gtest needs these names to be unique and made of letters, digits and underscores, which binds
// the names in flow_cases().
INSTANTIATE_TEST_SUITE_P(EveryBuiltFlow, FlowProperties, ::testing::ValuesIn(flow_cases()),
                         [](const ::testing::TestParamInfo<flow_case>& info) { return info.param.name; });

// Ties the registries to the case list: a kind that gains a construct entry fails here until
// flow_cases() has a case with the same kind and the same system flag.
TEST(FlowRegistry, EveryBuiltFlowHasAPropertyCase) {
    auto covered = [](bool system, int32_t kind) {
        for (const flow_case& c : flow_cases()) {
            if (c.system == system && c.kind == kind) return true;
        }
        return false;
    };
    for (int32_t kind = 0; kind < system_kind_count; ++kind) {
        if (system_flow_kinds()[size_t(kind)].construct) {
            EXPECT_TRUE(covered(true, kind)) << "system kind " << kind;
        }
    }
    for (int32_t kind = 0; kind < effect_kind_count; ++kind) {
        if (effect_flow_kinds()[size_t(kind)].construct) {
            EXPECT_TRUE(covered(false, kind)) << "effect kind " << kind;
        }
    }
}

TEST(FlowRegistry, KindsWithoutAFlowGiveNoObject) {
    for (int32_t kind = 0; kind < system_kind_count; ++kind) EXPECT_NE(create_system_flow(kind), nullptr) << kind;
    for (int32_t kind : {-1, 4, 5, 255}) EXPECT_EQ(create_system_flow(kind), nullptr) << kind;
    // Adding a flow for one of these kinds means taking its number out of this list.
    for (int32_t kind : {-1, 8, 12, 32, 1000}) EXPECT_EQ(create_effect_flow(kind), nullptr) << kind;
}

}  // namespace
}  // namespace smu2000::native_fx::testing

namespace smu2000::native_fx::testing {
namespace {

// Parameters arrive from SysEx of the emulated machine and the ROM is the user's dump: whatever they hold, every
// flow stays inside its memories and the ROM image and gives finite output within the 24-bit range.
TEST(FlowRobustness, HostileParametersAndRomContentsStayBoundedAndFinite) {
    synthetic_program_rom rom;
    std::mt19937 random(11);
    // Fills 21250 words. The parameters below come from the same generator, so changing this range
    // changes them too.
    for (uint32_t at = 1540000; at < 1625000; at += 4) rom.put_u32(at, static_cast<uint32_t>(random()));
    flow_harness harness(rom);
    const stereo_signal in{white_noise(512, 5, 0.9f), white_noise(512, 6, 0.9f)};
    std::array<uint16_t, 16> random_params{};
    for (uint16_t& p : random_params) p = static_cast<uint16_t>(random());
    std::array<uint16_t, 16> all_ones{};
    all_ones.fill(0xFFFF);
    for (int32_t kind = 0; kind < system_kind_count; ++kind) {
        for (int32_t type_index : {-7, 0, 1, 5, 9, 12, 13, 24, 25, 255, 1 << 20}) {
            for (const auto& params : {std::array<uint16_t, 16>{}, all_ones, random_params}) {
                SCOPED_TRACE(::testing::Message() << "kind " << kind << " type " << type_index);
                // A new flow for each of the 33 combinations per kind, so a failure does not
                // depend on the ones before it.
                auto flow = create_system_flow(kind);
                harness.configure_system(*flow, harness.system_context(kind, type_index, params));
                const stereo_signal out = harness.run(*flow, in, {32, 1, 17});
                for (size_t n = 0; n < out.left.size(); ++n) {
                    // The range of signed 24-bit fractions: -1 belongs to it, +1 does not. Both
                    // comparisons are false for a NaN, so this also catches values that are not
                    // finite.
                    ASSERT_TRUE(out.left[n] >= -1.0f && out.left[n] < 1.0f) << n;
                    ASSERT_TRUE(out.right[n] >= -1.0f && out.right[n] < 1.0f) << n;
                }
            }
        }
    }
}

// The same for the variation and insertion flows, through every variant their converters branch on. The random
// bytes cover the shared tables and the family tables behind them up to the slice's shape tables; block word 9
// comes from the parameters for both selectors, then from the variant as a saved word of the insertion block.
void expect_bounded(const stereo_signal& out) {
    for (size_t n = 0; n < out.left.size(); ++n) {
        ASSERT_TRUE(out.left[n] >= -1.0f && out.left[n] < 1.0f) << n;
        ASSERT_TRUE(out.right[n] >= -1.0f && out.right[n] < 1.0f) << n;
    }
}

TEST(FlowRobustness, HostileEffectParametersAndRomContentsStayBoundedAndFinite) {
    synthetic_program_rom rom;
    std::mt19937 random(13);
    for (uint32_t at = 1470000; at < 1700000; at += 4) rom.put_u32(at, static_cast<uint32_t>(random()));
    flow_harness harness(rom);
    const stereo_signal in{white_noise(256, 5, 0.9f), white_noise(256, 6, 0.9f)};
    std::array<uint16_t, 16> random_params{};
    for (uint16_t& p : random_params) p = static_cast<uint16_t>(random());
    std::array<uint16_t, 16> all_ones{};
    all_ones.fill(0xFFFF);
    for (int32_t kind = 0; kind < effect_kind_count; ++kind) {
        if (!effect_flow_kinds()[size_t(kind)].construct) continue;
        // One flow serves all 1728 combinations of its kind with no reset called between them, so
        // state left by extreme settings runs on into the next ones. Reproducing a failure may
        // need the combinations before it.
        auto flow = create_effect_flow(kind);
        for (int32_t variant = 0; variant < 64; ++variant) {
            for (int32_t type_index : {-7, 0, 2, 3, 6, 19, 34, 255, 1 << 20}) {
                for (const auto& params : {std::array<uint16_t, 16>{}, all_ones, random_params}) {
                    SCOPED_TRACE(::testing::Message()
                                 << "kind " << kind << " variant " << variant << " type " << type_index);
                    // Both selectors are configured before a single run, so selector 1 is the
                    // later configuration when the samples are checked.
                    for (uint8_t selector : {0, 1}) {
                        effect_block_context context = harness.effect_context(selector, 0, kind, type_index, params);
                        context.variant = variant;
                        context.block_word[9] = params[0];
                        harness.configure(*flow, context);
                    }
                    expect_bounded(harness.run(*flow, in, {32, 1, 17}));
                    effect_block_context saved = harness.effect_context(1, 0, kind, type_index, params);
                    saved.variant = variant;
                    // The lowest bit of the variant: variant 4 gives 0, variant 5 gives 1. The
                    // saved copy is set to the same value, so the two agree.
                    saved.block_word[9] = static_cast<uint16_t>(variant & 1);
                    saved.saved_block_word_9 = saved.block_word[9];
                    saved.param1_default = params[0];
                    harness.configure(*flow, saved);
                    expect_bounded(harness.run(*flow, in, {32, 1, 17}));
                }
            }
        }
    }
}

}  // namespace
}  // namespace smu2000::native_fx::testing
