// The bus rows against each row summed alone, source by source in list order from zero: sub-blocks of every length
// up to 32 frames (the eight-frame chunks' last one partly used), full rows, rows of different lengths, empty rows,
// and the frames past the sub-block left as they were.
#include "synth/mu2000/tone_generator/bus_mix.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

namespace smu2000 {
namespace {

constexpr float untouched = 7.0f;

// Row by row, the voices' products added one at a time.
std::array<float, tg_max_frames> row_alone(const row_sources& r, int32_t frames) {
    std::array<float, tg_max_frames> row;
    row.fill(untouched);
    for (int32_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (int32_t k = 0; k < r.count; ++k) sum = sum + r.samples[size_t(k)][i] * r.gains[size_t(k)];
        row[size_t(i)] = sum;
    }
    return row;
}

TEST(BusMix, EachRowSumsItsSourcesInListOrder) {
    std::mt19937 random(74);
    std::uniform_real_distribution<float> sample(-0.6f, 0.6f), gain(0.0f, 1.0f);
    std::vector<std::array<float, tg_max_frames>> voices(64);
    for (auto& v : voices) {
        for (float& x : v) x = sample(random);
    }
    // Per row, how many sources: every row full, rows of unequal lengths among full ones, single sources, and empty
    // rows between them.
    const std::array<std::array<int32_t, bus_rows>, 4> layouts = {{
        {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64},
        {64, 63, 0, 17, 64, 1, 0, 0, 40, 41, 2, 64, 0, 5, 64, 9},
        {1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3},
    }};
    for (size_t layout = 0; layout < layouts.size(); ++layout) {
        auto rows = std::make_unique<row_lists>();
        for (size_t row = 0; row < bus_rows; ++row) {
            row_sources& r = (*rows)[row];
            r.count = layouts[layout][row];
            for (int32_t k = 0; k < r.count; ++k) {
                r.samples[size_t(k)] = voices[size_t((k * 7 + int32_t(row)) % 64)].data();
                r.gains[size_t(k)] = gain(random);
            }
        }
        for (int32_t frames = 1; frames <= tg_max_frames; ++frames) {
            SCOPED_TRACE(::testing::Message() << "layout " << layout << ", " << frames << " frames");
            bus_area area;
            for (auto& row : area.rows) row.fill(untouched);
            mix_rows(*rows, frames, area);
            for (size_t row = 0; row < bus_rows; ++row) {
                SCOPED_TRACE(row);
                EXPECT_EQ(area.rows[row], row_alone((*rows)[row], frames));
            }
        }
    }
}

}  // namespace
}  // namespace smu2000
