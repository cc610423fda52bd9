// The row transposes on both instruction sets: every word lands at its place in the other order and nothing
// outside the span moves, for spans that start anywhere and end on and off the vector widths.

#include "synth/gs88/voice/row_transposes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "synth/common/cpu_features.hpp"

namespace gs88 {
namespace {

using row_transposes::Lanes;

constexpr int kSamples = 64;
constexpr int32_t kUntouched = 0x5A5A5A5A;

int32_t wordAt(int s, int j) {
    return s * 1000 + j * 7 - 30000;
}

struct Span {
    int from;
    int count;
};
constexpr Span kSpans[] = {{0, 0}, {0, 1}, {0, 3}, {0, 4}, {0, 7}, {0, 8}, {0, 9}, {0, 33}, {5, 21}, {3, 64}, {8, 64}};

TEST(RowTransposes, PlanesBecomeRowsOnBothInstructionSets) {
    using Kernel = void (*)(const Lanes*, const std::array<int32_t*, 8>&, int, int);
    std::vector<std::pair<const char*, Kernel>> kernels{{"SSE2", row_transposes::planesToRowsSse2}};
    if (synth::hasAvx2()) kernels.emplace_back("AVX2", row_transposes::planesToRowsAvx2);
    std::vector<Lanes> planes(kSamples);
    for (int s = 0; s < kSamples; ++s) {
        for (int j = 0; j < 8; ++j) planes[s][j] = wordAt(s, j);
    }
    for (const auto& [name, kernel] : kernels) {
        for (const Span span : kSpans) {
            SCOPED_TRACE(testing::Message() << name << ", from " << span.from << " below " << span.count);
            std::vector<std::vector<int32_t>> rows(8, std::vector<int32_t>(kSamples, kUntouched));
            std::array<int32_t*, 8> to;
            for (int j = 0; j < 8; ++j) to[j] = rows[j].data();
            kernel(planes.data(), to, span.from, span.count);
            for (int j = 0; j < 8; ++j) {
                for (int s = 0; s < kSamples; ++s) {
                    const bool inside = s >= span.from && s < span.count;
                    ASSERT_EQ(rows[j][s], inside ? wordAt(s, j) : kUntouched) << "lane " << j << ", sample " << s;
                }
            }
        }
    }
}

TEST(RowTransposes, OneBlockOfRowsBecomesCells) {
    using Kernel = void (*)(const std::array<const int32_t*, 8>&, int32_t*, int, int, int);
    std::vector<std::pair<const char*, Kernel>> kernels{{"SSE2", row_transposes::blockToCellsSse2}};
    constexpr int kStride = 24;
    constexpr int kColumn = 8;  // the eight channels' place in a cell
    std::vector<std::vector<int32_t>> rows(8, std::vector<int32_t>(kSamples));
    std::array<const int32_t*, 8> from;
    for (int c = 0; c < 8; ++c) {
        for (int s = 0; s < kSamples; ++s) rows[c][s] = wordAt(s, c);
        from[c] = rows[c].data();
    }
    for (const auto& [name, kernel] : kernels) {
        for (const Span span : kSpans) {
            SCOPED_TRACE(testing::Message() << name << ", from " << span.from << " below " << span.count);
            std::vector<int32_t> cells(kSamples * kStride, kUntouched);
            kernel(from, cells.data() + kColumn, kStride, span.from, span.count);
            for (int s = 0; s < kSamples; ++s) {
                for (int i = 0; i < kStride; ++i) {
                    const int c = i - kColumn;
                    const bool inside = s >= span.from && s < span.count && c >= 0 && c < 8;
                    ASSERT_EQ(cells[s * kStride + i], inside ? wordAt(s, c) : kUntouched)
                        << "sample " << s << ", " << i;
                }
            }
        }
    }
}

// The mix's cells from its rows: each channel from its row where its block of eight holds rows, 0 where it does not,
// for blocks held in every pattern the mix leaves and block lengths on and off the vector widths, with the cells on a
// cache line and 16 bytes past one; the cells past the block keep what they held.
TEST(RowTransposes, MixRowsBecomeCellsOnBothInstructionSets) {
    using Kernel = void (*)(const int32_t*, int, uint8_t, int32_t*, int);
    std::vector<std::pair<const char*, Kernel>> kernels{{"SSE2", row_transposes::rowsToCellsSse2}};
    if (synth::hasAvx2()) kernels.emplace_back("AVX2", row_transposes::rowsToCellsAvx2);
    constexpr int kChannels = row_transposes::kCellChannels;
    constexpr int kRowLength = 256;
    std::vector<int32_t> rows(kChannels * kRowLength);
    for (int c = 0; c < kChannels; ++c) {
        for (int s = 0; s < kRowLength; ++s) rows[c * kRowLength + s] = wordAt(s, c);
    }
    // One cell past the block, and room to place the first on a cache line or 16 bytes past one.
    std::vector<int32_t> space((kRowLength + 2) * kChannels);
    int32_t* const lineStart =
        space.data() + (64 - reinterpret_cast<uintptr_t>(space.data()) % 64) % 64 / sizeof(int32_t);
    for (const auto& [name, kernel] : kernels) {
        for (const int offset : {0, 4}) {
            int32_t* const cells = lineStart + offset;
            for (const uint8_t written : {0x00, 0xFF, 0x4E, 0x06, 0x01, 0x80, 0xB1}) {
                for (const int count : {1, 2, 7, 8, 9, 46, 63, 64, 200, 255, 256}) {
                    SCOPED_TRACE(testing::Message() << name << ", cells " << 4 * offset << " bytes past a line, blocks "
                                                    << int{written} << ", " << count << " samples");
                    std::fill(space.begin(), space.end(), kUntouched);
                    kernel(rows.data(), kRowLength, written, cells, count);
                    for (int s = 0; s <= kRowLength; ++s) {
                        for (int c = 0; c < kChannels; ++c) {
                            const bool held = ((written >> (c / 8)) & 1) != 0;
                            const int32_t expected = s >= count ? kUntouched : held ? wordAt(s, c) : 0;
                            ASSERT_EQ(cells[s * kChannels + c], expected) << "sample " << s << ", channel " << c;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace gs88
