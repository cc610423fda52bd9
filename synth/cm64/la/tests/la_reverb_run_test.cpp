/*
 * Checks the reverb's compiled block programs on small hand-made settings and on a whole ROM
 * image. The hand-made settings go through reverbOf, which compiles one program into a fresh
 * LaReverb, and run then feeds it blocks of up to 32 frames. Delay memory, position and the count
 * of quiet samples carry over from block to block, so the order of runs within a test matters. The
 * ROM tests let la_reverb_build compile the settings, and the last one compares the outputs with a
 * per-sample interpreter of the same image.
 */
#include "synth/cm64/la/la_reverb_run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>

#include "synth/cm64/la/la_log.hpp"
#include "synth/cm64/la/la_reverb_compiler.hpp"
#include "synth/cm64/la/tests/kit/la_reverb_rom_builder.hpp"

namespace {

using Frames = std::array<std::array<int16_t, 4>, 32>;

// The nested arrays lie in memory as 32 rows of four values, so they are passed on in place; the
// pointer is good only while f lives.
const int16_t (*raw(const Frames& f))[4] {
    return reinterpret_cast<const int16_t(*)[4]>(f.data());
}

Frames framesOf(std::initializer_list<std::pair<int, int16_t>> input0) {
    Frames f{};
    for (const auto& [i, v] : input0) f[i][0] = v;
    return f;
}

// The setting has to be 0 because programs holds a single entry. A failed compile is reported with
// EXPECT, since gtest's ASSERT macros do not fit a function that returns a value.
std::unique_ptr<LaReverb> reverbOf(const LaReverbSetting& s) {
    auto reverb = std::make_unique<LaReverb>();
    reverb->max_taps = 1;
    reverb->max_writes = 1;
    reverb->work.assign(LaReverbRows{1, 1}.work_size(), 0.0f);
    reverb->programs.resize(1);
    EXPECT_TRUE(la_reverb_compile(*reverb, s, reverb->programs[0]));
    la_reverb_reset(*reverb);
    reverb->setting = 0;
    return reverb;
}

// One write fed by the input and by half of itself one sample back; output 1 is that write.
std::unique_ptr<LaReverb> oneLoopReverb() {
    // The position moves up by one each sample, so the cell written through 0x101 is the one the
    // tap at 0x100 reads a sample later. The write sums terms 0 and 1; output 1 takes term 2.
    LaReverbSetting s;
    s.taps = {0x100};
    s.terms = {{kLaTermInput0, 0, 1.0f}, {kLaTermTap, 0, 0.5f}, {kLaTermWrite, 0, 1.0f}};
    s.writes = {{0x101, 0, 2}};
    s.out_1_first = 2;
    s.out_1_count = 1;
    s.out_2_first = 3;
    return reverbOf(s);
}

struct Block {
    float out1[32];
    float out2[32];
};

Block run(LaReverb& reverb, const Frames& frames, uint32_t count = 32) {
    Block b{};
    la_reverb_run(reverb, raw(frames), b.out1, b.out2, count);
    return b;
}

TEST(LaReverbRun, OneSampleLoopDecaysByItsGainAcrossBlocks) {
    auto reverb = oneLoopReverb();
    // The input is halved, so 2000 enters as 1000 and the outputs run 1000, 500, 250 and so on.
    // Halving a binary float is exact here, which is why the comparison allows no tolerance.
    const Block first = run(*reverb, framesOf({{0, 2000}}));
    double y = 0;
    for (int i = 0; i < 32; ++i) {
        y = 0.5 * y + (i == 0 ? 1000.0 : 0.0);
        EXPECT_EQ(first.out1[i], float(y)) << i;
    }
    // Sample 0 of the next block takes the last sample of this one through the delay memory.
    const Block second = run(*reverb, framesOf({{0, 64}}));
    EXPECT_EQ(second.out1[0], float(0.5 * y + 32.0));
    EXPECT_EQ(reverb->samples_run, 64u);
}

TEST(LaReverbRun, SilentInputOnASilentReverbOnlyMovesThePosition) {
    auto reverb = oneLoopReverb();
    Frames f{};
    // Inputs 0 and 1 both shift down to 0, and the values in slots 2 and 3 have no say in whether
    // a block is silent.
    for (int i = 0; i < 32; ++i) f[i] = {int16_t(i & 1), int16_t((i >> 1) & 1), 1234, -5};
    const uint32_t position = reverb->position;
    const Block b = run(*reverb, f);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(b.out1[i], 0.0f);
    EXPECT_EQ(reverb->position, (position + 32) & kLaReverbAddressMask);
    EXPECT_EQ(reverb->samples_run, 0u);
    EXPECT_EQ(reverb->silent, 1);
    f[7][1] = -1;  // -1 >> 1 is -1: not silent
    run(*reverb, f);
    EXPECT_EQ(reverb->samples_run, 32u);
    EXPECT_EQ(reverb->silent, 0);
}

TEST(LaReverbRun, BlockWritesAndReadsWrapAroundTheDelayMemory) {
    auto reverb = oneLoopReverb();
    // This puts the first write at cell 16380: samples 0 to 3 fill 16380 to 16383, and sample 4
    // goes to cell 0.
    reverb->position = (16380 - 0x101) & kLaReverbAddressMask;
    const Block b = run(*reverb, framesOf({{0, 2000}}));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(reverb->memory[16380 + i], b.out1[i]) << i;
    for (int i = 4; i < 32; ++i) EXPECT_EQ(reverb->memory[i - 4], b.out1[i]) << i;
}

TEST(LaReverbRun, WrittenValuesSaturateToSixteenBits) {
    LaReverbSetting s;  // four times the input, read back by both outputs
    // The tap trails the write by 12288 samples (0x1000 - 0x2000 modulo 16384), far longer than
    // the one block run here.
    s.taps = {0x2000};
    s.terms = {{kLaTermInput0, 0, 4.0f}, {kLaTermWrite, 0, 1.0f}, {kLaTermTap, 0, 1.0f}};
    s.writes = {{0x1000, 0, 1}};
    s.out_1_first = 1;
    s.out_1_count = 1;
    s.out_2_first = 2;
    s.out_2_count = 1;
    auto reverb = reverbOf(s);
    Frames f{};
    // 32767 >> 1 is 16383, and four times that is 65532, held to 32767; -32768 gives -65536, held
    // to -32768.
    for (int i = 0; i < 32; ++i) f[i][0] = i < 16 ? 32767 : -32768;
    const Block b = run(*reverb, f);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(b.out1[i], i < 16 ? 32767.0f : -32768.0f) << i;
    // The index leaves the position out, so it relies on the run having started at position 0
    // after the reset.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(reverb->memory[(0x1000 + i) & kLaReverbAddressMask], b.out1[i]);
}

TEST(LaReverbRun, MemoryIsClearedAfter32768QuietSamples) {
    auto reverb = oneLoopReverb();
    run(*reverb, framesOf({{0, 30000}}));
    int quietBlocks = 0;
    int blocks = 0;
    // The block limit ends the loop if the reverb never falls silent; the ASSERT below then
    // reports it.
    while (!reverb->silent && blocks < 3000) {
        const uint32_t before = reverb->quiet_samples;
        Frames f{};
        if (blocks == 500) f[3][0] = 4;  // one input sample of 2 restarts the count
        run(*reverb, f);
        ++blocks;
        // Counts the unbroken run of blocks in which the quiet count grew. Any block that restarts
        // the count sets this back to 0, so the final value is 32768 / 32 = 1024.
        quietBlocks = reverb->quiet_samples > before ? quietBlocks + 1 : 0;
    }
    ASSERT_EQ(reverb->silent, 1);
    EXPECT_EQ(quietBlocks, 1024);
    EXPECT_GT(blocks, 1024 + 500);
    for (float w : reverb->memory) ASSERT_EQ(w, 0.0f);
}

// The log sink is a plain function without a context argument, so capture finds the test's vector
// through this pointer, which must be set before the sink is installed.
std::vector<std::string>* logged = nullptr;
void capture(const char* line) {
    logged->push_back(line);
}

TEST(LaReverbBuild, EverySettingOfTheKitRomCompiles) {
    std::vector<std::string> lines;
    logged = &lines;
    la_set_log_sink(capture);
    auto reverb = std::make_unique<LaReverb>();
    ASSERT_TRUE(la_reverb_build(*reverb, la_kit::make_reverb_rom()));
    la_set_log_sink(nullptr);
    EXPECT_TRUE(lines.empty());
    ASSERT_EQ(reverb->programs.size(), kLaReverbSettingCount);
    for (const LaReverbProgram& p : reverb->programs) EXPECT_TRUE(p.compiled);
    // The kit's reverb holds one-stage loops and a feedback pair: every program runs a two-stage group.
    for (const LaReverbProgram& p : reverb->programs) {
        ASSERT_EQ(p.groups.size(), 1u);
        EXPECT_EQ(p.groups[0].two_stage, 1);
        EXPECT_EQ(p.groups[0].node_count, 4u);
    }
    EXPECT_EQ(reverb->setting, 29u);
    EXPECT_EQ(reverb->silent, 1);
    // The quiet count starts at the length after which the memory is cleared, in keeping with the
    // silent flag above.
    EXPECT_EQ(reverb->quiet_samples, 32768u);
    EXPECT_EQ(reverb->work.size(), (reverb->max_taps + reverb->max_writes) * 32 + 160);
}

TEST(LaReverbBuild, SettingThatDoesNotCompilePlaysDryWithOneLogLine) {
    std::vector<uint8_t> image = la_kit::make_reverb_rom();
    la_kit::ReverbProgramWriter loop;  // a write fed by its own word two samples back
    loop.term(0x0FFE, {8, 8, 8, 8}, true);
    loop.write_acc(0x1000);
    loop.term(0x1000, {16, 16, 16, 16}, true);
    // Times 0 to 3 of this mode and level share the program replaced here, so four settings fail:
    // 1 * 64 + 2 * 8 + time gives 80 to 83. The build as a whole still succeeds.
    std::copy(loop.bytes().begin(), loop.bytes().end(), image.begin() + 0x4000 + 0x1000 + 2 * 0x200);
    std::vector<std::string> lines;
    logged = &lines;
    la_set_log_sink(capture);
    auto reverb = std::make_unique<LaReverb>();
    ASSERT_TRUE(la_reverb_build(*reverb, image));
    la_set_log_sink(nullptr);
    ASSERT_EQ(lines.size(), 4u) << "mode 1, level 2, times 0 to 3";
    EXPECT_NE(lines[0].find("setting 80"), std::string::npos) << lines[0];
    EXPECT_NE(lines[3].find("setting 83"), std::string::npos) << lines[3];
    for (size_t i = 0; i < kLaReverbSettingCount; ++i) EXPECT_EQ(reverb->programs[i].compiled, i < 80 || i > 83) << i;

    reverb->setting = 81;
    Frames f{};
    for (auto& frame : f) frame = {3000, -3000, 0, 0};
    const Block dry = run(*reverb, f);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(dry.out1[i] + dry.out2[i], 0.0f);
    // Moving from a setting without a program to a compiled one must bring the reverb back to
    // life.
    reverb->setting = 29;
    for (int n = 0; n < 40; ++n) run(*reverb, f);
    EXPECT_EQ(reverb->silent, 0);
}

// The compiled block programs against the per-sample interpreter of the ROM, both fed the same noise.
TEST(LaReverbRun, CompiledProgramsFollowThePerSampleInterpreter) {
    const std::vector<uint8_t> image = la_kit::make_reverb_rom(3);
    auto reverb = std::make_unique<LaReverb>();
    ASSERT_TRUE(la_reverb_build(*reverb, image));
    double worst = 0;
    double loudest = 0;
    for (uint32_t setting : {0u, 29u, 77u, 130u, 147u, 200u, 255u}) {
        SCOPED_TRACE(setting);
        // The interpreter is new for each setting, so the reverb must drop the last setting's
        // delay memory too.
        la_reverb_reset(*reverb);
        reverb->setting = setting;
        la_kit::ReverbInterpreter reference(image);
        reference.set_setting(setting);
        std::mt19937 rng(setting);
        for (int block = 0; block < 300; ++block) {
            Frames f{};
            const uint32_t count = block % 7 == 3 ? 1 + rng() % 31 : 32;  // short blocks too
            for (uint32_t i = 0; i < count; ++i) {
                f[i][0] = int16_t(int(rng() % 40001) - 20000);
                f[i][1] = int16_t(int(rng() % 40001) - 20000);
            }
            const Block b = run(*reverb, f, count);
            for (uint32_t i = 0; i < count; ++i) {
                double out1 = 0, out2 = 0;
                reference.run_sample(f[i][0], f[i][1], out1, out2);
                worst = std::max({worst, std::fabs(out1 - b.out1[i]), std::fabs(out2 - b.out2[i])});
                loudest = std::max({loudest, std::fabs(out1), std::fabs(out2)});
            }
        }
    }
    // float32 against double over feedback paths of gain below one: within 1/64 of a 16-bit step.
    EXPECT_LT(worst, 1.0 / 64);
    // Guards the check above, which two silent outputs would also pass.
    EXPECT_GT(loudest, 4000.0);
    std::printf("largest difference %.6f at output levels up to %.0f\n", worst, loudest);
}

}  // namespace
