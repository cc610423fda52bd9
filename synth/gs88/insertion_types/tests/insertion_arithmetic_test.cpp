/*
 * Checks the fixed-point products, the saturation and the delay memory that the insertion effects
 * are built from. A table of worked values pins down rounding and wrapping. The 32-bit forms are
 * then compared with the 64-bit forms, which serve as the reference, over all coefficient bytes
 * and a shared set of edge signals. The rest covers the delay ring: its addressing, its reduced
 * word precision, the bookkeeping that each write updates, the test for colliding writes, the
 * vector kernels that count zero words, and the interpolated tap.
 */
#include "synth/gs88/insertion_types/insertion_arithmetic.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "synth/common/cpu_features.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88 {
namespace {

// Both values are 64 bits wide, so that a product can be compared before saturation, where it may
// lie outside the 24-bit range: q5(-128, -0x800000) is 2^30 >> 5 = 0x2000000.
struct ArithmeticCase {
    const char* what;
    int64_t actual;
    int64_t expected;
};

TEST(InsertionArithmetic, OperationsRoundSaturateAndWrapAsTheDspDoes) {
    // Products are floored, not rounded to zero: q7(-1, 1) is -1 >> 7 = -1. A pair's two bytes are
    // floored apart: w15(127, 255, 0x400000) is 0x3F8000 + 0x7F80 = 0x3FFF80. mag7 drops the sign
    // after the floor, so -129 gives 2 where 129 gives 1. A delay word is the signal >> 4 with
    // fewer bits kept as it grows, and in the middle band odd words do not simply lose bits:
    // 0x8001 is stored as 0x8003, 0x8002 as 0x8000.
    const ArithmeticCase cases[] = {
        {"sat clamps above", sat(0x800000), 0x7FFFFF},
        {"sat clamps below", sat(-0x800001), -0x800000},
        {"sat passes in range", sat(-0x7FFFFF), -0x7FFFFF},
        {"sat of the lowest 64-bit value", sat(INT64_MIN), -0x800000},
        {"sat of the highest 64-bit value", sat(INT64_MAX), 0x7FFFFF},
        {"sat of the lowest 32-bit value", sat(INT32_MIN), -0x800000},
        {"sat of the highest 32-bit value", sat(INT32_MAX), 0x7FFFFF},
        {"q7 full-scale product before sat", q7(-128, -0x800000), 0x800000},
        {"q7 full-scale product after sat", sat(q7(-128, -0x800000)), 0x7FFFFF},
        {"q7 floors toward minus infinity", q7(-1, 1), -1},
        {"q7 of a small positive product", q7(1, 127), 0},
        {"q5 scale 4", q5(-128, -0x800000), 0x2000000},
        {"q5 floors", q5(1, -1), -1},
        {"qf with flag 1 shifts by 5", qf(64, 1, 0x1000), 0x2000},
        {"qf with flag 0 shifts by 7", qf(64, 0, 0x1000), 0x800},
        {"w15 floors the low product alone", w15(0, 255, -1), -1},
        {"w15 just under unity", w15(127, 255, 0x400000), 0x3FFF80},
        {"w15 minus one", w15(-128, 0, 0x123456), -0x123456},
        {"w13 unity pair", w13(32, 0, 0x123456), 0x123456},
        {"w13 low byte at scale 4", w13(0, 128, 0x2000), 0x80},
        {"m24 half", m24(0x400000, 0x200000), 0x100000},
        {"m24 minus one", m24(-0x800000, 0x200000), -0x200000},
        {"m24 ignores bits 0..7", m24(0x4000FF, 0x200000), 0x100000},
        {"m24 just under one", m24(0x7FFFFF, 0x100000), 0xFFFE0},
        {"m22 half at scale 4", m22(0x400000, 0x200000), 0x400000},
        {"mag7 of -1 is 1", mag7(1, -1), 1},
        {"mag7 of -128 is 1", mag7(1, -128), 1},
        {"mag7 of -129 is 2", mag7(1, -129), 2},
        {"mag7 of 129 is 1", mag7(1, 129), 1},
        {"mag7 of a negative coefficient", mag7(-128, 0x400000), 0x400000},
        {"wrap24 past the top", wrap24(0x7FFFFF + 1), -0x800000},
        {"wrap24 past the bottom", wrap24(-0x800001), 0x7FFFFF},
        {"wrap24 keeps the low 24 bits", wrap24(0x1000005), 5},
        {"lfo phase advances by one", lfoPhase(0, 32, 0, 2), 1},
        {"lfo phase wraps at the top", lfoPhase(0x7FFFFF, 32, 0, 2), -0x800000},
        {"lfo phase rate high byte", lfoPhase(0, 32, 1, 0), 128},
        {"delay word of full scale", delayWord(sat(0x7FFFFF)), 0x7FFC0},
        {"delay word of minus full scale", delayWord(sat(-0x800000)), -0x80000},
        {"delay word of -16", delayWord(sat(-16)), -1},
        {"delay word of -1", delayWord(sat(-1)), -1},
        {"delay word below 16", delayWord(sat(15)), 0},
        {"delay word exact band", delayWord(sat(0x10010)), 0x1001},
        {"delay word loses 2 bits", delayWord(sat(0x20010)), 0x2000},
        {"delay word odd in the middle band", delayWord(sat(0x80010)), 0x8003},
        {"delay word even in the middle band", delayWord(sat(0x80020)), 0x8000},
        {"delay word negative middle band", delayWord(sat(-0x80010)), -0x800D},
        {"delay word loses 6 bits", delayWord(sat(0x200410)), 0x20040},
        {"delay word of the step past full scale", delayWord(unsaturatedQ7(-128, sat(-0x800000))), 0x80000},
    };
    for (const ArithmeticCase& c : cases) {
        SCOPED_TRACE(c.what);
        // EXPECT and not ASSERT, so one run reports every case that differs, each under its own
        // name from the trace.
        EXPECT_EQ(c.actual, c.expected);
    }
}

// The in-range signals that reach the 32-bit forms: both rails, the step past the upper one that an unsaturated
// unit-scale product makes, values next to them and around zero, and a spread of others.
std::vector<Signal24> rangeEdges() {
    std::vector<Signal24> values;
    for (int32_t v :
         {-0x800000, -0x7FFFFF, -0x400000, -0x10000, -257, -1, 0, 1, 255, 0x10000, 0x400000, 0x7FFFFE, 0x7FFFFF}) {
        values.push_back(sat(v));
    }
    // This is 0x800000, one more than sat would let through. It must stay at index 13, right after
    // the 13 listed values, because a test checks it there.
    values.push_back(unsaturatedQ7(-128, sat(-0x800000)));
    std::mt19937 random(5);
    // The remainder lies in 0 to 0xFFFFFF, so the difference covers exactly the 24-bit range and
    // sat changes no value; it only supplies the Signal24 type. The fixed seed gives the same 24
    // values in every run.
    for (int i = 0; i < 24; ++i) values.push_back(sat(static_cast<int32_t>(random() % 0x1000000) - 0x800000));
    return values;
}

TEST(InsertionArithmetic, ThirtyTwoBitFormsAgreeWithTheSixtyFourBitFormsOverEveryByte) {
    const std::vector<Signal24> values = rangeEdges();
    // Guards the comparison's hardest input: if the list were reordered or the extra step
    // saturated, the loops would still pass but no longer cover a signal above the upper rail.
    ASSERT_EQ(static_cast<int32_t>(values[13]), 0x800000);
    CoefficientBlock b;
    for (int byte = 0; byte < 256; ++byte) {
        b.coefficients.set(0, static_cast<uint8_t>(byte));
        // The low byte runs against the high one, so both take all 256 values in a single loop,
        // though not in every combination. The scale bit follows the byte's lowest bit, which
        // makes qf alternate between its two shifts.
        b.coefficients.set(1, static_cast<uint8_t>(255 - byte));
        b.shiftFlags.set(0, (byte & 1) != 0);
        const CoefficientPair pair{0, 1};
        for (Signal24 v : values) {
            // The argument's type selects the form under test: v as a Signal24 takes the 32-bit
            // one, the same number as int64_t the wide one. Passing v on both sides would compare
            // a function with itself.
            const int64_t wide = v;
            ASSERT_EQ(q7(b, 0, v), q7(b, 0, wide)) << byte << " " << wide;
            ASSERT_EQ(q5(b, 0, v), q5(b, 0, wide)) << byte << " " << wide;
            ASSERT_EQ(qf(b, 0, v), qf(b, 0, wide)) << byte << " " << wide;
            ASSERT_EQ(qf(b, 0, wide), qf(static_cast<int8_t>(byte), static_cast<uint8_t>(byte & 1), wide))
                << byte << " " << wide;
            ASSERT_EQ(w15(b, pair, v), w15(b, pair, wide)) << byte << " " << wide;
            ASSERT_EQ(w13(b, pair, v), w13(b, pair, wide)) << byte << " " << wide;
            ASSERT_EQ(unsaturatedQ7(byte, v), q7(static_cast<int8_t>(byte), wide)) << byte << " " << wide;
            ASSERT_EQ(mag7(b, 0, v), mag7(b, 0, wide)) << byte << " " << wide;
            for (Signal24 m : values) {
                ASSERT_EQ(m24(m, v), m24(static_cast<int32_t>(m), wide)) << int32_t{m} << " " << wide;
                ASSERT_EQ(m22(m, v), m22(static_cast<int32_t>(m), wide)) << int32_t{m} << " " << wide;
            }
        }
    }
}

// A lone unit-scale product saturates by its upper rail alone: for every coefficient byte, the low bytes at their
// ends and every pair of range edges, each form saturates as its 64-bit node does, and the one step past the top
// that the most negative coefficient and signal give is clamped.
TEST(InsertionArithmetic, UnitScaleProductsSaturateAsTheirWideNodes) {
    const std::vector<Signal24> values = rangeEdges();
    auto memory = std::make_unique<DelayMemory>();
    CoefficientBlock b;
    const CoefficientPair pair{0, 1};
    // Counts how often the product really lands one past the top. Without it the test could pass
    // on inputs that never need the clamp. Byte 0x80 with signal -0x800000 does so once for each
    // of the four low bytes.
    int clamped = 0;
    for (int high = 0; high < 256; ++high) {
        b.coefficients.set(0, static_cast<uint8_t>(high));
        for (int low : {0, 1, 128, 255}) {
            b.coefficients.set(1, static_cast<uint8_t>(low));
            for (Signal24 v : values) {
                const int64_t wide = v;
                ASSERT_EQ(sat(q7(b, 0, v)), sat(q7(b, 0, wide))) << high << " " << wide;
                ASSERT_EQ(sat(mag7(b, 0, v)), sat(mag7(b, 0, wide))) << high << " " << wide;
                ASSERT_EQ(sat(w15(b, pair, v)), sat(w15(b, pair, wide))) << high << " " << low << " " << wide;
                // Writing may drop low bits of v, so the stored word is compared with the signal
                // read back from the same slot and not with v.
                delayWrite(*memory, 0, v);
                const Signal24 read = delayRead(*memory, 0);
                ASSERT_EQ(sat(w15(b, pair, delayReadStored(*memory, 0))), sat(w15(b, pair, int64_t{read})))
                    << high << " " << low << " " << wide;
                clamped += static_cast<int>(q7(b, 0, v) == 0x800000);
            }
        }
    }
    for (Signal24 m : values) {
        for (Signal24 v : values) {
            ASSERT_EQ(sat(m24(m, v)), sat(m24(static_cast<int32_t>(m), int64_t{v}))) << int32_t{m} << " " << int32_t{v};
        }
    }
    EXPECT_GT(clamped, 0);
    b.coefficients.set(0, 0x80);
    // -128 * -0x800000 is 2^30, and 2^30 >> 7 is 0x800000, one above the largest sample. The m24
    // of two lowest signals reaches the same value from -0x8000 * -0x800000 >> 15.
    EXPECT_EQ(sat(q7(b, 0, sat(-0x800000))), 0x7FFFFF);
    EXPECT_EQ(sat(m24(sat(-0x800000), sat(-0x800000))), 0x7FFFFF);
}

// A block starts with every scale bit clear: each switchable product at unit scale until a bit is set, and a set
// bit cleared again returns it there.
TEST(InsertionArithmetic, AFreshBlockHasEveryScaleBitClearAndABitSetsOnlyItsOwnProduct) {
    CoefficientBlock b;
    const Signal24 v = sat(0x123456);
    for (size_t i = 0; i < ShiftFlags::size(); ++i) {
        // The coefficient must not be 0: both scales would then give 0, and the comparison could
        // not tell a set bit from a clear one.
        b.coefficients.set(i, 0x5A);
        ASSERT_EQ(b.shiftFlags[i], 0) << i;
        ASSERT_EQ(qf(b, static_cast<int16_t>(i), v), q7(b, static_cast<int16_t>(i), v)) << i;
    }
    b.shiftFlags.set(7, true);
    EXPECT_EQ(b.shiftFlags[7], 1);
    EXPECT_EQ(qf(b, 7, v), q5(b, 7, v));
    // The neighbouring bit must still be clear, which shows that set touches one bit and not the
    // group around it.
    EXPECT_EQ(qf(b, 8, v), q7(b, 8, v));
    b.shiftFlags.set(7, false);
    EXPECT_EQ(qf(b, 7, v), q7(b, 7, v));
}

// A node of many of the largest terms, summed in 32 bits, saturates as the same node summed in 64 bits.
TEST(InsertionArithmetic, ThirtyTwoBitNodesOfManyLargeTermsSaturateAsWideOnes) {
    CoefficientBlock b;
    const std::vector<Signal24> values = rangeEdges();
    // As signed bytes these are -128, 127, -127 and 1: both extremes, the value next to the lower
    // one, and a small one whose floored low bits matter.
    for (uint8_t high : {0x80, 0x7F, 0x81, 0x01}) {
        b.coefficients.set(0, high);
        b.coefficients.set(1, 0xFF);
        const CoefficientPair pair{0, 1};
        for (Signal24 v : values) {
            const int64_t wide = v;
            // Each of the eight terms is at most 2^25 in size, for example -128 * -0x800000 >> 5,
            // so the sum stays within 2^28 and cannot overflow 32 bits.
            const int32_t narrowSum = w13(b, pair, v) + w13(b, pair, v) + w13(b, pair, v) + w13(b, pair, v) +
                                      q5(b, 0, v) + q5(b, 0, v) + q5(b, 0, v) + q5(b, 0, v);
            const int64_t wideSum = 4 * w13(b, pair, wide) + 4 * q5(b, 0, wide);
            // The sums are compared before saturation as well, since sat could hide a difference
            // once both lie beyond the same rail. Multiplying the wide terms by 4 is exact because
            // each was floored before the addition.
            ASSERT_EQ(narrowSum, wideSum) << int32_t{high} << " " << wide;
            ASSERT_EQ(sat(narrowSum), sat(wideSum)) << int32_t{high} << " " << wide;
        }
    }
}

class DelayRam : public ::testing::Test {
protected:
    // Every test gets a new fixture object and with it an empty memory, which the expected counts
    // and window limits rely on. The ring alone has 65536 32-bit words, so it lives on the heap.
    std::unique_ptr<DelayMemory> memory = std::make_unique<DelayMemory>();
};

TEST_F(DelayRam, WordWrittenAtOneOffsetIsReadAtALargerOffsetThatManySamplesLater) {
    memory->writePosition = 1000;
    delayWrite(*memory, 100, sat(0x12340));
    // The slot is the offset minus the write position, modulo 65536. Moving on by 37 samples
    // therefore moves the word to offset 137: 137 - 1037 equals 100 - 1000. The offsets 136 and
    // 100 now name slots that nothing has written.
    memory->writePosition += 37;
    EXPECT_EQ(delayRead(*memory, 137), 0x12340);
    EXPECT_EQ(delayRead(*memory, 136), 0);
    EXPECT_EQ(delayRead(*memory, 100), 0);
}

// A product that takes a read's stored word must equal the one on the restored signal, for every word the edges
// of the range store (each magnitude band, odd words, the rails) and every coefficient byte.
TEST_F(DelayRam, ProductsOfAStoredWordEqualThoseOfTheReadSignal) {
    std::vector<Signal24> values = rangeEdges();
    // Adds words that land in the bands of reduced precision with their lowest bit set, in both
    // signs. 0x80010, for instance, is word 0x8001 and is stored as 0x8003.
    for (int32_t v : {0x10010, -0x10010, 0x80010, -0x80010, 0x200410, -0x200410}) values.push_back(sat(v));
    CoefficientBlock b;
    const CoefficientPair pair{0, 1};
    for (Signal24 v : values) {
        delayWrite(*memory, 9, v);
        const StoredDelayWord stored = delayReadStored(*memory, 9);
        const Signal24 read = delayRead(*memory, 9);
        ASSERT_EQ(stored.word * 16, int32_t{read}) << int32_t{v};
        for (int byte = 0; byte < 256; ++byte) {
            b.coefficients.set(0, static_cast<uint8_t>(byte));
            b.coefficients.set(1, static_cast<uint8_t>(255 - byte));
            ASSERT_EQ(w15(b, pair, stored), w15(b, pair, read)) << byte << " " << int32_t{v};
            ASSERT_EQ(q5(b, 0, stored), q5(b, 0, read)) << byte << " " << int32_t{v};
            ASSERT_EQ(q7(b, 0, stored), q7(b, 0, read)) << byte << " " << int32_t{v};
        }
        // m22 takes its factor from a signal and not from the block, so it needs no pass for each
        // coefficient byte.
        for (Signal24 m : values) ASSERT_EQ(m22(m, stored), m22(m, read)) << int32_t{m} << " " << int32_t{v};
    }
}

TEST_F(DelayRam, AddressesWrapAtSixteenBits) {
    // One past a full turn of the ring: offset 0 gives 0 - 65537, which is slot 65535 in 16 bits.
    // The signal 0x100 is stored there as 0x100 >> 4 = 0x10.
    memory->writePosition = 65537;
    delayWrite(*memory, 0, sat(0x100));
    EXPECT_EQ(memory->ring[65535], 0x10);
    // A negative offset names the same slot as its 16-bit twin.
    EXPECT_EQ(delayRead(*memory, -65536), 0x100);
    // The third argument is added to the offset, so -2 and 2 name offset 0 again.
    EXPECT_EQ(delayRead(*memory, -2, 2), 0x100);
}

TEST_F(DelayRam, FullScaleWordReadsBackWithReducedPrecision) {
    delayWrite(*memory, 5, sat(0x7FFFFF));
    // 0x7FFFFF >> 4 is 0x7FFFF; the loudest band clears the six lowest bits, leaving 0x7FFC0, and
    // times 16 that is 0x7FFC00.
    EXPECT_EQ(delayRead(*memory, 5), 0x7FFC00);
}

TEST_F(DelayRam, NonZeroCountFollowsWritesOverEmptyAndFullWords) {
    delayWrite(*memory, 3, sat(-16));
    EXPECT_EQ(memory->nonZeroCount, 1);
    // Overwriting one non-zero word with another must leave the count alone; it moves only when a
    // slot changes between zero and non-zero. What counts is the stored word, so -16, stored as
    // -1, is non-zero while 15 is not.
    delayWrite(*memory, 3, sat(0x1000));
    EXPECT_EQ(memory->nonZeroCount, 1);
    delayWrite(*memory, 4, sat(0x1000));
    EXPECT_EQ(memory->nonZeroCount, 2);
    delayWrite(*memory, 3, sat(0));
    EXPECT_EQ(memory->nonZeroCount, 1);
    delayWrite(*memory, 5, sat(15));  // stores 0 over 0
    EXPECT_EQ(memory->nonZeroCount, 1);
}

TEST_F(DelayRam, WindowCollapsesOnlyWhenTheWordsSpanSixteen) {
    memory->writePosition = 500;
    delayWrite(*memory, 0, sat(15 * 16));
    EXPECT_EQ(memory->windowMin, 0);
    EXPECT_EQ(memory->windowMax, 15);
    EXPECT_EQ(memory->lastChangePosition, DelayMemory::kNeverChanged);
    // The next write comes one position later, so the recorded 501 can be told from the first
    // write's 500. Word 15 left the window at 0 to 15; word 16 would stretch it to a span of 16,
    // so both limits move to 16 and the change is recorded.
    memory->writePosition = 501;
    delayWrite(*memory, 0, sat(16 * 16));
    EXPECT_EQ(memory->windowMin, 16);
    EXPECT_EQ(memory->windowMax, 16);
    EXPECT_EQ(memory->lastChangePosition, 501);
}

// A run's writes at fixed offsets are called apart exactly when no two of them take the same ring slot, counted
// slot by slot: offsets next to each other, at the run's length apart either way round the ring, and runs as long
// as the ring.
TEST(DelayRamSlots, WritesAreApartExactlyWhenNoTwoOfARunTakeOneSlot) {
    // The reference answer: it marks every slot the run takes and stops at the first one taken
    // twice. The start of 1000 does not affect the result, because another start shifts all slots
    // alike.
    auto slotsShared = [](const std::array<int32_t, 3>& offsets, int count) {
        std::vector<bool> taken(65536);
        for (int i = 0; i < count; ++i) {
            for (const int32_t offset : offsets) {
                const uint16_t slot = delayAddress(offset, 1000 + static_cast<uint64_t>(i));
                if (taken[slot]) return true;
                taken[slot] = true;
            }
        }
        return false;
    };
    const std::array<std::array<int32_t, 3>, 7> offsetSets = {{{12288, 0, 16384},
                                                               {100, 101, 30000},
                                                               {100, 164, 30000},
                                                               {100, 36, 30000},
                                                               {0, -64, 32768},
                                                               {-32768, 32767, 5},
                                                               {7, 7, 20000}}};
    for (const auto& offsets : offsetSets) {
        // The lengths sit on both sides of the limits. Offsets 100 and 164 are 64 apart, so runs
        // of 63 and 64 samples stay apart, and at 65 the last write at 164 takes the first slot of
        // offset 100. Offsets 7 and 7 collide in a single sample.
        for (const int count : {1, 2, 63, 64, 65, 700, 16384, 32768, 65536, 65537}) {
            SCOPED_TRACE(::testing::Message()
                         << offsets[0] << ", " << offsets[1] << ", " << offsets[2] << " for " << count << " samples");
            EXPECT_EQ(writeSlotsDistinct(offsets, count), !slotsShared(offsets, count));
        }
    }
    // A single offset visits each of the 65536 slots once; one more sample returns it to the first
    // slot.
    EXPECT_TRUE(writeSlotsDistinct(std::array<int32_t, 1>{5}, 65536));
    EXPECT_FALSE(writeSlotsDistinct(std::array<int32_t, 1>{5}, 65537));
}

// Words of either sign, about half of them zero, so that each lane and each ragged end meets both kinds.
TEST(DelayRamCount, EachKernelCountsTheZeroWordsOfEveryRangeGoingRoundTheRing) {
    auto memory = std::make_unique<DelayMemory>();
    std::mt19937 random(0x5eed);
    for (int32_t& word : memory->ring)
        word = random() % 2 == 0 ? 0 : static_cast<int32_t>(random() % 0xFFFFF) - 0x7FFFF;
    // Counts word by word as the reference for the vector kernels. The cast to 16 bits carries a
    // range round the ring's end. A word that lies in two ranges counts twice, so the kernels have
    // to treat overlapping ranges separately.
    const auto zerosByWord = [&](const std::vector<uint16_t>& starts, int count) {
        int32_t zeros = 0;
        for (const uint16_t start : starts) {
            for (int i = 0; i < count; ++i) zeros += memory->ring[static_cast<uint16_t>(start + i)] == 0 ? 1 : 0;
        }
        return zeros;
    };
    // Each set of starts at every length: short of a vector, ragged, whole vectors, and ranges that go round
    // the ring's end, cross each other or take the whole ring.
    const std::vector<std::vector<uint16_t>> startSets = {
        {}, {5}, {65528}, {65535}, {65530}, {100, 65500, 40000}, {3, 65533}, {7, 7}, {0}};
    using Kernel = int32_t (*)(const DelayMemory&, const uint16_t*, int, int);
    std::vector<std::pair<const char*, Kernel>> kernels = {{"SSE2", zeroWordsInRangesSse2}};
    // The AVX2 kernel may run only where the processor has those instructions; elsewhere the SSE2
    // kernel is tested alone.
    if (synth::hasAvx2()) kernels.emplace_back("AVX2", zeroWordsInRangesAvx2);
    for (const auto& starts : startSets) {
        for (const int count : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 70, 65536}) {
            const int ranges = static_cast<int>(starts.size());
            const int32_t zeros = zerosByWord(starts, count);
            SCOPED_TRACE(::testing::Message()
                         << ranges << " ranges of " << count << " from " << (starts.empty() ? -1 : starts[0]));
            for (const auto& [name, kernel] : kernels) {
                SCOPED_TRACE(name);
                EXPECT_EQ(kernel(*memory, starts.data(), ranges, count), zeros);
            }
            // The public count is checked through the complement: all words visited, repeated ones
            // included, minus the zeros. With no ranges both sides are 0.
            EXPECT_EQ(nonZeroWordsInRanges(*memory, starts.data(), ranges, count), ranges * count - zeros);
        }
    }
}

