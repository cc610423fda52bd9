// The effect processor's frame: its two-call lag, the routing of the mix cells in single and dual mode, the
// gliding level ramps and the delay memory's trackers.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "synth/common/cpu_features.hpp"
#include "synth/gs88/effects/block_kernels.hpp"
#include "synth/gs88/effects/effect_lanes.hpp"
#include "synth/gs88/effects/part_buses.hpp"
#include "synth/gs88/tests/kit/effect_rig.hpp"

namespace gs88 {
namespace {

using testkit::EffectRig;

constexpr int32_t kOffset = 32;

TEST(EffectFrame, OutputLagsTheCellsByTwoCalls) {
    EffectRig rig;
    ASSERT_TRUE(rig.settleRamps());
    rig.silence(8);
    std::vector<EffectFrame> out;
    out.push_back(rig.stepCell(8, 1000));
    for (int i = 0; i < 4; ++i) out.push_back(rig.step());
    // Dry gain -16, a flat EQ and a unity master: -16000 on top of the offset, two calls later only.
    EXPECT_EQ(out[0].left, kOffset);
    EXPECT_EQ(out[1].left, kOffset);
    EXPECT_EQ(out[2].left, -16000 + kOffset);
    EXPECT_EQ(out[3].left, kOffset);
    for (const EffectFrame& f : out) EXPECT_EQ(f.right, kOffset);
}

// Which outputs move when one cell carries an impulse.
struct Moved {
    bool left, right, left2, right2, sendLeft, sendRight;
    bool operator==(const Moved&) const = default;
};

Moved impulseReaches(EffectRig& rig, int cell) {
    const EffectFrame rest = rig.silence(4).back();
    rig.stepCell(cell, 1000);
    Moved moved{};
    for (const EffectFrame& f : rig.silence(4)) {
        moved.left |= f.left != rest.left;
        moved.right |= f.right != rest.right;
        moved.left2 |= f.left2 != rest.left2;
        moved.right2 |= f.right2 != rest.right2;
        moved.sendLeft |= static_cast<uint32_t>(f.insertionSend) != static_cast<uint32_t>(rest.insertionSend);
        moved.sendRight |= (f.insertionSend >> 32) != (rest.insertionSend >> 32);
    }
    return moved;
}

// Settings under which every bus reaches the outputs at once: reverb taps on line 1 (written every sample in both
// modes), delay taps one sample back with their levels open, a part send to the chorus and to the delay.
void openEveryPath(EffectSettings& s) {
    for (ReverbSettings* r : {&s.reverb0, &s.reverb1}) {
        for (EffectTap& tap : r->outputTaps) tap = {1, 0};
    }
    s.delay.leftTap = s.delay.centerTap = s.delay.rightTap = {14, 1};
    s.delay.leftLevel = s.delay.rightLevel = 8192;
    s.chorus0.partSend[3] = 8192;
    s.delay.partSend[4] = 8192;
}

TEST(EffectFrame, SingleModeCellRouting) {
    const Moved both{true, true, false, false, false, false};
    const std::vector<std::pair<int, Moved>> cases{
        {8, {true, false, false, false, false, false}},
        {9, {false, true, false, false, false, false}},
        {10, both},
        {11, both},
        {12, both},
        {16 + 3, both},  // part 3 sends to the chorus
        {16 + 4, both},  // part 4 sends to the delay
        {16 + 5, {}},    // part 5 sends nowhere
        {48, {false, false, true, false, false, false}},
        {49, {false, false, false, true, false, false}},
        {50, {false, false, false, false, true, false}},
        {51, {false, false, false, false, false, true}},
        {52, {true, false, false, false, false, false}},
        {53, {false, true, false, false, false, false}},
        {13, {}},
        {18, {}},
        {22, {}},
        {54, {}},
        {63, {}},
    };
    for (const auto& [cell, moved] : cases) {
        // A fresh processor each time: the DC blockers keep a slow tail after an impulse.
        EffectRig rig;
        openEveryPath(rig.settings);
        ASSERT_TRUE(rig.settleRamps());
        EXPECT_EQ(impulseReaches(rig, cell), moved) << cell;
    }
}

TEST(EffectFrame, DualModeCellRouting) {
    const Moved mains{true, true, false, false, false, false};
    const Moved seconds{false, false, true, true, false, false};
    for (const bool toSecond : {false, true}) {
        SCOPED_TRACE(toSecond);
        const Moved moduleB = toSecond ? seconds : mains;
        const std::vector<std::pair<int, Moved>> cases{
            {8, mains},
            {9, mains},
            {10, toSecond ? Moved{false, false, true, false, false, false}
                          : Moved{true, false, false, false, false, false}},
            {11, toSecond ? Moved{false, false, false, true, false, false}
                          : Moved{false, true, false, false, false, false}},
            {12, moduleB},
            {13, moduleB},
            {18, {false, false, true, false, false, false}},
            {19, {false, false, false, true, false, false}},
            {20, {false, false, false, false, true, false}},
            {21, {false, false, false, false, false, true}},
            {22, {true, false, false, false, false, false}},
            {23, {false, true, false, false, false, false}},
            {14, {}},
            {26, {}},
            {48, {}},
            {50, {}},
            {52, {}},
        };
        for (const auto& [cell, moved] : cases) {
            EffectRig rig;
            rig.settings.dualMode = 1;
            openEveryPath(rig.settings);
            EffectCommands::setOutputRouting(rig.settings, toSecond);
            ASSERT_TRUE(rig.settleRamps());
            EXPECT_EQ(impulseReaches(rig, cell), moved) << cell;
        }
    }
}

TEST(EffectFrame, InsertionReturnReachesTheOutputsAndTheEffects) {
    EffectRig rig;
    ASSERT_TRUE(rig.settleRamps());
    rig.silence(4);
    // Left return 1000: gain -16, then past the EQ at 4.0 as the EFX send EQ switch 0 sets it.
    rig.settings.output[0].insertionBypass = rig.settings.output[1].insertionBypass = 32768;
    rig.step({}, 1000);
    rig.step();
    const EffectFrame f = rig.step();
    EXPECT_EQ(f.left, -64000 + kOffset);
    EXPECT_EQ(f.right, kOffset);
}

// Ramp values as they glide: updated on every second call.
std::vector<int32_t> rampTrace(EffectRig& rig, int index, int updates) {
    std::vector<int32_t> trace;
    for (int i = 0; i < updates; ++i) {
        rig.step();
        rig.step();
        trace.push_back(rig.processor->rampValues(0)[static_cast<size_t>(index)]);
    }
    return trace;
}

TEST(EffectRamps, FromZeroTo256StepsByAboutETimes1000Over131072AndStopsExactlyAtUnity) {
    EffectRig rig;
    rig.settings.ramps0[ramp::chorusInput] = 256;
    const std::vector<int32_t> trace = rampTrace(rig, ramp::chorusInput, 4000);
    // e = 16385 at first: 16385000 / 131072 = 125.007, no fraction.
    EXPECT_EQ(trace[0], 125);
    int32_t before = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        const int32_t step = trace[i] - before;
        const double expected = (16385.0 - before) * 1000.0 / 131072.0;
        ASSERT_GE(step, 0) << i;
        ASSERT_LE(trace[i], 16384) << i;
        if (expected >= 1.0) {
            ASSERT_GE(step, static_cast<int32_t>(expected) - 1) << i;
            ASSERT_LE(step, static_cast<int32_t>(expected) + 2) << i;
        }
        before = trace[i];
    }
    EXPECT_EQ(trace.back(), 16384);
}

TEST(EffectRamps, FractionIsSpreadByTheBitReversedCounter) {
    // Target 100 from 0 (aim 6401): steps 48 + 13/16, 48 + 7/16, 48 + 2/16, 47 + 12/16, 47 + 6/16 whole and
    // sixteenths; the counter's bit reversals 0, 8, 4, 12, 2 add one where they fall below the fraction.
    EffectRig rig;
    rig.settings.ramps0[ramp::chorusInput] = 100;
    const std::vector<int32_t> trace = rampTrace(rig, ramp::chorusInput, 5);
    EXPECT_EQ(trace, (std::vector<int32_t>{49, 97, 145, 192, 240}));
}

TEST(EffectRamps, HoldTargetKeepsTheValue) {
    EffectRig rig;
    ASSERT_TRUE(rig.settleRamps());
    rig.settings.ramps0[ramp::reverbLevel] = ramp::kHold;
    const std::vector<int32_t> held = rampTrace(rig, ramp::reverbLevel, 500);
    for (const int32_t v : held) ASSERT_EQ(v, 256 * 64);
}

TEST(EffectRamps, ASwingAcrossTheWholeRangeStepsWithoutOverflow) {
    EffectRig rig;
    rig.settings.ramps0[ramp::reverbLevel] = -32767;
    ASSERT_TRUE(rig.settleRamps());
    rig.settings.ramps0[ramp::reverbLevel] = 32767;
    rig.step();
    if (rig.processor->rampValues(0)[ramp::reverbLevel] == -32767 * 64) rig.step();
    // e = 2 x 32767 x 64 = 4194176; x 1000 needs 33 bits; the step is 4194176000 >> 17 = 31999.
    EXPECT_EQ(rig.processor->rampValues(0)[ramp::reverbLevel], -32767 * 64 + 31999);
    ASSERT_TRUE(rig.settleRamps());
    EXPECT_EQ(rig.processor->rampValues(0)[ramp::reverbLevel], 32767 * 64);
}

TEST(EffectRamps, RampsThatSettledAreSkippedWithoutChangingAnything) {
    for (const bool idle : {true, false}) {
        EffectRig rig;
        rig.processor->setIdleOptimisation(idle);
        ASSERT_TRUE(rig.settleRamps());
        rig.settings.ramps0[ramp::delayLevel] = 0;
        ASSERT_TRUE(rig.settleRamps());
        EXPECT_EQ(rig.processor->rampValues(0)[ramp::delayLevel], 0);
        EXPECT_EQ(rig.processor->rampValues(0)[ramp::master], 128 * 64);
    }
}

TEST(EffectPartBuses, TheVectorSumsEqualThePlainOnesInTheBitsTheBusesKeep) {
    std::mt19937 random(31);
    std::array<int32_t, 32> parts{}, chorus{}, delay{};
    for (int round = 0; round < 2000; ++round) {
        for (size_t i = 0; i < 32; ++i) {
            // Full-range words, with the extremes and small negatives that truncation treats differently.
            const uint32_t pick = random() % 5;
            parts[i] = pick == 0   ? INT32_MIN
                       : pick == 1 ? -static_cast<int32_t>(random() % 8192)
                                   : static_cast<int32_t>(random());
            chorus[i] = random() % 7 == 0 ? INT32_MIN : static_cast<int32_t>(random());
            delay[i] = random() % 7 == 0 ? 1 : static_cast<int32_t>(random() % 16384) - 8192;
        }
        const PartSums fast = partSums(parts.data(), chorus.data(), delay.data());
        const PartSums plain = partSumsScalar(parts.data(), chorus.data(), delay.data());
        ASSERT_EQ(fx::wrap(fast.chorus), fx::wrap(plain.chorus)) << round;
        ASSERT_EQ(fx::wrap(fast.delay), fx::wrap(plain.delay)) << round;
    }
    // -1 x 1 / 8192 truncates to 0, not -1.
    parts.fill(-1);
    chorus.fill(1);
    EXPECT_EQ(partSums(parts.data(), chorus.data(), delay.data()).chorus, 0);
}

// Any one part's signal, whatever its word, makes the parts sound; the words around the 32 parts' do not.
TEST(EffectPartBuses, ThePartsAreSilentOnlyWhileEveryPartsSignalIs0) {
    std::array<int32_t, 34> words{};
    words.front() = words.back() = -1;
    const int32_t* parts = words.data() + 1;
    EXPECT_TRUE(partsSilent(parts));
    for (size_t i = 1; i <= 32; ++i) {
        for (const int32_t word : {1, -1, INT32_MIN, 0x40000000}) {
            words[i] = word;
            EXPECT_FALSE(partsSilent(parts)) << i << " " << word;
        }
        words[i] = 0;
    }
    EXPECT_TRUE(partsSilent(parts));
}

// Rows of cells are silent only while every part signal of every row is: a word in any part of any row sounds, the
// cells around the parts do not.
TEST(EffectPartBuses, RowsAreSilentOnlyWhileEveryPartSignalOfEachIs0) {
    constexpr int kRows = 5;
    std::array<MixCells, kRows> rows{};
    for (MixCells& row : rows) {
        std::fill(row.begin(), row.begin() + singleCell::firstPart, -1);
        std::fill(row.begin() + singleCell::firstPart + 32, row.end(), -1);
    }
    const int32_t* parts = rows[0].data() + singleCell::firstPart;
    EXPECT_TRUE(partsSilentInRows(parts, kMixCells, kRows));
    EXPECT_TRUE(partsSilentInRows(parts, kMixCells, 0));
    for (int r = 0; r < kRows; ++r) {
        for (size_t i = 0; i < 32; i += 5) {
            int32_t& word = rows[static_cast<size_t>(r)][singleCell::firstPart + i];
            word = r % 2 == 0 ? 1 : INT32_MIN;
            EXPECT_FALSE(partsSilentInRows(parts, kMixCells, kRows)) << r << " " << i;
            // Rows before the one that sounds are silent.
            EXPECT_TRUE(partsSilentInRows(parts, kMixCells, r)) << r << " " << i;
            word = 0;
        }
    }
}

TEST(EffectPartBuses, RowSumsEqualThePlainOnesWhicheverGroupsOfPartsHaveNoSends) {
    // Bit k set: parts 4k..4k+3 send to neither bus (the silent groups the row sums leave out), alone, in runs, apart.
    constexpr uint32_t kSilentGroups[] = {0x00, 0xFF, 0x0F, 0xF0, 0x81, 0x5A, 0x7E, 0x01, 0x80, 0xFE};
    std::mt19937 random(47);
    // Rows four at a time and one by one after.
    constexpr int kRows = 15;
    constexpr size_t kOffset = 16;
    std::vector<std::array<int32_t, 64>> cells(kRows);
    const int32_t* rows[kRows];
    for (const uint32_t silent : kSilentGroups) {
        SCOPED_TRACE(silent);
        std::array<int32_t, 32> chorus{}, delay{};
        for (size_t i = 0; i < 32; ++i) {
            if ((silent >> (i / 4) & 1) != 0) continue;
            // One bus's send alone may be 0 in a group that sends: the group still counts.
            chorus[i] = i % 5 == 0 ? 0 : static_cast<int32_t>(random() % (1 << 22)) - (1 << 21) + 1;
            delay[i] = i % 7 == 0 ? 0 : static_cast<int32_t>(random() % 16384) - 8192;
        }
        for (int t = 0; t < kRows; ++t) {
            for (int32_t& v : cells[static_cast<size_t>(t)]) {
                v = random() % 5 == 0 ? -static_cast<int32_t>(random() % 8192) : static_cast<int32_t>(random());
            }
            rows[t] = cells[static_cast<size_t>(t)].data();
        }
        int32_t chorusSums[kRows];
        int32_t delaySums[kRows];
        // Only the vector form takes rows, and only where the processor has AVX2.
        const bool vector = synth::hasAvx2();
        for (const int n : {kRows, 3}) {
            ASSERT_EQ(partSumsRows(rows, kOffset, n, chorus.data(), delay.data(), chorusSums, delaySums), vector);
            if (!vector) return;
            for (int t = 0; t < n; ++t) {
                const PartSums plain = partSumsScalar(rows[t] + kOffset, chorus.data(), delay.data());
                EXPECT_EQ(chorusSums[t], static_cast<int32_t>(static_cast<uint64_t>(plain.chorus))) << t;
                EXPECT_EQ(delaySums[t], static_cast<int32_t>(static_cast<uint64_t>(plain.delay))) << t;
            }
        }
    }
}

GS88_AVX2 void productsByOne(const int32_t* a, int32_t c, int32_t* q13, int32_t* chosen, int32_t* q14) {
    lanes::put(q13, lanes::mulQ13(lanes::load(a), c));
    lanes::withQ13(c, [&](auto product) GS88_AVX2 { lanes::put(chosen, product(lanes::load(a))); });
    lanes::put(q14, lanes::rampQ14(lanes::load(a), c));
}

TEST(EffectLanes, ProductsByOneValueKeepTheLow32BitsOfTheTruncatedQuotient) {
    // Either sign of either factor, quotients that round towards zero (-1 x 8191 is 0, not -1), products beyond 64
    // bits' halves and INT32_MIN, whose magnitude only an unsigned word holds. The form chosen for a loop gives the
    // same, whole multiples of 8192 (0 among them) and any other coefficient.
    if (!synth::hasAvx2()) GTEST_SKIP();
    constexpr int32_t kCoefficients[] = {
        0, 1, -1, 8191, 8192, -8192, -8193, 16384, (1 << 21) - 1, -(1 << 21), INT32_MAX, INT32_MIN, 12345, -54321};
    // Whole multiples of 8192 besides those above.
    constexpr int32_t kWholeCoefficients[] = {32768, -131072, 8192 * 7, -8192 * 4095, INT32_MIN + 8192};
    std::vector<int32_t> inputs = {
        0,      1,        -1,        8191,      -8191,     8192,          -8192,         16383,
        -16383, 0x7FFFFF, -0x800000, INT32_MAX, INT32_MIN, INT32_MIN + 1, (1 << 28) - 1, -(1 << 28)};
    std::mt19937 random(67);
    while (inputs.size() % 8 != 0 || inputs.size() < 64) inputs.push_back(static_cast<int32_t>(random()));
    std::vector<int32_t> coefficients(std::begin(kCoefficients), std::end(kCoefficients));
    coefficients.insert(coefficients.end(), std::begin(kWholeCoefficients), std::end(kWholeCoefficients));
    for (const int32_t c : coefficients) {
        SCOPED_TRACE(c);
        for (size_t at = 0; at < inputs.size(); at += 8) {
            int32_t q13[8];
            int32_t chosen[8];
            int32_t q14[8];
            productsByOne(inputs.data() + at, c, q13, chosen, q14);
            for (size_t k = 0; k < 8; ++k) {
                const int32_t a = inputs[at + k];
                EXPECT_EQ(q13[k], static_cast<int32_t>(static_cast<uint64_t>(fx::mul(a, c)))) << a;
                EXPECT_EQ(chosen[k], q13[k]) << a;
                EXPECT_EQ(q14[k], static_cast<int32_t>(static_cast<uint64_t>(fx::ramp(a, c)))) << a;
            }
        }
    }
}

GS88_AVX2 void productsByWeights(const int32_t* a, const int32_t* weights, int32_t* q15) {
    lanes::put(q15, lanes::mulShiftUnsigned<15>(lanes::load(a), lanes::load(weights)));
}

TEST(EffectLanes, ProductsByWeightsTruncateAsTheScalarRule) {
    // The chorus's interpolation weights, 0 to 32767, on words of either sign up to the full 32 bits.
    if (!synth::hasAvx2()) GTEST_SKIP();
    constexpr int32_t kWords[] = {0, 1, -1, 32767, -32767, 32768, -32768, 0x7FFFFF, -0x800000, INT32_MAX, INT32_MIN};
    constexpr int32_t kWeights[] = {0, 1, 7, 8, 4095 << 3, 32767, 32760, 16384};
    std::vector<int32_t> words;
    std::vector<int32_t> weights;
    for (const int32_t a : kWords) {
        for (const int32_t w : kWeights) {
            words.push_back(a);
            weights.push_back(w);
        }
    }
    std::mt19937 random(71);
    while (words.size() % 8 != 0 || words.size() < 160) {
        words.push_back(static_cast<int32_t>(random()));
        weights.push_back(static_cast<int32_t>(random() % 32768));
    }
    for (size_t at = 0; at < words.size(); at += 8) {
        int32_t q15[8];
        productsByWeights(words.data() + at, weights.data() + at, q15);
        for (size_t k = 0; k < 8; ++k) {
            const int64_t exact = int64_t{words[at + k]} * weights[at + k] / 32768;
            EXPECT_EQ(q15[k], static_cast<int32_t>(static_cast<uint64_t>(exact)))
                << words[at + k] << " " << weights[at + k];
        }
    }
}

uint64_t packedReturn(int32_t left, int32_t right) {
    return uint64_t{static_cast<uint32_t>(left)} | (uint64_t{static_cast<uint32_t>(right)} << 32);
}

TEST(EffectInsertionReturns, RunFormGivesEachSampleItsReturnAfterTheGains) {
    // Return gain -16 and mono gains 2: a return of (1000, -3) is (-16000, 48), their mono sum -31904; full scale
    // saturates either way. The run form is one of the block kernels, which need AVX2.
    if (!synth::hasAvx2()) GTEST_SKIP();
    EffectSettings s;
    const uint64_t handed[] = {packedReturn(1000, -3), packedReturn(0x7FFFFF, -0x800000), packedReturn(0, 1)};
    alignas(32) int32_t mono[kRunWords], left[kRunWords], right[kRunWords];
    insertionReturnsBlock(s, packedReturn(-1, 0), handed, 4, mono, left, right);
    const int32_t expectedLeft[] = {16, -16000, -0x800000, 0};
    const int32_t expectedRight[] = {0, 48, 0x7FFFFF, -16};
    const int32_t expectedMono[] = {32, -31904, -2, -32};
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(left[t], expectedLeft[t]) << t;
        EXPECT_EQ(right[t], expectedRight[t]) << t;
        EXPECT_EQ(mono[t], expectedMono[t]) << t;
    }
    for (int t = 4; t < 8; ++t) EXPECT_EQ(left[t] | right[t] | mono[t], 0) << t;
}

