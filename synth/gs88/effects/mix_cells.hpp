#pragma once
// Where the effect processor finds its inputs among the voice mix's 64 cells, in single and in dual mode.

#include <array>
#include <cstddef>
#include <cstdint>

namespace gs88 {

inline constexpr int kMixCells = 64;
using MixCells = std::array<int32_t, kMixCells>;

namespace singleCell {
constexpr size_t dryLeft = 8;
constexpr size_t reverbBus = 10;
constexpr size_t chorusBus = 11;
constexpr size_t delayBus = 12;
constexpr size_t firstPart = 16;  // 32 part signals
constexpr size_t secondLeft = 48;
constexpr size_t sendLeft = 50;
constexpr size_t bypassLeft = 52;
}  // namespace singleCell

namespace dualCell {
constexpr size_t reverbBus0 = 8;
constexpr size_t chorusBus0 = 9;
constexpr size_t dryLeft1 = 10;
constexpr size_t reverbBus1 = 12;
constexpr size_t chorusBus1 = 13;
constexpr size_t secondLeft = 18;
constexpr size_t sendLeft = 20;
constexpr size_t mainLeft = 22;
}  // namespace dualCell

}  // namespace gs88
