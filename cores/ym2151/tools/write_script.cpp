/*
 * Turns the text of a write script into register writes in time order and plays them through an
 * engine as blocks of samples. Parsing goes line by line, cutting each into fields and
 * range-checking the numbers, and stops at the first bad line; only a fully parsed script is
 * sorted. Rendering relies on that order, since it walks the list once with a single index.
 */
#include "cores/ym2151/tools/write_script.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace ym2151 {
namespace {

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == ',' || c == '\r';
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> result;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSeparator(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !isSeparator(line[i])) ++i;
        if (i > start) result.push_back(line.substr(start, i - start));
    }
    return result;
}

// The whole field must be a number: from_chars stops at the first character it cannot use, so
// "12z" fails the end check. It takes no sign for an unsigned type and reports overflow through
// ec. A bare "0x" is read as decimal, stops at the x and is refused.
bool parseNumber(std::string_view text, uint64_t limit, uint64_t& value) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc{} && end == text.data() + text.size() && value <= limit;
}

bool parseLine(std::string_view line, std::vector<TimedWrite>& writes, std::string& problem) {
    // Without a '#', find gives npos and substr keeps the whole line.
    const std::vector<std::string_view> parts = fields(line.substr(0, line.find('#')));
    if (parts.empty()) return true;
    if (parts.size() != 3) {
        problem = "expected position, register and value";
        return false;
    }
    uint64_t position = 0;
    uint64_t address = 0;
    uint64_t value = 0;
    if (!parseNumber(parts[0], kLastWritePosition, position)) {
        problem = "bad sample position";
        return false;
    }
    if (!parseNumber(parts[1], 255, address) || !parseNumber(parts[2], 255, value)) {
        problem = "register and value must be 0-255";
        return false;
    }
    writes.push_back({static_cast<uint32_t>(position), static_cast<uint8_t>(address), static_cast<uint8_t>(value)});
    return true;
}

}  // namespace

bool parseWriteScript(std::string_view text, std::vector<TimedWrite>& writes, std::string& error) {
    writes.clear();
    size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // The last line may lack a newline; npos + 1 would wrap to 0, remove nothing and loop for
        // ever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        std::string problem;
        if (!parseLine(line, writes, problem)) {
            error = "line " + std::to_string(lineNumber) + ": " + problem;
            return false;
        }
    }
    // The sort must be stable, because the order of writes at one position is part of the script.
    std::stable_sort(writes.begin(), writes.end(),
                     [](const TimedWrite& a, const TimedWrite& b) { return a.position < b.position; });
    return true;
}

uint64_t renderLength(const std::vector<TimedWrite>& writes) {
    return (writes.empty() ? 0 : uint64_t{writes.back().position}) + kSampleRateHz;
}

bool renderWrites(Engine& engine, const std::vector<TimedWrite>& writes,
                  const std::function<bool(std::span<const int16_t>)>& sink) {
    constexpr size_t kBlockFrames = 4096;
    std::array<int16_t, kBlockFrames * 2> block{};
    const uint64_t length = renderLength(writes);
    size_t next = 0;
    size_t filled = 0;
    for (uint64_t sample = 0; sample < length; ++sample) {
        // Takes all writes due by this sample before generating it, so several at one position go
        // out together in list order.
        for (; next < writes.size() && writes[next].position <= sample; ++next) {
            engine.write(writes[next].address, writes[next].value);
        }
        const StereoSample out = engine.generate();
        block[filled++] = out.left;
        block[filled++] = out.right;
        // The block holds an even count of values, so a left/right pair is never split. It is
        // reused after each call, so the sink must be done with the samples when it returns.
        if (filled == block.size()) {
            if (!sink(block)) return false;
            filled = 0;
        }
    }
    // Hands over the partly filled last block; 5000 frames make one block of 4096 and a rest of
    // 904.
    return filled == 0 || sink(std::span<const int16_t>(block.data(), filled));
}

}  // namespace ym2151