TEST(EffectInsertionReturns, RunFormEqualsTheRuleOfOneSampleWhateverTheGains) {
    // Gains from 0 to the full 32 bits (products of up to 63 bits, which the lanes' doubles round), and returns of
    // every size up to the packed words' full 32 bits.
    struct Gains {
        int32_t left, right, monoLeft, monoRight;
    };
    constexpr Gains kGains[] = {{-131072, -131072, 16384, 16384},
                                {8192, -8192, 8192, -8192},
                                {(1 << 21) - 1, -(1 << 21) + 1, 1 << 30, -(1 << 30)},
                                {1 << 21, 5, 100, 7},
                                {3, -(1 << 21), -7, 100},
                                {0, 0, 16384, 16384},
                                {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}};
    constexpr int kLengths[] = {1, 2, 7, 8, 9, 31, 64};
    if (!synth::hasAvx2()) GTEST_SKIP();
    std::mt19937 random(61);
    for (const Gains& g : kGains) {
        SCOPED_TRACE(g.left);
        EffectSettings s;
        s.insReturnGain = {g.left, g.right};
        s.insMonoGain = {g.monoLeft, g.monoRight};
        for (const int n : kLengths) {
            SCOPED_TRACE(n);
            std::vector<uint64_t> returns(static_cast<size_t>(n));
            for (uint64_t& r : returns) {
                const uint32_t kind = random() % 4;
                r = kind == 0   ? packedReturn(static_cast<int32_t>(random()), static_cast<int32_t>(random()))
                    : kind == 1 ? packedReturn(INT32_MIN + static_cast<int32_t>(random() % 3), INT32_MAX)
                                : packedReturn(static_cast<int32_t>(random() % (1 << 24)) - (1 << 23),
                                               static_cast<int32_t>(random() % 20001) - 10000);
            }
            alignas(32) int32_t mono[kRunWords], left[kRunWords], right[kRunWords];
            insertionReturnsBlock(s, returns.back(), returns.data(), n, mono, left, right);
            for (int t = 0; t < n; ++t) {
                const uint64_t r = t == 0 ? returns.back() : returns[static_cast<size_t>(t - 1)];
                const int32_t l = fx::sat(fx::mul(static_cast<int32_t>(static_cast<uint32_t>(r)), g.left));
                const int32_t rr = fx::sat(fx::mul(static_cast<int32_t>(static_cast<uint32_t>(r >> 32)), g.right));
                EXPECT_EQ(left[t], l) << t;
                EXPECT_EQ(right[t], rr) << t;
                EXPECT_EQ(mono[t], fx::satWrap(fx::mul(l, g.monoLeft) + fx::mul(rr, g.monoRight))) << t;
            }
        }
    }
}

