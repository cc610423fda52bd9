#pragma once
// Drives a front-panel model as the synth and the panel export would: a template panel state published at
// chosen sample times, display writes and messages posted, and the snapshot read back as text and dots.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "synth/gs88/panel/lcd_model.hpp"

namespace gs88::testkit {

inline PanelState defaultPanelState() {
    PanelState state{};
    for (PanelPart& part : state.parts) {
        part = PanelPart{};
        part.level = 100;
        part.pan = 64;
        part.reverb = 40;
        part.keyShift = 64;
        const std::string_view name = "Piano 1     ";
        std::copy(name.begin(), name.end(), part.name.begin());
    }
    for (size_t i = 0; i < 16; ++i) state.parts[i].rxChannel = static_cast<uint8_t>(i == 0 ? 9 : i - 1);
    for (size_t i = 16; i < 32; ++i) {
        state.parts[i].rxChannel = static_cast<uint8_t>(i == 16 ? 9 : i - 17);
        state.parts[i].rxPortB = 1;
    }
    return state;
}

class LcdDriver {
public:
    // Published states are spaced one state's worth of samples apart, the first at sample time 768.
    static constexpr uint64_t kStep = kSamplesPerState;
    static constexpr uint64_t kAfterPowerOn = 141312;  // the first state time on the 768 grid past power-on

    LcdDriver() { lcd.restart(); }

    // Publishes the template state at the given sample time (the next serial).
    void publishAt(uint64_t time) {
        ++serial;
        PanelState& slot = lcd.writableState();
        slot = state;
        slot.serial = serial;
        slot.sampleTime = time;
        lastTime = time;
        lcd.publishState();
    }
    void publishNext() { publishAt(lastTime + kStep); }

    DisplaySnapshot show() {
        lcd.consumeStates();
        return lcd.readSnapshot();
    }
    // One state further, consumed at once.
    DisplaySnapshot step() {
        publishNext();
        return show();
    }
    DisplaySnapshot stepTo(uint64_t time) {
        publishAt(time);
        return show();
    }
    // Runs states until past the power-on sequence.
    DisplaySnapshot pastPowerOn() {
        DisplaySnapshot snapshot{};
        while (lastTime < kAfterPowerOn) snapshot = step();
        return snapshot;
    }

    void write(uint32_t address, std::vector<uint8_t> data) {
        lcd.writeDisplayData(static_cast<int32_t>(address), data, lastTime);
    }
    void writeText(uint32_t address, std::string_view text) {
        write(address, std::vector<uint8_t>(text.begin(), text.end()));
    }
    void message(int32_t code) { lcd.postMessage(code, lastTime); }

    Lcd lcd;
    PanelState state = defaultPanelState();
    uint64_t serial = 0;
    uint64_t lastTime = 0;
};

inline std::string text(std::span<const uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}
inline std::string lineOf(const DisplaySnapshot& s) {
    return text(s.line);
}
inline std::string fieldOf(const DisplaySnapshot& s, SnapshotField f) {
    return text(s.fields[static_cast<size_t>(f)]);
}

// The dot at row r, column c, by the display's packing: bit 4 - (c mod 5) of byte
// 8 x (2 x (c div 5) + (r >= 8)) + (r mod 8).
inline bool dotLit(const DisplaySnapshot& s, int r, int c) {
    const int byte = 8 * (2 * (c / 5) + (r >= 8 ? 1 : 0)) + r % 8;
    return (s.dots[static_cast<size_t>(byte)] >> (4 - c % 5) & 1) != 0;
}
inline int litDots(const DisplaySnapshot& s) {
    int count = 0;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) count += dotLit(s, r, c) ? 1 : 0;
    return count;
}
// Rows lit in one column, top to bottom, as a string of '#' and '.'.
inline std::string column(const DisplaySnapshot& s, int c) {
    std::string rows;
    for (int r = 0; r < 16; ++r) rows += dotLit(s, r, c) ? '#' : '.';
    return rows;
}

}  // namespace gs88::testkit
