/*
 * Turns display writes into the current text or dot picture and keeps a ring log of what was
 * shown. A write that passes its checks updates the state first and appends afterwards, because
 * the append builds its message from the state and not from the received bytes. Init has to run
 * before either, since it gives the log its serial number and a zero count.
 */
#include "synth/sc55/controller/sc55_display_log.hpp"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<uint64_t> nextSerial{1};

Sc55DisplayMessage cleared(uint64_t time) {
    Sc55DisplayMessage message{};
    message.time = time;
    message.kind = kSc55DisplayCleared;
    return message;
}

}  // namespace

void sc55_display_init(Sc55DisplayState& display, Sc55DisplayLog& log) {
    display = Sc55DisplayState{};
    log.serial = nextSerial.fetch_add(1);
    log.count = 0;
    log.entries.fill(cleared(0));
    log.current_text = log.current_dots = cleared(0);
}

void sc55_display_write(Sc55DisplayState& display, Sc55DisplayLog& log, std::span<const uint8_t> body, uint64_t time) {
    if (body.size() < 3 || body[0] != 0x10 || body[1] > 1 || body[2] != 0x00) return;
    const std::span<const uint8_t> data = body.subspan(3);
    if (body[1] == 1) {
        if (data.size() != display.dots.size()) return;
        std::copy(data.begin(), data.end(), display.dots.begin());
        sc55_display_log_append(log, display, true, time);
        return;
    }
    if (data.empty() || data.size() > display.text.size()) return;
    display.text_length = uint8_t(data.size());
    display.text.fill(0);
    // Bytes below 0x21 become spaces, while 0x7F and above pass unchanged. The whole text was
    // zeroed just before, so a shorter text leaves no tail of a longer one.
    std::transform(data.begin(), data.end(), display.text.begin(), [](uint8_t b) { return char(b < 0x21 ? 0x20 : b); });
    sc55_display_log_append(log, display, false, time);
}

void sc55_display_log_append(Sc55DisplayLog& log, const Sc55DisplayState& display, bool is_dots, uint64_t time) {
    Sc55DisplayMessage message{};
    message.time = time;
    message.kind = is_dots ? kSc55DisplayDots : kSc55DisplayText;
    message.length = is_dots ? 0 : display.text_length;
    if (is_dots) {
        message.payload = display.dots;
    } else {
        std::copy(display.text.begin(), display.text.end(), message.payload.begin());
    }
    (is_dots ? log.current_dots : log.current_text) = message;
    // Counting first puts message 1 in entry 1 and message 64 in entry 0; message 65 then
    // overwrites message 1.
    ++log.count;
    log.entries[log.count % log.entries.size()] = message;
}

void sc55_display_log_cleared(Sc55DisplayLog& log, uint64_t time) {
    ++log.count;
    log.entries[log.count % log.entries.size()] = cleared(time);
    log.current_text = log.current_dots = cleared(time);
}