TEST(EffectDelayMemory, LoudWritesAreThoseOutsidePlusMinus63) {
    EffectDelayMemory memory;
    memory.advance(100000);
    const uint32_t quiet = memory.sinceLoud(3);
    for (const int32_t v : {63, -63, 0, 12}) {
        memory.write(3, v);
        memory.advance();
    }
    EXPECT_EQ(memory.sinceLoud(3), quiet + 4);
    memory.write(3, 64);
    memory.advance();
    EXPECT_EQ(memory.sinceLoud(3), 1u);
    memory.write(4, -64);
    EXPECT_EQ(memory.sinceLoud(4), 0u);
    EXPECT_FALSE(memory.allZero());
}

// A run stored at once keeps the line's trackers as its words written one by one: the last change and loud word
// found wherever they lie in the run, against the line's last word before it for the first.
TEST(EffectDelayMemory, ARunStoredAtOnceKeepsTheTrackersOfItsWordsWrittenOneByOne) {
    struct Case {
        const char* name;
        int n;
        int32_t before;                              // the line's last word ahead of the run
        std::vector<std::pair<int, int32_t>> words;  // (from sample, word) steps; 0 before the first
    };
    const Case cases[] = {
        {"all zero after zero", 13, 0, {}},
        {"all zero after a word", 13, 5, {}},
        {"one change in the first word", 9, 7, {{0, 9}}},
        {"a change in the last word", 13, 0, {{12, 40}}},
        {"quiet changes, loud early", 13, 0, {{1, 64}, {2, 10}, {6, -63}}},
        {"loud below, a word short of a vector", 7, 0, {{3, -64}, {4, 0}}},
        {"loud throughout", 12, 100, {{0, 100}, {5, -100}, {11, 0x7FFFFF}}},
        {"a single word", 1, 3, {{0, -70}}},
        {"held from the fifth word", 16, 0, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> run(static_cast<size_t>(c.n), 0);
        for (const auto& [from, word] : c.words) std::fill(run.begin() + from, run.end(), word);
        EffectDelayMemory atOnce;
        EffectDelayMemory oneByOne;
        for (EffectDelayMemory* m : {&atOnce, &oneByOne}) {
            m->advance(100000);
            m->write(3, c.before);
            m->advance();
        }
        atOnce.storeRun(3, run.data(), c.n);
        atOnce.advance(static_cast<uint32_t>(c.n));
        for (const int32_t word : run) {
            oneByOne.write(3, word);
            oneByOne.advance();
        }
        EXPECT_EQ(atOnce.sinceChange(3), oneByOne.sinceChange(3));
        EXPECT_EQ(atOnce.sinceLoud(3), oneByOne.sinceLoud(3));
        EXPECT_EQ(atOnce.lastValue(3), oneByOne.lastValue(3));
        EXPECT_EQ(atOnce.allZero(), oneByOne.allZero());
    }
}

TEST(EffectDelayMemory, WritesSaturateAndClearedLinesAreQuietForEveryTap) {
    EffectDelayMemory memory;
    memory.write(2, 0x900000);
    memory.write(5, -0x900000);
    EXPECT_EQ(memory.read(2, 0), 0x7FFFFF);
    EXPECT_EQ(memory.read(5, 0), -0x800000);
    memory.advance(10);
    EXPECT_EQ(memory.read(2, 10), 0x7FFFFF);
    EXPECT_FALSE(memory.quietFor({2, 0}));
    memory.clearLine(2);
    EXPECT_EQ(memory.read(2, 10), 0);
    EXPECT_TRUE(memory.quietFor({2, 0}));  // 0 stands for 65536
    EXPECT_TRUE(memory.quietFor({2, 65535}));
    memory.clearAll();
    EXPECT_TRUE(memory.allZero());
}

// A run is never longer than the length asked for, nor than the nearest tap reaches, and a length of 0 or less
// gives no run at all, with or without the pre-delay line.
TEST(EffectRunLengths, AReverbRunStopsAtItsLengthAndAtItsNearestTap) {
    EffectDelayMemory memory;
    ReverbSettings settings;
    settings.diffuser[2].tap = {3, 40};
    struct Case {
        int length;
        int run;
    };
    ReverbTapPlan single, dual;
    for (const Case c : {Case{INT_MIN, 0}, Case{-1, 0}, Case{0, 0}, Case{10, 10}, Case{64, 40}}) {
        bool inPlace = false;
        EXPECT_EQ(reverbRunLength(memory, reverbTapPlan(single, settings, true), false, c.length, inPlace), c.run)
            << c.length;
        EXPECT_EQ(dualReverbRunLength(memory, reverbTapPlan(dual, settings, false), false, c.length, inPlace), c.run)
            << c.length;
    }
}

// The run length as it was found tap by tap, every run: no longer than the length, nor than the nearest tap's
// reach, nor, with idle shortcuts on, than the most a tap's reach exceeds the time since its line last changed.
int runLengthTapByTap(const EffectDelayMemory& m, const ReverbSettings& s, bool withPreDelay, bool idle, int length,
                      bool& inPlace) {
    std::vector<EffectTap> taps;
    if (withPreDelay) taps.push_back(s.preDelay);
    for (const AllpassStage& stage : s.diffuser) taps.push_back(stage.tap);
    for (const ReverbTank& tank : s.tank) {
        for (const EffectTap& tap : {tank.apTap, tank.lineTap, tank.ap2Tap, tank.crossTap}) taps.push_back(tap);
    }
    for (const EffectTap& tap : s.outputTaps) taps.push_back(tap);
    bool inside = true;
    bool far = false;
    uint32_t nearest = EffectDelayMemory::kLineWords;
    uint32_t room = 0;
    for (const EffectTap& tap : taps) {
        const uint32_t reach = EffectDelayMemory::reach(tap.delay);
        inside = inside && tap.line <= 12;
        far = far || (reach > EffectDelayMemory::kLineWords - kRunWords && reach != EffectDelayMemory::kLineWords);
        nearest = std::min(nearest, reach);
        const uint32_t since = m.sinceChange(tap.line);
        room = std::max(room, reach >= since ? reach - since + 1 : 0);
    }
    inPlace = !far;
    if (!inside || length <= 0) return 0;
    const int limit = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(length), nearest));
    return idle ? std::min(limit, static_cast<int>(std::min<uint32_t>(room, static_cast<uint32_t>(length)))) : limit;
}

