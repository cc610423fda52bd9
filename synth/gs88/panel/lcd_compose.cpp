/*
 * Builds one complete display snapshot from the display side's screen state and the panel state,
 * keeping nothing between calls. composeSnapshot() starts from a blank snapshot and either shows a
 * power-on line or lays down the part page and lets a message, then the letters, take over its
 * text line. Small helpers return fixed-width pieces of text for composePartPage() to store. The
 * dot area takes a separate path: dotPageRows() or meterRows() yields sixteen row masks, and
 * packDots() turns them into the snapshot's bytes.
 */
#include "synth/gs88/panel/lcd_compose.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace gs88 {

namespace {

using Line = std::array<uint8_t, kLineLength>;
using Field = std::array<uint8_t, 3>;
// Row r of the dot area, bit c lit for column c (0 the leftmost).
using DotRows = std::array<uint16_t, 16>;

// The display turns on 960 samples before the first text, which bootLine() holds back until 5760.
constexpr uint64_t kLightsUp = 4800;
constexpr int kShownPart = 1;  // internal part 1 is display position A01
constexpr int kMeterColumns = 16;
// Counter states per one-cell move of the strip. lcd_model.cpp has its own constant of this name
// for ending the scroll; the two must agree, or the letters vanish early or linger at the end.
constexpr int kLettersPerScrollStep = 12;

struct UtilitySetting {
    std::string_view name;
    std::string_view value;
};

// The power-on sequence: each line shows until its sample time.
enum class BootLine : uint8_t { blank, mode, computerSwitch, setting };
struct BootStep {
    uint64_t until;
    BootLine line;
    UtilitySetting setting;
};
// Times must rise, as bootLine() takes the first step whose end lies after now. The open-ended
// last step keeps that search from running off the table.
constexpr std::array<BootStep, 6> kBootSteps{{
    {5760, BootLine::blank, {}},
    {32320, BootLine::mode, {}},
    {58560, BootLine::computerSwitch, {}},
    {85440, BootLine::setting, {"IN B Sel.", "Rear"}},
    {109920, BootLine::setting, {"OUT/THRU", "OUT"}},
    {UINT64_MAX, BootLine::setting, {"InMode", "Standard"}},
}};

// Cuts text that is too long and leaves the cells after a short one as they were, which is why
// textLine() fills with spaces first.
void put(std::span<uint8_t> to, std::string_view text) {
    std::copy_n(text.begin(), std::min(text.size(), to.size()), to.begin());
}

Line textLine(std::string_view text) {
    Line line;
    line.fill(' ');
    put(line, text);
    return line;
}

// The padding pushes the value to the right edge: "IN B Sel." and "Rear" with the percent sign and
// colon take 15 cells, so one space goes between. The width is held at 0 or more because printf
// takes a negative one as left-justify and would still pad.
Line settingLine(const UtilitySetting& setting) {
    char text[64];
    const int width = std::max(0, kLineLength - static_cast<int>(setting.name.size() + 2 + setting.value.size()));
    std::snprintf(text, sizeof text, "%%%.*s:%*s%.*s", static_cast<int>(setting.name.size()), setting.name.data(),
                  width, "", static_cast<int>(setting.value.size()), setting.value.data());
    return textLine(text);
}

Line bootLine(uint64_t now, bool doubleModule) {
    const auto step =
        std::find_if(kBootSteps.begin(), kBootSteps.end(), [&](const BootStep& s) { return now < s.until; });
    switch (step->line) {
        case BootLine::blank:
            return textLine("");
        case BootLine::mode:
            return textLine(doubleModule ? "    Mode 2      " : "    Mode 1      ");
        case BootLine::computerSwitch:
            return textLine("COMPUTER SW:MIDI");
        case BootLine::setting:
            break;
    }
    return settingLine(step->setting);
}

// Writes value right-aligned into to, without leading zeros (zeros when zeroPad); digits that do not fit are cut
// from the left.
void putNumber(std::span<uint8_t> to, int value, bool zeroPad = false) {
    std::fill(to.begin(), to.end(), zeroPad ? '0' : ' ');
    size_t at = to.size();
    // Testing after the first digit makes 0 print as one digit; to must have at least one cell. In
    // two cells, 128 becomes 28.
    do {
        to[--at] = static_cast<uint8_t>('0' + value % 10);
        value /= 10;
    } while (value > 0 && at > 0);
}

// The first match wins: a drum part shows * whatever its bank, and the ignore flag shows for bank
// 0 alone.
uint8_t bankIndicator(const PanelPart& part) {
    if (part.drumMap != 0) return '*';
    if (part.programBank >= 126) return '#';
    if (part.programBank >= 1) return '+';
    return part.ignoreBankMsb != 0 ? '_' : ' ';
}

// With a tone-map sign the name starts at cell 5 and loses its twelfth character; without one, all
// twelve fill cells 4 to 15. Either way the line ends before the name array does.
Line partLine(const PanelPart& part, uint8_t mapOverride) {
    Line line;
    putNumber(std::span(line).first(3), part.programNumber + 1, true);
    line[3] = bankIndicator(part);
    // A nonzero override wins, then the part's bank select LSB, then its tone map. Values other
    // than 1 and 2 draw no sign.
    const uint8_t map = mapOverride != 0 ? mapOverride : part.bankSelectLsb != 0 ? part.bankSelectLsb : part.toneMap;
    size_t at = 4;
    if (map == 1 || map == 2) line[at++] = map == 1 ? kToneMap1Code : kToneMap2Code;
    for (size_t i = 0; at < line.size(); ++i) line[at++] = static_cast<uint8_t>(part.name[i]);
    return line;
}

// Shows the distance from centre: 1 gives L63, 70 gives "R 6" and 127 gives R63.
Field panField(uint8_t pan) {
    Field field{' ', ' ', ' '};
    if (pan == 0) return {'R', 'n', 'd'};
    if (pan == 64) {
        field[2] = '0';
    } else {
        field[0] = pan < 64 ? 'L' : 'R';
        putNumber(std::span(field).last(2), pan < 64 ? 64 - pan : pan - 64);
    }
    return field;
}

// Signed distance from 64: 66 gives "+ 2" and 52 gives "-12".
Field keyShiftField(uint8_t keyShift) {
    if (keyShift == 64) return {kKeyShiftZeroCode, ' ', '0'};
    Field field{static_cast<uint8_t>(keyShift > 64 ? '+' : '-'), ' ', ' '};
    putNumber(std::span(field).last(2), keyShift > 64 ? keyShift - 64 : 64 - keyShift);
    return field;
}

// Channels count from 0 in the part and from 1 on the panel, so 9 on port A shows A10. Channel 16
// leaves the dashes.
Field channelField(const PanelPart& part) {
    Field field{static_cast<uint8_t>(part.rxPortB != 0 ? 'B' : 'A'), '-', '-'};
    if (part.rxChannel != 16) putNumber(std::span(field).last(2), part.rxChannel + 1, true);
    return field;
}

Field numberField(uint8_t value) {
    Field field;
    putNumber(field, value);
    return field;
}

void composePartPage(const PanelState& working, DisplaySnapshot& snapshot) {
    const PanelPart& part = working.parts[kShownPart];
    snapshot.partField = {'A', '0', '1'};
    snapshot.line = partLine(part, working.mapOverride);
    auto field = [&](SnapshotField f) -> Field& { return snapshot.fields[static_cast<size_t>(f)]; };
    field(SnapshotField::level) = numberField(part.level);
    field(SnapshotField::pan) = panField(part.pan);
    field(SnapshotField::reverb) = numberField(part.reverb);
    field(SnapshotField::chorus) = numberField(part.chorus);
    field(SnapshotField::keyShift) = keyShiftField(part.keyShift);
    field(SnapshotField::channel) = channelField(part);
}

// Expects line to hold the part line or message already, since the scroll starts from it and runs
// back into it.
void overlayLetters(const LcdScreen& screen, Line& line) {
    const DisplayData& display = screen.display;
    const int length = std::clamp(display.lettersLength, 0, kLetterCapacity);
    if (length <= kLineLength) {
        Line centred = textLine("");
        // Using 17 puts the odd spare cell on the left: 5 letters start at cell 6, and 15 start at
        // cell 1 and still end inside the line. Length 0 gives an empty line.
        std::copy_n(display.letters.begin(), length, centred.begin() + (17 - length) / 2);
        line = centred;
        return;
    }
    // The strip: the line, the end sign, the letters, the end sign and the line again.
    std::array<uint8_t, kLineLength * 2 + 2 + kLetterCapacity> strip;
    auto at = std::copy(line.begin(), line.end(), strip.begin());
    *at++ = kScrollEndCode;
    at = std::copy_n(display.letters.begin(), length, at);
    *at++ = kScrollEndCode;
    at = std::copy(line.begin(), line.end(), at);
    const size_t stripLength = static_cast<size_t>(at - strip.begin());
    const int counter = std::max(screen.lettersCounter, 0);
    // Counter 1 to 12 moves the strip one cell, 13 to 24 two. With 20 letters, counter 444 gives
    // start 37, which puts the second end sign in the first cell; advanceLetters() then ends the
    // overlay, and the plain line follows as the next step would have shown it.
    const size_t start = counter == 0 ? 0 : static_cast<size_t>((counter - 1) / kLettersPerScrollStep + 1);
    for (size_t i = 0; i < line.size(); ++i) line[i] = strip[std::min(start + i, stripLength - 1)];
}

// A page is four groups of sixteen bytes, one byte per row, with bit 4 the leftmost of five
// columns. Byte 18 is group 1, row 2, so its bit 4 lights column 5.
DotRows dotPageRows(const DisplayData& display) {
    DotRows rows{};
    const size_t page = static_cast<size_t>(std::clamp(display.dotPage, 1, kDotPageCount) - 1);
    for (size_t k = 0; k < kDotPageBytes; ++k) {
        const uint8_t byte = display.dotPages[page * kDotPageBytes + k];
        const size_t group = k / 16;
        for (int bit = 4; bit >= 0; --bit) {
            const size_t column = group * 5 + static_cast<size_t>(4 - bit);
            // The fourth group spans columns 15 to 19, of which only column 15 exists.
            if (column < 16 && (byte >> bit & 1) != 0) rows[k % 16] |= static_cast<uint16_t>(1u << column);
        }
    }
    return rows;
}

// Column i shows display position A(i + 1); internal part 0 stands at A10.
size_t meterPart(int column) {
    if (column == 9) return 0;
    return static_cast<size_t>(column < 9 ? column + 1 : column);
}

// Row 15 is the bottom. A bar of 0 still lights it as a base line, and a bar of 15 fills the
// column. A peak of 0 draws nothing; a peak of 7 lights row 8.
DotRows meterRows(const LevelMeters& meters) {
    DotRows rows{};
    for (int column = 0; column < kMeterColumns; ++column) {
        const size_t part = meterPart(column);
        const uint16_t bit = static_cast<uint16_t>(1u << column);
        for (int row = 15 - std::min<int>(meters.bar[part], 15); row <= 15; ++row)
            rows[static_cast<size_t>(row)] |= bit;
        const int peak = meters.peak[part];
        if (peak >= 1 && peak <= 15) rows[static_cast<size_t>(15 - peak)] |= bit;
    }
    return rows;
}

void packDots(const DotRows& rows, bool inverted, DisplaySnapshot& snapshot) {
    snapshot.dots.fill(0);
    for (size_t r = 0; r < 16; ++r) {
        for (size_t c = 0; c < 16; ++c) {
            const bool lit = (rows[r] >> c & 1) != 0;
            if (lit == inverted) continue;
            // Blocks run top then bottom for each five columns: column 7, row 10 falls in block 3,
            // byte 26, bit 2. Columns 16 to 19 are never visited, so their bits stay 0 even when
            // inverted.
            const size_t byte = 8 * (2 * (c / 5) + (r >= 8 ? 1 : 0)) + r % 8;
            snapshot.dots[byte] |= static_cast<uint8_t>(1u << (4 - c % 5));
        }
    }
}

}  // namespace

// The full reset matters because processState() passes a reused buffer slot that may hold an older
// picture.
void composeSnapshot(const LcdScreen& screen, const PanelState& working, DisplaySnapshot& snapshot) {
    snapshot = DisplaySnapshot{};
    snapshot.partField.fill(' ');
    snapshot.line.fill(' ');
    for (Field& field : snapshot.fields) field.fill(' ');
    if (screen.booting) {
        snapshot.on = screen.now >= kLightsUp ? 1 : 0;
        snapshot.line = bootLine(screen.now, working.doubleModule != 0);
        return;
    }
    snapshot.on = 1;
    composePartPage(working, snapshot);
    // The message goes in before the letters, so short letters cover it and long ones scroll
    // across it.
    if (screen.messageTimer > 0) snapshot.line = screen.message;
    if (screen.lettersActive) overlayLetters(screen, snapshot.line);
    const DotRows rows = screen.dotTimer > 0 ? dotPageRows(screen.display) : meterRows(screen.meters);
    packDots(rows, working.doubleModule != 0, snapshot);
}

}  // namespace gs88
