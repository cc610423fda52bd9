#pragma once
// Moving 32-bit words between sample-major planes (one row of eight lanes per sample) and per-voice or per-channel
// rows (one word per sample): the filter pass's outputs into the voices' rows, and the mix rows into the cells.

#include <array>
#include <cstdint>

namespace gs88::row_transposes {

using Lanes = std::array<int32_t, 8>;

// rows[j][s] = planes[s][j] for s from `from` below count and the eight lanes j.
void planesToRows(const Lanes* planes, const std::array<int32_t*, 8>& rows, int from, int count);

// The channels of a mix cell, in blocks of eight.
inline constexpr int kCellChannels = 64;

// cells[s * kCellChannels + c] = rows[c * rowStride + s] for s below count and the channels c whose block (bit c / 8
// of `written`) holds rows, 0 for the others: every channel of the cells below count is written. The rows are read up
// to the next multiple of eight samples.
void rowsToCells(const int32_t* rows, int rowStride, uint8_t written, int32_t* cells, int count);

void planesToRowsSse2(const Lanes* planes, const std::array<int32_t*, 8>& rows, int from, int count);
void planesToRowsAvx2(const Lanes* planes, const std::array<int32_t*, 8>& rows, int from, int count);
void rowsToCellsSse2(const int32_t* rows, int rowStride, uint8_t written, int32_t* cells, int count);
void rowsToCellsAvx2(const int32_t* rows, int rowStride, uint8_t written, int32_t* cells, int count);

// cells[s * cellStride + c] = rows[c][s] for s from `from` below count and the eight channels c: the baseline form's
// transpose of one block.
void blockToCellsSse2(const std::array<const int32_t*, 8>& rows, int32_t* cells, int cellStride, int from, int count);

}  // namespace gs88::row_transposes
