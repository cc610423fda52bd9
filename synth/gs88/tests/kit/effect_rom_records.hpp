#pragma once
// Places the system effects' records in a synthetic control ROM: reverb characters, pre-LPF records, delay time
// and ratio elements, EQ shelves, macros and the master level, at the offsets the effect settings read.

#include <array>
#include <cstdint>
#include <span>

#include "synth/gs88/effects/effect_settings.hpp"
#include "synth/gs88/tests/kit/control_rom_builder.hpp"

namespace gs88::testkit {

// A reverb character record: four diffuser stages, twelve tank coefficients (Q13), 32 addresses in record order
// (line base 1, tap 0, line base 2, tap 1, …) and the input ramp target.
struct CharacterRecord {
    std::array<int32_t, 8> diffuser{};  // feedback, forward of stages 0..3
    std::array<int32_t, 12> tank{};     // words 8..19
    std::array<uint16_t, 32> addresses{};
    uint16_t inputRamp = 32;
};

inline void placeCharacter(ControlRomBuilder& rom, int record, const CharacterRecord& c) {
    const uint32_t at = effectTables::reverbCharacters.offset + static_cast<uint32_t>(record) * 106;
    for (int i = 0; i < 8; ++i) rom.put16(at + 2u * i, coefficientWord(c.diffuser[static_cast<size_t>(i)]));
    for (int i = 0; i < 12; ++i) rom.put16(at + 16u + 2u * i, coefficientWord(c.tank[static_cast<size_t>(i)]));
    for (int i = 0; i < 32; ++i) rom.put16(at + 40u + 2u * i, c.addresses[static_cast<size_t>(i)]);
    rom.put16(at + 104, c.inputRamp);
}

// Raw words of a character record, for records of any content.
inline void placeCharacterWords(ControlRomBuilder& rom, int record, std::span<const uint16_t, 53> words) {
    const uint32_t at = effectTables::reverbCharacters.offset + static_cast<uint32_t>(record) * 106;
    for (size_t i = 0; i < words.size(); ++i) rom.put16(at + 2u * i, words[i]);
}

inline void setPreLpf(ControlRomBuilder& rom, int value, uint16_t firstWord, uint16_t secondWord) {
    rom.put16(effectTables::preLpf.offset + static_cast<uint32_t>(value) * 4, firstWord);
    rom.put16(effectTables::preLpf.offset + static_cast<uint32_t>(value) * 4 + 2, secondWord);
}

inline void setDelayTime(ControlRomBuilder& rom, int center, uint16_t element) {
    rom.put16(effectTables::delayTime.offset + static_cast<uint32_t>(center) * 2, element);
}

// By ratio value (1..120): the table's index bias of -1 is applied here.
inline void setDelayRatio(ControlRomBuilder& rom, int ratio, uint16_t element) {
    rom.put16(effectTables::delayRatio.offset + static_cast<uint32_t>(ratio - 1) * 2, element);
}

inline void setShelf(ControlRomBuilder& rom, const RomTable& table, int index, std::array<uint16_t, 3> words) {
    for (int i = 0; i < 3; ++i)
        rom.put16(table.offset + static_cast<uint32_t>(index) * 6 + 2u * i, words[static_cast<size_t>(i)]);
}

inline void setMasterLevel(ControlRomBuilder& rom, uint16_t target) {
    rom.put16(effectTables::masterLevel.offset + 3 * 2, target);
}

}  // namespace gs88::testkit
