#pragma once
// Text files of timed register writes for opm_render: one write per line as sample position, register and
// value (decimal or 0x-hex, separated by blanks or commas); '#' starts a comment; blank lines are skipped.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cores/ym2151/engine.hpp"

namespace ym2151 {

struct TimedWrite {
    uint32_t position;  // sample at which the write takes effect, before that sample is generated
    uint8_t address;
    uint8_t value;
};

// The longest render: positions leave room for the second of output after the last write.
inline constexpr uint32_t kLastWritePosition = UINT32_MAX - kSampleRateHz;

// Parses `text` into writes ordered by position (writes at one position keep their order). On a malformed
// line returns false with `error` naming the line.
bool parseWriteScript(std::string_view text, std::vector<TimedWrite>& writes, std::string& error);

// Samples to render for these writes: the last write's position plus one second.
uint64_t renderLength(const std::vector<TimedWrite>& writes);

// Runs `engine` through the writes, handing the interleaved left/right samples to `sink` in blocks. A sink
// that returns false (its output failed) ends the render at once; renderWrites then returns false.
bool renderWrites(Engine& engine, const std::vector<TimedWrite>& writes,
                  const std::function<bool(std::span<const int16_t>)>& sink);

}  // namespace ym2151