// The plan kept for the settings gives the run lengths found tap by tap, for taps on every line, near and far, as
// the lines change and fall still; and it is made anew when a tap moves.
TEST(EffectRunLengths, AKeptTapPlanGivesTheRunLengthsFoundTapByTap) {
    std::mt19937 random(71);
    EffectDelayMemory memory;
    ReverbSettings settings;
    ReverbTapPlan single, dual;
    const auto randomTap = [&](int lastLine) {
        const uint32_t pick = random() % 6;
        const int32_t delay = pick == 0   ? 0
                              : pick == 1 ? static_cast<int32_t>(65536 - random() % 100)
                              : pick == 2 ? static_cast<int32_t>(1 + random() % 80)
                                          : static_cast<int32_t>(1 + random() % 5000);
        return EffectTap{static_cast<uint8_t>(random() % static_cast<uint32_t>(lastLine + 1)), delay};
    };
    // Every tap on one line, reaching 40 back, as the line's last change passes out of their reach.
    ReverbSettings oneLine;
    oneLine.preDelay = {1, 40};
    for (AllpassStage& stage : oneLine.diffuser) stage.tap = {1, 40};
    for (ReverbTank& tank : oneLine.tank) {
        for (EffectTap* tap : {&tank.apTap, &tank.lineTap, &tank.ap2Tap, &tank.crossTap}) *tap = {1, 40};
    }
    oneLine.outputTaps.fill({1, 40});
    memory.write(1, 500);
    for (int since = 0; since <= 42; ++since) {
        bool inPlace = false;
        bool expectedInPlace = true;
        const int expected = runLengthTapByTap(memory, oneLine, true, true, 64, expectedInPlace);
        EXPECT_EQ(reverbRunLength(memory, reverbTapPlan(single, oneLine, true), true, 64, inPlace), expected) << since;
        memory.advance();
    }
    for (int round = 0; round < 3000; ++round) {
        if (round % 50 == 0) {
            // Now and then a tap on a line past the program's.
            const int lastLine = round % 200 == 0 ? 13 : 12;
            settings.preDelay = randomTap(lastLine);
            for (AllpassStage& stage : settings.diffuser) stage.tap = randomTap(lastLine);
            for (ReverbTank& tank : settings.tank) {
                for (EffectTap* tap : {&tank.apTap, &tank.lineTap, &tank.ap2Tap, &tank.crossTap})
                    *tap = randomTap(lastLine);
            }
            for (EffectTap& tap : settings.outputTaps) tap = randomTap(lastLine);
        } else if (round % 7 == 0) {
            settings.outputTaps[random() % 8] = randomTap(12);
        }
        // Lines change now and then and otherwise hold still.
        for (int line = 0; line < 14; ++line) {
            if (random() % 40 == 0) memory.write(line, static_cast<int32_t>(random() % 1000) + 1);
        }
        memory.advance(1 + random() % 300);
        const int length = static_cast<int>(random() % 70) - 2;
        for (const bool idle : {false, true}) {
            bool inPlace = false;
            bool expectedInPlace = true;
            const int expected = runLengthTapByTap(memory, settings, true, idle, length, expectedInPlace);
            ASSERT_EQ(reverbRunLength(memory, reverbTapPlan(single, settings, true), idle, length, inPlace), expected)
                << round;
            ASSERT_EQ(inPlace, expectedInPlace) << round;
            const int expectedDual = runLengthTapByTap(memory, settings, false, idle, length, expectedInPlace);
            ASSERT_EQ(dualReverbRunLength(memory, reverbTapPlan(dual, settings, false), idle, length, inPlace),
                      expectedDual)
                << round;
            ASSERT_EQ(inPlace, expectedInPlace) << round;
        }
    }
}

}  // namespace
}  // namespace gs88