TEST_F(DelayRam, ClearEmptiesTheMemoryAsAtCreation) {
    memory->writePosition = 77;
    // Word 0x40000 is far enough from zero to move the count, the window and the last change
    // position off their initial values, so clear has something to restore in each of them.
    delayWrite(*memory, 0, sat(0x400000));
    memory->clear();
    EXPECT_EQ(memory->nonZeroCount, 0);
    EXPECT_EQ(memory->writePosition, 0u);
    EXPECT_EQ(memory->lastChangePosition, -65536);
    EXPECT_EQ(memory->windowMin, 0);
    EXPECT_EQ(memory->windowMax, 0);
    EXPECT_EQ(delayRead(*memory, 0), 0);
    EXPECT_EQ(delayRead(*memory, 77), 0);
}

TEST_F(DelayRam, InterpolatedTapMovesLinearlyBetweenNeighbouringWords) {
    // Words 0x1000, 0x2000, 0x3000 at delays 0, 1, 2 of the current write position.
    for (int d = 0; d < 3; ++d) memory->ring[static_cast<uint16_t>(d)] = 0x100 * (d + 1);
    const auto tap = [&](int samples, int eighths) {
        // The position has 1024 steps to a sample, and the lambda's second argument counts 128ths
        // of a sample, 8 steps each. At gain 32 the tap is the nearer word plus the fraction of
        // the difference to the next: tap(1, 64) is 0x2000 + 0x1000 * 64 / 128 = 0x2800.
        return interpTap(*memory, samples * 1024 + eighths * 8, 1, 0, 32);
    };
    EXPECT_EQ(tap(0, 0), 0x1000);
    EXPECT_EQ(tap(1, 0), 0x2000);
    EXPECT_EQ(tap(1, 64), 0x2800);
    EXPECT_EQ(tap(1, 96), 0x2C00);
    EXPECT_EQ(tap(0, 127), 0x1000 + 0x1000 * 127 / 128);
}

