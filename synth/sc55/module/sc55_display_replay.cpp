/*
 * Turns the log of display messages into what stands on the display at a given clock value.
 * sc55_display_replay applies the log entries it has not yet seen in order; sc55_display_apply
 * first advances time to the message, then starts its timers. Advancing goes from refresh to
 * refresh: a text reaches the shown_ fields at a refresh, while dots are read straight from
 * active_dots. The state must be kept between calls, since log_position and replay_time say where
 * the next call goes on.
 */
#include "synth/sc55/module/sc55_display_replay.hpp"

#include <algorithm>

namespace {

constexpr size_t kLogEntries = 64;
constexpr uint32_t kLongestHeldText = 16;
// The band of a scrolling text: 16 characters, '<', the text, '<', 16 characters; it has passed once the
// scroll index went beyond the text's length plus 18.
constexpr uint32_t kBandExtra = 18;

void clear_keeping_resyncs(Sc55DisplayReplay& replay, uint64_t serial) {
    const uint64_t resyncs = replay.resyncs;
    replay = Sc55DisplayReplay{};
    replay.resyncs = resyncs;
    replay.log_serial = serial;
}

void take_text(Sc55DisplayReplay& replay) {
    // The counters, not the characters, tell a new message from one already taken, so the same
    // text sent twice gets its full time again.
    if (replay.text_count == replay.text_serial) return;
    replay.text_serial = replay.text_count;
    replay.text_length = replay.last_text_length;
    replay.active_text = replay.last_text;
    replay.scrolling = replay.text_length > kLongestHeldText;
    replay.scroll_index = 0;
    // 16 characters are held for 300 units, 17 scroll; the zero also ends the hold of an earlier
    // short text.
    replay.text_timer = replay.text_length <= kLongestHeldText ? kSc55DisplayHoldUnits : 0;
}

void take_dots(Sc55DisplayReplay& replay) {
    if (replay.dots_count == replay.dots_serial) return;
    replay.dots_serial = replay.dots_count;
    replay.active_dots = replay.last_dots;
    replay.dots_timer = kSc55DisplayHoldUnits;
}

bool running(const Sc55DisplayReplay& replay) {
    // text_visible counts as running because a text whose timer ran out stays shown until one more
    // refresh hides it; without it, time would jump past that refresh.
    return replay.text_timer || replay.dots_timer || replay.step_timer || replay.scrolling || replay.text_visible;
}

void refresh(Sc55DisplayReplay& replay, bool held, bool step_due) {
    replay.shown_text = replay.active_text;
    replay.shown_length = replay.text_length;
    replay.scroll_step = replay.scroll_index;
    replay.text_held = held;
    replay.text_visible = held || replay.scrolling;
    if (held || !replay.scrolling || !step_due) return;
    replay.step_timer = kSc55DisplayScrollUnits;
    // scroll_step already holds the old index, so a text of 20 characters shows steps 0 to 38.
    // Step 38 ends the scrolling, and the next refresh hides the text.
    const uint32_t old_index = replay.scroll_index++;
    if (old_index == replay.text_length + kBandExtra) replay.scrolling = 0;
}

void apply_current(Sc55DisplayReplay& replay, const Sc55DisplayLog& log) {
    const bool text = log.current_text.kind == kSc55DisplayText;
    const bool dots = log.current_dots.kind == kSc55DisplayDots;
    // The older message goes first: time does not run back, so in the other order the older one
    // would start its timer at the newer one's time.
    if (text && dots && log.current_dots.time < log.current_text.time) {
        sc55_display_apply(replay, log.current_dots);
        sc55_display_apply(replay, log.current_text);
        return;
    }
    if (text) sc55_display_apply(replay, log.current_text);
    if (dots) sc55_display_apply(replay, log.current_dots);
}

}  // namespace

void sc55_display_advance(Sc55DisplayReplay& replay, uint64_t time) {
    if (time <= replay.replay_time) return;
    while (running(replay)) {
        const uint64_t grid = (replay.replay_time / kSc55DisplayGridTicks + 1) * kSc55DisplayGridTicks;
        const uint64_t until = std::min(grid, time);
        // Counts the 10 ms boundaries crossed, so no remainder is lost between steps: 0 to 400640
        // gives 2 units, 400640 to 500000 gives 0.
        const uint32_t units = uint32_t(until / kSc55DisplayUnitTicks - replay.replay_time / kSc55DisplayUnitTicks);
        const bool held = replay.text_timer > units;
        const bool step_due = replay.step_timer <= units;
        replay.text_timer -= std::min(replay.text_timer, units);
        replay.dots_timer -= std::min(replay.dots_timer, units);
        replay.step_timer -= std::min(replay.step_timer, units);
        replay.replay_time = until;
        if (grid <= time) refresh(replay, held, step_due);
        if (grid >= time) return;
    }
    // With nothing running, no refresh could change the display, so the remaining time is skipped
    // in one step.
    replay.replay_time = time;
}

void sc55_display_apply(Sc55DisplayReplay& replay, const Sc55DisplayMessage& entry) {
    sc55_display_advance(replay, entry.time);
    switch (entry.kind) {
        case kSc55DisplayText:
            std::copy_n(entry.payload.begin(), 32, replay.last_text.begin());
            replay.last_text_length = std::min<uint8_t>(entry.length, 32);
            ++replay.text_count;
            take_text(replay);
            take_dots(replay);
            break;
        case kSc55DisplayDots:
            replay.last_dots = entry.payload;
            ++replay.dots_count;
            take_text(replay);
            take_dots(replay);
            break;
        case kSc55DisplayCleared:
            // Works at once, without waiting for a refresh, because the view reads dots_timer and
            // text_visible directly.
            replay.text_timer = replay.dots_timer = 0;
            replay.scrolling = 0;
            replay.text_visible = 0;
            break;
        default:
            break;
    }
}

Sc55DisplayView sc55_display_replay(Sc55DisplayReplay& replay, const Sc55DisplayLogCopy& copy) {
    const Sc55DisplayLog& log = copy.log;
    // The replay cannot go backwards, so another log, a smaller count or an earlier clock starts
    // it from zero. This also keeps the subtraction below from wrapping.
    if (log.serial != replay.log_serial || log.count < replay.log_position || copy.clock < replay.replay_time) {
        clear_keeping_resyncs(replay, log.serial);
    }
    // Entry n lies in slot n % 64. From position 6 to count 70, entries 7 to 70 fill each slot
    // once; from position 5, entries 6 and 70 would share slot 6, so only the current messages are
    // applied.
    if (log.count - replay.log_position <= kLogEntries) {
        for (uint64_t n = replay.log_position + 1; n <= log.count; ++n) {
            sc55_display_apply(replay, log.entries[n % kLogEntries]);
        }
    } else {
        ++replay.resyncs;
        clear_keeping_resyncs(replay, log.serial);
        apply_current(replay, log);
    }
    replay.log_position = log.count;
    sc55_display_advance(replay, copy.clock);
    Sc55DisplayView view{};
    view.text = replay.shown_text;
    view.length = replay.shown_length;
    view.scroll_step = replay.scroll_step;
    view.text_held = replay.text_held;
    view.text_visible = replay.text_visible;
    view.dots = replay.active_dots;
    view.dots_visible = replay.dots_timer != 0;
    return view;
}
