#pragma once
// The SC-88Pro's front-panel display model. The sound-module thread publishes a panel state every third control
// tick and posts display events (panel messages, SysEx display data); the UI thread consumes the states, replays
// the ones it missed with back-dated times so that timers, meters and events advance as if it had seen each, and
// publishes display snapshots for the panel export.
//
// Display data is never lost: when the event ring is full, writes wait in a backlog on the sound-module side and
// move into the ring as slots free; should the backlog fill as well, its newest entry becomes an image of the
// display contents that every later write updates, so that the panel still ends up showing what the last writes
// set. Panel messages are transient and are dropped when there is no room.

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "synth/gs88/panel/display_data.hpp"
#include "synth/gs88/panel/lcd_compose.hpp"
#include "synth/gs88/panel/panel_records.hpp"
#include "synth/gs88/panel/triple_buffer.hpp"

namespace gs88 {

class Lcd {
public:
    static constexpr uint32_t kRingSize = 16;
    static constexpr uint32_t kBacklogSize = 64;
    static constexpr uint64_t kMostReplayedStates = 250;

    Lcd() = default;
    Lcd(const Lcd&) = delete;
    Lcd& operator=(const Lcd&) = delete;

    // Sound-module thread.
    void restart();
    PanelState& writableState() { return states_.writable(); }
    void publishState();
    void postMessage(int32_t code, uint64_t time);
    void writeDisplayData(int32_t address, std::span<const uint8_t> data, uint64_t time);

    // UI thread.
    void consumeStates();
    DisplaySnapshot readSnapshot();

private:
    struct Backlogged {
        DisplayEvent event;
        DisplayWriteEffect effect;
    };

    // Sound-module side.
    uint32_t ringFree() const;
    DisplayEvent& ringSlot();
    void commit();
    void drainBacklog();
    void foldIntoImage(Backlogged& newest, const DisplayWriteEffect& effect, uint64_t time);

    // UI side.
    void processState(uint64_t time);
    void applyEvents();
    void applyEvent(const DisplayEvent& event);
    void applyEffect(const DisplayWriteEffect& effect);
    void applyImage(const DisplayEvent& event);
    void countDownTimers();
    void advanceLetters();
    void updateMeters();

    std::array<DisplayEvent, kRingSize> events_{};
    std::atomic<uint32_t> eventsRead_{0};
    std::atomic<uint32_t> eventsWritten_{0};
    TripleBuffer<PanelState> states_;
    TripleBuffer<DisplaySnapshot> snapshots_;

    // Sound-module side only.
    DisplayData shadow_;
    std::array<Backlogged, kBacklogSize> backlog_{};
    uint32_t backlogFirst_ = 0;
    uint32_t backlogCount_ = 0;

    // UI side only.
    PanelState working_{};
    uint64_t lastSerial_ = 0;
    LcdScreen screen_;
};

}  // namespace gs88
