// The properties every insertion type must have, whatever its effect.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/insertion_types/tests/kit/insertion_test_kit.hpp"

namespace gs88 {
namespace {

using namespace gs88::testkit;

std::vector<const InsertionTypeDescriptor*> allTypes() {
    const auto table = insertionTypeTable();
    return {table.begin(), table.end()};
}

// The blocks every check runs on: the loaded type, its wrapper at the extremes, and random blocks.
std::vector<CoefficientBlock> blocksFor(const InsertionTypeDescriptor& type) {
    std::vector<CoefficientBlock> blocks = {loadedBlock(type)};
    CoefficientBlock extreme = loadedBlock(type);
    for (size_t side = 0; side < 2; ++side) {
        extreme.coefficients.set(static_cast<size_t>(type.inputGainIndex[side]), 0x80);
        extreme.coefficients.set(static_cast<size_t>(type.outputGainIndex[side]), 0x80);
    }
    blocks.push_back(extreme);
    for (uint32_t seed = 1; seed <= 4; ++seed) blocks.push_back(randomBlock(seed * 7919 + type.lsb));
    return blocks;
}

class EveryType : public ::testing::TestWithParam<const InsertionTypeDescriptor*> {
protected:
    const InsertionTypeDescriptor& type() const { return *GetParam(); }
};

// The 3D placement types keep their position and crossfade running and never report idle.
bool neverIdle(const InsertionTypeDescriptor& type) {
    const std::string_view name = type.displayName;
    return name == "3D Auto" || name == "3D Manual";
}

TEST_P(EveryType, FreshProgramIsIdleAndStopsBeingIdleOnInput) {
    EXPECT_TRUE(neverIdle(type()) ? programIsNeverIdle(type()) : freshProgramIsIdle(type()));
}

TEST_P(EveryType, ProcessSilenceEqualsProcessOfZeroOnAnIdleTwin) {
    for (const CoefficientBlock& block : blocksFor(type())) {
        EXPECT_TRUE(neverIdle(type()) ? processSilenceIsProcessOfZero(type(), block)
                                      : processSilenceMatchesProcessOfZero(type(), block));
    }
}

// Types whose control registers follow the input (envelopes, Tremolo's left channel after its modulator, Lo-Fi
// 1's limiter and the chain after its requantiser, Lo-Fi 2's equalisers): after a reset they carry on from what
// they heard, so only the signal path's return to idle is checked.
bool controlFollowsInput(const InsertionTypeDescriptor& type) {
    for (const char* name : {"Auto Wah", "OD / AutoWah", "PH / AutoWah", "Tremolo", "Auto Pan", "Compressor", "Limiter",
                             "Lo-Fi 1", "Lo-Fi 2",
                             // The multi-effect types whose compressor or wah envelope follows the input.
                             "CleanGtMulti1", "CleanGtMulti2", "Bass Multi"}) {
        if (std::string_view(type.displayName) == name) return true;
    }
    return false;
}

TEST_P(EveryType, ResetClearsTheSignalPathAndKeepsTheControlRegisters) {
    for (const CoefficientBlock& block : blocksFor(type())) {
        if (neverIdle(type())) {
            EXPECT_TRUE(resetChangesNothing(type(), block));
        } else {
            EXPECT_TRUE(controlFollowsInput(type()) ? resetClearsTheSignalPath(type(), block)
                                                    : resetKeepsControlRegisters(type(), block));
        }
    }
}

TEST_P(EveryType, OutputsStayWithin24BitsForFullScaleInput) {
    for (const CoefficientBlock& block : blocksFor(type())) EXPECT_TRUE(outputsStayWithin24Bits(type(), block));
}

TEST_P(EveryType, FactoryMakesIndependentPrograms) {
    Rig a(type());
    Rig b(type());
    Rig fresh(type());
    a.run(noise(0x400000, 200, 5));
    EXPECT_FALSE(a.isIdle());
    if (!neverIdle(type())) {
        EXPECT_TRUE(b.isIdle());
    }
    const auto probe = noise(0x400000, 500, 6);
    EXPECT_EQ(lefts(b.run(probe)), lefts(fresh.run(probe)));
}

// The input through a fresh program as a run of 64 samples on `head`, then one run of the rest (which fills the note
// of words more than once) on `rest`, and through a twin sample by sample on the same blocks, each program with a
// cleared delay memory of its own.
struct RunAndSamples {
    std::vector<int32_t> runOut;
    std::vector<int32_t> singleOut;
    std::unique_ptr<DelayMemory> runMemory = std::make_unique<DelayMemory>();
    std::unique_ptr<DelayMemory> singleMemory = std::make_unique<DelayMemory>();
};

// A delay memory holding a word in every slot, as after a long loud signal.
std::unique_ptr<DelayMemory> filledMemory() {
    auto memory = std::make_unique<DelayMemory>();
    memory->clear();
    const std::vector<int32_t> words = noise(0x7FFFC0, memory->ring.size(), 41);
    for (size_t i = 0; i < words.size(); ++i) delayWrite(*memory, static_cast<int32_t>(i), sat(words[i]));
    return memory;
}

// Both memories starting as `start`.
RunAndSamples runAndSamples(const InsertionTypeDescriptor& type, const CoefficientBlock& head,
                            const CoefficientBlock& rest, const std::vector<uint64_t>& input,
                            const DelayMemory& start) {
    RunAndSamples r;
    const auto run = type.factory();
    const auto single = type.factory();
    *r.runMemory = start;
    *r.singleMemory = start;
    r.runOut.resize(2 * input.size());
    r.singleOut.resize(2 * input.size());
    run->processRun(r.runOut.data(), head, *r.runMemory, input.data(), 64);
    run->processRun(r.runOut.data() + 128, rest, *r.runMemory, input.data() + 64, static_cast<int>(input.size()) - 64);
    for (size_t i = 0; i < input.size(); ++i, ++r.singleMemory->writePosition)
        single->process(r.singleOut.data() + 2 * i, i < 64 ? head : rest, *r.singleMemory, input[i]);
    return r;
}

// Both memories cleared, or, filled, holding the same words in every slot as after a long loud signal.
RunAndSamples runAndSamples(const InsertionTypeDescriptor& type, const CoefficientBlock& head,
                            const CoefficientBlock& rest, const std::vector<uint64_t>& input, bool filled = false) {
    if (filled) return runAndSamples(type, head, rest, input, *filledMemory());
    auto cleared = std::make_unique<DelayMemory>();
    cleared->clear();
    return runAndSamples(type, head, rest, input, *cleared);
}

// The run's outputs, ring and memory trackers are the ones its samples leave one by one.
void expectRunMatchesItsSamples(const RunAndSamples& r) {
    ASSERT_EQ(r.runOut, r.singleOut);
    ASSERT_TRUE(r.runMemory->ring == r.singleMemory->ring);
    EXPECT_EQ(r.runMemory->writePosition, r.singleMemory->writePosition);
    EXPECT_EQ(r.runMemory->nonZeroCount, r.singleMemory->nonZeroCount);
    EXPECT_EQ(r.runMemory->windowMin, r.singleMemory->windowMin);
    EXPECT_EQ(r.runMemory->windowMax, r.singleMemory->windowMax);
    EXPECT_EQ(r.runMemory->lastChangePosition, r.singleMemory->lastChangePosition);
}

// A run of samples settles the delay memory's change window once, at its end: outputs, ring and bookkeeping must
// be those of the same samples processed one by one. The signals: loud noise (the window collapses at nearly every
// write), a quiet ramp whose words creep by less than the window's span (no word is far from the one before, so
// the whole run is followed word by word), and a burst dying into silence. A long run fills the note of words more
// than once.
TEST_P(EveryType, ARunMatchesItsSamplesProcessedOneByOne) {
    std::vector<std::vector<uint64_t>> signals;
    auto packAll = [](const std::vector<int32_t>& left, const std::vector<int32_t>& right) {
        std::vector<uint64_t> packed;
        for (size_t i = 0; i < left.size(); ++i) packed.push_back(packInput(left[i], right[i]));
        return packed;
    };
    signals.push_back(packAll(noise(0x400000, 700, 11), noise(0x400000, 700, 12)));
    std::vector<int32_t> ramp(700);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int32_t>(i) * 64 - 0x4000;
    signals.push_back(packAll(ramp, ramp));
    std::vector<int32_t> burst = noise(0x7FFFC0, 700, 13);
    for (size_t i = 40; i < burst.size(); ++i) burst[i] = 0;
    signals.push_back(packAll(burst, noise(0x100, 700, 14)));
    for (const CoefficientBlock& block : blocksFor(type())) {
        for (const std::vector<uint64_t>& input : signals) {
            const RunAndSamples r = runAndSamples(type(), block, block, input);
            expectRunMatchesItsSamples(r);
            EXPECT_EQ(r.runMemory->pendingWindow, nullptr);
        }
    }
}

// The unit rewrites the block between runs: a run after a change computes with the new block's coefficients, as
// the same samples one by one do, whatever the run before it took from the old one.
TEST_P(EveryType, ARunAfterTheBlockChangedMatchesItsSamplesProcessedOneByOne) {
    const std::vector<CoefficientBlock> blocks = blocksFor(type());
    std::vector<uint64_t> input;
    const std::vector<int32_t> left = noise(0x400000, 192, 21);
    const std::vector<int32_t> right = noise(0x400000, 192, 22);
    for (size_t i = 0; i < left.size(); ++i) input.push_back(packInput(left[i], right[i]));
    for (size_t first = 0; first + 1 < blocks.size(); ++first) {
        const RunAndSamples r = runAndSamples(type(), blocks[first], blocks[first + 1], input);
        ASSERT_EQ(r.runOut, r.singleOut) << "blocks " << first << " and " << first + 1;
        ASSERT_TRUE(r.runMemory->ring == r.singleMemory->ring);
    }
}

// One of the nodes, the seed choosing which, pushed past the check by its first coefficient, to a full-scale byte
// where one goes, so that the node clips far; false when none goes.
bool pushOnePastTheCheck(CoefficientBlock& block, std::span<const BoundedNode> nodes, uint32_t seed) {
    std::array<uint8_t, 258> values{0x80, 0x7F};
    for (int value = 0; value < 256; ++value) values[static_cast<size_t>(value) + 2] = static_cast<uint8_t>(value);
    for (size_t n = 0; n < nodes.size(); ++n) {
        const auto high = static_cast<size_t>(nodes[(seed + n) % nodes.size()].terms[0].coefficient.high);
        const uint8_t kept = block.coefficients[high];
        for (const uint8_t value : values) {
            block.coefficients.set(high, value);
            if (!nodesInRange(block, nodes)) return true;
        }
        block.coefficients.set(high, kept);
    }
    return false;
}

// A program's bounded nodes, and those it bounds only in some modes, must be all the nodes its unclamped forms
// leave unclamped. On blocks of bytes drawn mostly from the full-scale extremes, fed input at its rails, nodes
// clip all over and feed signals at the rails onward; with each listed node's coefficients drawn again until it
// passes the check, a node left out of the lists clips where its samples one by one clamp it. Then one node of
// the modes' list is pushed past the check, which leaves only the bounded nodes unclamped, and one bounded node,
// which clamps every node again: each form must match the samples.
TEST_P(EveryType, ARunLeavesUnclampedOnlyTheNodesItsCheckCovers) {
    const auto program = type().factory();
    const std::span<const BoundedNode> nodes = program->boundedNodes();
    const std::span<const BoundedNode> modeNodes = program->modeBoundedNodes();
    if (nodes.empty()) GTEST_SKIP() << "no bounded nodes";
    constexpr std::array<uint8_t, 3> kExtremes = {0x80, 0x81, 0x7F};
    std::vector<uint64_t> input;
    std::mt19937 rails(73);
    const auto rail = [&] { return rails() % 2 == 0 ? 0x7FFFC0 : -0x7FFFC0; };
    for (int i = 0; i < 128; ++i) input.push_back(packInput(rail(), rail()));
    const auto loud = filledMemory();
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        const auto draw = [&] {
            return random() % 4 != 0 ? kExtremes[random() % kExtremes.size()] : static_cast<uint8_t>(random());
        };
        CoefficientBlock block = randomBlock(seed);
        block.delayOffsets = loadedBlock(type()).delayOffsets;
        for (size_t c = 0; c < type().coefficientCount; ++c) block.coefficients.set(c, draw());
        const auto drawUntilInRange = [&](const BoundedNode& node) {
            for (int attempt = 0; !nodesInRange(block, {&node, 1}); ++attempt) {
                for (int t = 0; t < node.termCount; ++t) {
                    const NodeTerm& term = node.terms[static_cast<size_t>(t)];
                    block.coefficients.set(static_cast<size_t>(term.coefficient.high),
                                           attempt < 64 ? draw() : uint8_t{0});
                    if (term.kind == NodeTerm::pairProduct)
                        block.coefficients.set(static_cast<size_t>(term.coefficient.low), draw());
                }
            }
        };
        std::ranges::for_each(nodes, drawUntilInRange);
        std::ranges::for_each(modeNodes, drawUntilInRange);
        ASSERT_TRUE(nodesInRange(block, nodes) && nodesInRange(block, modeNodes)) << seed;
        SCOPED_TRACE(seed);
        expectRunMatchesItsSamples(runAndSamples(type(), block, block, input, *loud));
        if (HasFatalFailure()) return;
        if (!modeNodes.empty()) {
            ASSERT_TRUE(pushOnePastTheCheck(block, modeNodes, seed));
            ASSERT_TRUE(nodesInRange(block, nodes));
            expectRunMatchesItsSamples(runAndSamples(type(), block, block, input, *loud));
            if (HasFatalFailure()) return;
        }
        ASSERT_TRUE(pushOnePastTheCheck(block, nodes, seed));
        expectRunMatchesItsSamples(runAndSamples(type(), block, block, input, *loud));
        if (HasFatalFailure()) return;
    }
}

// A run of silence advances the control registers as the same silent samples one by one do: the outputs, the
// write position and what the programs make of sound afterwards agree.
TEST_P(EveryType, ASilenceRunMatchesItsSilentSamplesOneByOne) {
    const std::vector<int32_t> left = noise(0x400000, 100, 51);
    const std::vector<int32_t> right = noise(0x400000, 100, 52);
    for (const CoefficientBlock& block : blocksFor(type())) {
        const auto run = type().factory();
        const auto single = type().factory();
        auto runMemory = std::make_unique<DelayMemory>();
        auto singleMemory = std::make_unique<DelayMemory>();
        runMemory->clear();
        singleMemory->clear();
        std::vector<int32_t> runOut(2 * 300);
        std::vector<int32_t> singleOut(2 * 300);
        run->processSilenceRun(runOut.data(), block, *runMemory, 300);
        for (size_t i = 0; i < 300; ++i, ++singleMemory->writePosition)
            single->processSilence(singleOut.data() + 2 * i, block, *singleMemory);
        ASSERT_EQ(runOut, singleOut);
        EXPECT_EQ(runMemory->writePosition, singleMemory->writePosition);
        for (size_t i = 0; i < left.size(); ++i) {
            int32_t a[2];
            int32_t b[2];
            run->process(a, block, *runMemory, packInput(left[i], right[i]));
            single->process(b, block, *singleMemory, packInput(left[i], right[i]));
            ASSERT_EQ(a[0], b[0]) << "sample " << i;
            ASSERT_EQ(a[1], b[1]) << "sample " << i;
        }
    }
}

// The multi-effect types' delay lines written a chosen distance apart: a run whose writes never share a slot
// keeps no books while it runs and settles them from the ring, one whose writes reuse each other's slots notes
// its words as it goes. The distances straddle the run lengths (64, then the rest), so that each run takes one
// form or the other, and both must give what the samples one by one give. A faint input keeps the window
// following word after word, so that a word lost to another write shows; a memory filled beforehand has the runs
// write over words that count.
TEST(InsertionProgram, ARunWhoseDelayWritesShareSlotsMatchesItsSamplesProcessedOneByOne) {
    std::vector<uint64_t> loud;
    std::vector<uint64_t> quiet;
    std::vector<uint64_t> faint;
    const std::vector<int32_t> left = noise(0x400000, 700, 31);
    const std::vector<int32_t> right = noise(0x400000, 700, 32);
    const std::vector<int32_t> faintLeft = noise(0x100, 700, 33);
    for (size_t i = 0; i < left.size(); ++i) {
        loud.push_back(packInput(left[i], right[i]));
        const int32_t ramp = static_cast<int32_t>(i) * 64 - 0x4000;
        quiet.push_back(packInput(ramp, ramp));
        faint.push_back(packInput(faintLeft[i], 0));
    }
    struct Lines {
        uint8_t msb, lsb;
        const char* first;  // the instances of two delay writes
        const char* second;
    };
    const Lines lines[] = {{0x04, 0x00, "delayWrite_1", "delayWrite_2"}, {0x04, 0x00, "delayWrite_3", "delayWrite_2"},
                           {0x04, 0x01, "delayWrite_1", "delayWrite_2"}, {0x04, 0x03, "delayWrite_1", "delayWrite_3"},
                           {0x04, 0x04, "delayWrite_1", "delayWrite_2"}, {0x04, 0x05, "delayWrite_1", "delayWrite_2"}};
    for (const Lines& line : lines) {
        const InsertionTypeDescriptor& type = findInsertionType(line.msb, line.lsb);
        const auto offsets = type.delayOffsetTable();
        const auto first = static_cast<size_t>(delayOffsetIndex(offsets, line.first, "writePosition"));
        const auto second = static_cast<size_t>(delayOffsetIndex(offsets, line.second, "writePosition"));
        for (const int distance : {0, 1, -1, 63, -63, 64, -64, 635, 636, -636, 700}) {
            SCOPED_TRACE(::testing::Message()
                         << type.displayName << ", " << line.second << " " << distance << " from " << line.first);
            CoefficientBlock block = loadedBlock(type);
            block.delayOffsets[second] = static_cast<int16_t>(block.delayOffsets[first] + distance);
            for (const auto& [input, filled] :
                 {std::pair{&loud, false}, std::pair{&quiet, false}, std::pair{&faint, false}, std::pair{&loud, true},
                  std::pair{&faint, true}}) {
                expectRunMatchesItsSamples(runAndSamples(type, block, block, *input, filled));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(InsertionProgram, EveryType, ::testing::ValuesIn(allTypes()),
                         [](const auto& info) { return testkit::testNameOf(*info.param); });

TEST(InsertionProgram, TwinTypesAreDistinctClassesThatBehaveAlike) {
    struct Twins {
        uint8_t msb, first, second;
    };
    const Twins twins[] = {{0x01, 0x10, 0x11}, {0x01, 0x23, 0x42}, {0x01, 0x25, 0x26}, {0x02, 0x00, 0x01},
                           {0x02, 0x00, 0x03}, {0x02, 0x01, 0x04}, {0x02, 0x02, 0x05}, {0x02, 0x06, 0x07},
                           {0x02, 0x09, 0x0A}, {0x11, 0x00, 0x01}};
    for (auto [msb, first, second] : twins) {
        const InsertionTypeDescriptor& a = findInsertionType(msb, first);
        const InsertionTypeDescriptor& b = findInsertionType(msb, second);
        SCOPED_TRACE(a.displayName);
        const auto programA = a.factory();
        const auto programB = b.factory();
        EXPECT_NE(typeid(*programA), typeid(*programB));
        EXPECT_TRUE(twinsBehaveAlike(a, b, loadedBlock(a)));
        EXPECT_TRUE(twinsBehaveAlike(a, b, loadedBlock(b)));
        EXPECT_TRUE(twinsBehaveAlike(a, b, randomBlock(99)));
    }
}

}  // namespace
}  // namespace gs88
