// Rows brought up to date in place against the same rows listed afresh from their voices, with the count
// instruction and in portable code.
#include "synth/mu2000/tone_generator/row_list_update.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

namespace smu2000 {
namespace {

// The reference the updates are held to: clearing the lowest set bit on each pass lists voices in
// rising order without gaps. A mask of 0b10110 gives voices 1, 2 and 4 and a count of 3. A full
// mask needs room for 64 entries.
row_sources listed_afresh(uint64_t listed, voice_rows outs, const float* gains) {
    row_sources r;
    for (uint64_t bits = listed; bits != 0; bits &= bits - 1) {
        const auto b = size_t(std::countr_zero(bits));
        r.samples[size_t(r.count)] = outs[b].data();
        r.gains[size_t(r.count)] = gains[b];
        ++r.count;
    }
    return r;
}

// Samples are compared by address, which tells whether the right voice stands in each place.
// Entries past the count are not looked at, so an update may leave old ones there.
void expect_same_list(const row_sources& want, const row_sources& got) {
    ASSERT_EQ(want.count, got.count);
    for (int32_t k = 0; k < want.count; ++k) {
        EXPECT_EQ(want.samples[size_t(k)], got.samples[size_t(k)]) << k;
        EXPECT_EQ(want.gains[size_t(k)], got.gains[size_t(k)]) << k;
    }
}

// A mask of up to n random voices among those of from.
uint64_t some_of(uint64_t from, int32_t n, std::mt19937_64& random) {
    uint64_t picked = 0;
    for (int32_t k = 0; k < n && from != 0; ++k) {
        // The skip runs from 0 to one less than the voices left, so a set bit always remains. With
        // 0b1011 and a skip of 2, the loop below goes through 0b1010 to 0b1000, and voice 3 is
        // picked.
        const auto skip = int32_t(random() % uint64_t(std::popcount(from)));
        uint64_t bits = from;
        for (int32_t s = 0; s < skip; ++s) bits &= bits - 1;
        const uint64_t bit = bits & -bits;
        picked |= bit;
        // A picked voice leaves the pool, so none is picked twice, and fewer than n come back when
        // the pool runs out.
        from &= ~bit;
    }
    return picked;
}

TEST(RowListUpdate, BothFormsListTheRowsAsListedAfresh) {
    std::vector<std::array<float, tg_max_frames>> outs(64);
    // All gains differ, old ones positive and new ones negative, so a wrong entry shows both its
    // voice and its set: voice 3 has 3.25 before and -4 after.
    std::array<float, 64> old_gains{}, new_gains{};
    for (size_t v = 0; v < 64; ++v) {
        old_gains[v] = 0.25f + float(v);
        new_gains[v] = -1.0f - float(v);
    }
    std::mt19937_64 random(23);
    // Rows empty, full, sparse and dense, with the lowest and highest voices among those moving.
    const std::vector<uint64_t> rows = {
        0, ~uint64_t{0}, 1, uint64_t{1} << 63, 0x8000000000000001u, 0x5555555555555555u, 0xf0f0f0f00f0f0f0fu};
    std::vector<uint64_t> listings = rows;
    // The AND of two random words sets about 16 of 64 bits, the OR about 48.
    for (int32_t k = 0; k < 200; ++k) listings.push_back(random() & random());
    for (int32_t k = 0; k < 200; ++k) listings.push_back(random() | random());
    const bool counted = row_count_instruction_supported();
    for (const uint64_t listed : listings) {
        for (int32_t moves = 0; moves <= 4; ++moves) {
            // Leaving voices come from the row and joining ones from outside it, so the two masks
            // never overlap. Together they hold at most four voices, fewer when the row is nearly
            // empty or full.
            const uint64_t leaving = some_of(listed, moves, random);
            const uint64_t joining = some_of(~listed, 4 - moves, random);
            // Left unrestricted on purpose of coverage: it can also name voices that are leaving
            // or were never listed, and those must not appear in the result.
            const uint64_t regained = random() & random();
            const uint64_t wanted = (listed & ~leaving) | joining;
            std::array<float, 64> gains = old_gains;
            for (uint64_t bits = regained | joining; bits != 0; bits &= bits - 1) {
                gains[size_t(std::countr_zero(bits))] = new_gains[size_t(std::countr_zero(bits))];
            }
            // Holds the old gains throughout, so an update that forgets a regained voice is caught
            // by its positive gain.
            const row_sources before = listed_afresh(listed, outs.data(), old_gains.data());
            // A voice keeping its place without a new gain keeps its old one.
            std::array<float, 64> want_gains = old_gains;
            for (uint64_t bits = wanted & (regained | joining); bits != 0; bits &= bits - 1) {
                want_gains[size_t(std::countr_zero(bits))] = gains[size_t(std::countr_zero(bits))];
            }
            const row_sources want = listed_afresh(wanted, outs.data(), want_gains.data());
            const row_changes changes{leaving, joining, regained};
            // The update works in place, so each form gets its own copy of the row, together with
            // the mask from before the change.
            row_sources portable = before;
            update_row_list_portable(portable, listed, changes, outs.data(), gains.data());
            expect_same_list(want, portable);
            row_sources chosen = before;
            update_row_list(chosen, listed, changes, outs.data(), gains.data());
            expect_same_list(want, chosen);
            // The counted form is called directly only where the processor has the instruction;
            // elsewhere the other two calls are the whole test.
            if (counted) {
                row_sources with_count = before;
                update_row_list_counted(with_count, listed, changes, outs.data(), gains.data());
                expect_same_list(want, with_count);
            }
        }
    }
}

}  // namespace
}  // namespace smu2000