// The tap's three terms are summed in 32 bits: with both words at the rails, every gain byte and every fraction,
// the result is the node summed in 64 bits.
TEST_F(DelayRam, InterpolatedTapAtTheRailsAgreesWithTheWideNode) {
    constexpr int32_t kWords[] = {0x7FFFF, -0x80000, 1, -1, 0};
    for (int32_t first : kWords) {
        for (int32_t second : kWords) {
            // The words go straight into the ring, because delayWrite would reduce the precision
            // of a full-scale word and the exact rail 0x7FFFF would not be reached.
            memory->ring[0] = second;
            memory->ring[1] = first;
            const int64_t a = int64_t{first} * 16;
            const int64_t b = int64_t{second} * 16;
            for (int gain = -128; gain < 128; ++gain) {
                for (int64_t frac = 0; frac < 128; ++frac) {
                    // Each term is shifted on its own before the sum. Folding the last two into (a
                    // - b) * frac >> 7 could differ by one from the tap's result.
                    const int64_t wide = ((gain * b) >> 5) + ((a * frac) >> 7) - ((frac * b) >> 7);
                    ASSERT_EQ(interpTap(*memory, frac * 8, 1, 0, static_cast<int8_t>(gain)), sat(wide))
                        << first << " " << second << " " << gain << " " << frac;
                    // The optional last argument joins the sum before saturation, so the expected
                    // value is one sat over everything. Saturating the tap first and adding
                    // afterwards would differ wherever the three terms alone exceed a rail.
                    ASSERT_EQ(interpTap(*memory, frac * 8, 1, 0, static_cast<int8_t>(gain), -0x7FFFFF),
                              sat(wide - 0x7FFFFF));
                }
            }
        }
    }
}

}  // namespace
}  // namespace gs88
