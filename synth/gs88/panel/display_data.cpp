/*
 * Applies addressed writes to the display's letters, dot pages, page number and display time. Each
 * write changes DisplayData directly and returns an effect telling the caller what to do with the
 * letters and the dot timer; then merges the effects of successive writes.
 */
#include "synth/gs88/panel/display_data.hpp"

#include <algorithm>

namespace gs88 {

namespace {

constexpr uint32_t kLettersBase = 0x100000;
constexpr uint32_t kLettersLast = 0x10001F;
constexpr uint32_t kDotsFirst = 0x100100;
constexpr uint32_t kDotsLast = 0x10057F;
constexpr uint32_t kPageAddress = 0x102000;
constexpr uint32_t kDisplayTimeAddress = 0x102001;
constexpr uint8_t kLowestLetter = 0x21;
constexpr uint8_t kHighestDotByte = 0x1F;
constexpr int32_t kLastPage = 10;
constexpr uint8_t kLargestDisplayTime = 16;
constexpr int32_t kLongestDisplayTime = 15;
constexpr int32_t kStatesPerDisplayTime = 20;

DisplayWriteEffect restartDots(const DisplayData& display) {
    return {.dotTimer = DotTimerAction::restart, .dotTimerValue = display.dotTime * kStatesPerDisplayTime};
}

DisplayWriteEffect writeLetters(DisplayData& display, int start, std::span<const uint8_t> data) {
    const int total = start + static_cast<int>(std::min<size_t>(data.size(), kDisplayDataCapacity));
    const int count = std::min(total, kLetterCapacity) - start;
    for (int i = 0; i < count; ++i) {
        const uint8_t byte = data[static_cast<size_t>(i)];
        display.letters[static_cast<size_t>(start + i)] = byte < kLowestLetter ? uint8_t{' '} : byte;
    }
    // The length becomes the end of this write, even if the old text was longer: 5 bytes at
    // position 4 give length 9.
    display.lettersLength = std::min(total, kLetterCapacity);
    return {.lettersRestart = true, .lettersActivate = total > 0};
}

DisplayWriteEffect writeDots(DisplayData& display, uint32_t address, std::span<const uint8_t> data) {
    const int middle = static_cast<int>((address >> 8) & 0xFF);
    // Middle byte 2 with low byte 0x40 gives 128 + 64 = 192.
    int offset = (middle - 1) * 128 + static_cast<int>(address & 0xFF);
    DisplayWriteEffect effect;
    for (const uint8_t byte : data) {
        // The first invalid byte ends the write, but the dots before it stay changed.
        if (byte > kHighestDotByte || offset > kDotPagesSize - 1) break;
        display.dotPages[static_cast<size_t>(offset)] = byte;
        // Only a write touching the selected page restarts the timer.
        if (offset / kDotPageBytes + 1 == display.dotPage) effect = restartDots(display);
        ++offset;
    }
    return effect;
}

DisplayWriteEffect writePage(DisplayData& display, uint8_t page) {
    // Page 0 stops the timer and leaves the selected page as it was.
    if (page == 0) return {.dotTimer = DotTimerAction::stop};
    if (page > kLastPage) return {};
    display.dotPage = page;
    return restartDots(display);
}

DisplayWriteEffect writeDisplayTime(DisplayData& display, uint8_t time) {
    // 16 is accepted but stored as 15, and larger values are ignored. The new time counts from the
    // next restart.
    if (time <= kLargestDisplayTime) display.dotTime = std::min<int32_t>(time, kLongestDisplayTime);
    return {};
}

}  // namespace

DisplayWriteEffect DisplayWriteEffect::then(const DisplayWriteEffect& later) const {
    DisplayWriteEffect both = *this;
    both.lettersRestart = lettersRestart || later.lettersRestart;
    both.lettersActivate = lettersActivate || later.lettersActivate;
    // The later timer action wins unless it is keep, and its value travels with it.
    if (later.dotTimer != DotTimerAction::keep) {
        both.dotTimer = later.dotTimer;
        both.dotTimerValue = later.dotTimerValue;
    }
    return both;
}

DisplayWriteEffect applyDisplayWrite(DisplayData& display, uint32_t address, std::span<const uint8_t> data) {
    if (address >= kLettersBase && address <= kLettersLast) {
        return writeLetters(display, static_cast<int>(address - kLettersBase), data);
    }
    // Letters are handled above this check because an empty write there still sets the length.
    if (data.empty()) return {};
    if (address >= kDotsFirst && address <= kDotsLast) return writeDots(display, address, data);
    if (address == kPageAddress) return writePage(display, data[0]);
    if (address == kDisplayTimeAddress) return writeDisplayTime(display, data[0]);
    return {};
}

}  // namespace gs88
