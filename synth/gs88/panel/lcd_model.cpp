/*
 * Carries panel states and display events from the sound-module thread to the UI thread and
 * advances the display one state at a time. Writes go through the event ring, or through the
 * backlog once the ring is full, and the two index counters hand slots over between the threads.
 * consumeStates() runs processState() for each state to be replayed: due events first, then
 * timers, letters and meters, then a snapshot. The shadow display data and backlog serve the
 * writing side, while the working state and screen serve the replay.
 */
#include "synth/gs88/panel/lcd_model.hpp"

#include <algorithm>
#include <string_view>

namespace gs88 {

namespace {

// countDownTimers() runs in the same state that sets this, before the snapshot is composed, so a
// message shows in 39 snapshots.
constexpr int32_t kMessageStates = 40;
// Counts 0 to 122 keep short letters up, which makes 123 states.
constexpr int32_t kShortLettersLastCount = 122;
constexpr int32_t kLettersPerScrollStep = 12;
// The sixteen cells of the line and the first end sign pass before the letters do, so after length
// + 17 steps the second end sign stands in the first cell.
constexpr int32_t kScrollStepsBeyondLength = 17;
constexpr uint8_t kPeakHoldStates = 40;
constexpr uint8_t kPeakFallStates = 8;

// Indexed by message code. Each text needs a full sixteen characters, because applyEvent() copies
// that many without looking at the length.
constexpr std::array<std::string_view, 5> kMessages{
    " No INSTRUMENT  ", "  No DRUM SET   ", "Check Sum Error ", "    Mode 1      ", "    Mode 2      ",
};

// The meter's bar for a part level: 0 to 15, rising in quarter steps of the level's high byte at first and in
// eighths above it.
uint8_t barValue(int32_t level) {
    // Levels 1 to 255 already give a bar of 1. A high byte of 14 gives 19 >> 2 = 4, 15 gives 41 >>
    // 3 = 5, and 94 is the first to reach 15.
    if (level == 0) return 0;
    const int32_t h = level >> 8;
    const int32_t v = h < 15 ? (h + 5) >> 2 : std::min((h + 26) >> 3, 15);
    return static_cast<uint8_t>(std::clamp(v, 0, 15));
}

// Stops at 0, since the unsigned subtraction would otherwise wrap to a huge time and make every
// queued event due.
uint64_t backDated(uint64_t sampleTime, uint64_t statesBefore) {
    const uint64_t span = statesBefore * kSamplesPerState;
    return sampleTime > span ? sampleTime - span : 0;
}

}  // namespace

// ---- sound-module thread ----

void Lcd::restart() {
    // Setting the read index to the write index discards the events still in the ring.
    eventsRead_.store(eventsWritten_.load(std::memory_order_relaxed), std::memory_order_release);
    backlogFirst_ = 0;
    backlogCount_ = 0;
    screen_.booting = true;
    screen_.messageTimer = 0;
    screen_.dotTimer = 0;
    screen_.lettersActive = false;
    // The bars need no clearing, as updateMeters() rewrites them before every snapshot. Likewise
    // the letters counter is zeroed by applyEffect() whenever the letters are activated.
    screen_.meters.hold.fill(0);
    screen_.meters.peak.fill(0);
    screen_.meters.timer.fill(0);
}

// Draining here moves waiting writes on even when no further write or message arrives.
void Lcd::publishState() {
    states_.publish();
    drainBacklog();
}

// The indices run freely and wrap; their unsigned difference stays right, and the ring size
// divides 2^32, so slot numbers stay in step too. The acquire pairs with the release in
// applyEvents(), so a slot counts as free only once the reader is done with it.
uint32_t Lcd::ringFree() const {
    const uint32_t written = eventsWritten_.load(std::memory_order_relaxed);
    return kRingSize - (written - eventsRead_.load(std::memory_order_acquire));
}

// Valid to fill only while ringFree() is above 0; otherwise this is a slot the reader has yet to
// take.
DisplayEvent& Lcd::ringSlot() {
    return events_[eventsWritten_.load(std::memory_order_relaxed) % kRingSize];
}

// The event in ringSlot() is complete before the reader may see it.
void Lcd::commit() {
    eventsWritten_.fetch_add(1, std::memory_order_release);
}

// Moves the oldest entries first, which keeps the writes in order.
void Lcd::drainBacklog() {
    while (backlogCount_ > 0 && ringFree() > 0) {
        ringSlot() = backlog_[backlogFirst_].event;
        commit();
        backlogFirst_ = (backlogFirst_ + 1) % kBacklogSize;
        --backlogCount_;
    }
}

void Lcd::postMessage(int32_t code, uint64_t time) {
    drainBacklog();
    // Behind waiting display data a message would hold it up; it is transient, so it goes.
    if (backlogCount_ > 0 || ringFree() == 0) return;
    DisplayEvent& event = ringSlot();
    event.kind = DisplayEventKind::message;
    // A code outside the byte would alias a real one; 0xFF stands for every code that does nothing.
    event.code = code >= 0 && code < 0xFF ? static_cast<uint8_t>(code) : uint8_t{0xFF};
    event.length = 0;
    event.time = time;
    commit();
}

// Data past 640 bytes is cut. The shadow takes every write whichever way the event goes, because
// foldIntoImage() copies its contents from there.
void Lcd::writeDisplayData(int32_t address, std::span<const uint8_t> data, uint64_t time) {
    const std::span<const uint8_t> kept = data.first(std::min<size_t>(data.size(), kDisplayDataCapacity));
    const uint32_t where = static_cast<uint32_t>(address);
    const DisplayWriteEffect effect = applyDisplayWrite(shadow_, where, kept);
    drainBacklog();
    if (backlogCount_ == kBacklogSize) {
        // The newest entry sits just before the wrap point: with first at 60 and 64 entries it is
        // (60 + 63) % 64 = 59.
        foldIntoImage(backlog_[(backlogFirst_ + backlogCount_ - 1) % kBacklogSize], effect, time);
        return;
    }
    // A write may go straight to the ring only when nothing waits, or it would overtake older
    // writes.
    const bool direct = backlogCount_ == 0 && ringFree() > 0;
    Backlogged& waiting = backlog_[(backlogFirst_ + backlogCount_) % kBacklogSize];
    DisplayEvent& event = direct ? ringSlot() : waiting.event;
    event.kind = DisplayEventKind::data;
    event.code = 0;
    event.address = where;
    event.length = static_cast<uint16_t>(kept.size());
    event.time = time;
    std::copy(kept.begin(), kept.end(), event.data.begin());
    if (direct) {
        commit();
        return;
    }
    // The effect is kept for a later fold; entries in the ring can no longer be folded, so they do
    // without it.
    waiting.effect = effect;
    ++backlogCount_;
}

// Folding only the newest entry is sound because nothing is queued after it, so the shadow is
// exactly what the display should hold at that point. The time moves to the latest write, and the
// effects combine in order of arrival.
void Lcd::foldIntoImage(Backlogged& newest, const DisplayWriteEffect& effect, uint64_t time) {
    newest.effect = newest.effect.then(effect);
    DisplayEvent& event = newest.event;
    event.kind = DisplayEventKind::image;
    event.time = time;
    event.length = kDotPagesSize;
    std::copy(shadow_.dotPages.begin(), shadow_.dotPages.end(), event.data.begin());
    DisplayImageTail& tail = event.image;
    tail.letters = shadow_.letters;
    tail.lettersLength = static_cast<uint8_t>(shadow_.lettersLength);
    tail.dotPage = static_cast<uint8_t>(shadow_.dotPage);
    tail.dotTime = static_cast<uint8_t>(shadow_.dotTime);
    tail.lettersRestart = newest.effect.lettersRestart ? 1 : 0;
    tail.lettersActivate = newest.effect.lettersActivate ? 1 : 0;
    tail.dotTimerAction = static_cast<uint8_t>(newest.effect.dotTimer);
    tail.dotTimerValue = static_cast<uint16_t>(newest.effect.dotTimerValue);
}

// ---- UI thread ----

void Lcd::consumeStates() {
    states_.takeNewest();
    const PanelState& newest = states_.readable();
    // A long gap is cut to the last 250 states. Adding on the left avoids the unsigned underflow
    // that subtracting from a small serial would cause.
    if (newest.serial > lastSerial_ + kMostReplayedStates) lastSerial_ = newest.serial - kMostReplayedStates;
    while (lastSerial_ < newest.serial) {
        ++lastSerial_;
        // Skipped states are gone, so each replayed step uses the newest contents with its own
        // time. From serial 100 to 103 at time T, the steps run at T - 1536, T - 768 and T.
        working_ = newest;
        processState(backDated(newest.sampleTime, newest.serial - lastSerial_));
    }
}

DisplaySnapshot Lcd::readSnapshot() {
    snapshots_.takeNewest();
    return snapshots_.readable();
}

// Events come first so that a timer they start is counted in this same state, and the snapshot
// comes last so that it shows the result.
void Lcd::processState(uint64_t time) {
    screen_.now = time;
    applyEvents();
    if (screen_.booting && time >= kPowerOnEnd) screen_.booting = false;
    countDownTimers();
    advanceLetters();
    updateMeters();
    composeSnapshot(screen_, working_, snapshots_.writable());
    snapshots_.publish();
}

void Lcd::applyEvents() {
    const uint32_t written = eventsWritten_.load(std::memory_order_acquire);
    uint32_t read = eventsRead_.load(std::memory_order_relaxed);
    // Events apply strictly in ring order: one that is not yet due also holds back those behind
    // it. Each slot is released as soon as it is used, so the writer can refill it.
    while (read != written && events_[read % kRingSize].time <= screen_.now) {
        applyEvent(events_[read % kRingSize]);
        ++read;
        eventsRead_.store(read, std::memory_order_release);
    }
}

void Lcd::applyEvent(const DisplayEvent& event) {
    switch (event.kind) {
        case DisplayEventKind::message:
            if (event.code < kMessages.size()) {
                std::copy_n(kMessages[event.code].begin(), kLineLength, screen_.message.begin());
                screen_.messageTimer = kMessageStates;
            }
            return;
        case DisplayEventKind::data: {
            const size_t length = std::min<size_t>(event.length, kDisplayDataCapacity);
            applyEffect(applyDisplayWrite(screen_.display, event.address, std::span(event.data).first(length)));
            return;
        }
        case DisplayEventKind::image:
            applyImage(event);
            return;
    }
}

void Lcd::applyEffect(const DisplayWriteEffect& effect) {
    if (effect.lettersRestart) {
        screen_.lettersCounter = 0;
        // Activation counts only together with a restart, so the letters never come up with an old
        // counter.
        if (effect.lettersActivate) screen_.lettersActive = true;
    }
    if (effect.dotTimer == DotTimerAction::restart) screen_.dotTimer = effect.dotTimerValue;
    if (effect.dotTimer == DotTimerAction::stop) screen_.dotTimer = 0;
}

// Replaces the contents wholesale, holding the numbers to their ranges, and then moves the timers
// as the folded run of writes would have.
void Lcd::applyImage(const DisplayEvent& event) {
    DisplayData& display = screen_.display;
    const DisplayImageTail& tail = event.image;
    std::copy_n(event.data.begin(), kDotPagesSize, display.dotPages.begin());
    display.letters = tail.letters;
    display.lettersLength = std::min<int32_t>(tail.lettersLength, kLetterCapacity);
    display.dotPage = std::clamp<int32_t>(tail.dotPage, 1, kDotPageCount);
    display.dotTime = std::min<int32_t>(tail.dotTime, 15);
    applyEffect({.lettersRestart = tail.lettersRestart != 0,
                 .lettersActivate = tail.lettersActivate != 0,
                 .dotTimer = static_cast<DotTimerAction>(std::min<uint8_t>(tail.dotTimerAction, 2)),
                 .dotTimerValue = tail.dotTimerValue});
}

void Lcd::countDownTimers() {
    if (screen_.messageTimer > 0) --screen_.messageTimer;
    if (screen_.dotTimer > 0) --screen_.dotTimer;
}

void Lcd::advanceLetters() {
    if (!screen_.lettersActive) return;
    const int32_t before = screen_.lettersCounter++;
    const int32_t length = screen_.display.lettersLength;
    // For long text, 20 letters end when before reaches 12 * 37 = 444.
    const bool over = length <= kLineLength ? before > kShortLettersLastCount
                                            : before / kLettersPerScrollStep >= length + kScrollStepsBeyondLength;
    if (over) screen_.lettersActive = false;
}

// A bar above the held mark lifts it at once and holds it for 40 states; after that the mark falls
// one step every 8 states until a higher bar catches it.
void Lcd::updateMeters() {
    LevelMeters& meters = screen_.meters;
    for (size_t part = 0; part < kPanelParts; ++part) {
        const uint8_t bar = barValue(working_.levels[part]);
        meters.bar[part] = bar;
        if (meters.timer[part] > 0) --meters.timer[part];
        if (bar > meters.hold[part]) {
            meters.hold[part] = bar;
            meters.peak[part] = bar;
            meters.timer[part] = kPeakHoldStates;
        } else if (meters.timer[part] == 0) {
            if (meters.hold[part] > 0) --meters.hold[part];
            meters.peak[part] = meters.hold[part];
            meters.timer[part] = kPeakFallStates;
        }
    }
}

}  // namespace gs88
