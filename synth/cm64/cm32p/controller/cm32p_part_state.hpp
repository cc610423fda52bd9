#pragma once
// The CM-32P firmware's working memory: the system area and part records seeded from the program ROM, the
// voice tables, the per-part controllers, the input buffer and parser state, and the records of both effect
// DSPs.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "synth/cm64/cm32p/controller/cm32p_dsp_control.hpp"
#include "synth/cm64/cm32p/roms/cm32p_rom_set.hpp"
#include "synth/cm64/cm32p/voices/cm32p_sound.hpp"

inline constexpr int kCm32pParts = 6;
inline constexpr int kCm32pPartRecordSize = 21;
inline constexpr int kCm32pSystemAreaSize = 17;
inline constexpr int kCm32pAllVoices = 64;
inline constexpr size_t kCm32pPartRecordsOffset = 0x4816;
inline constexpr size_t kCm32pToneTableOffset = 0x1000;
inline constexpr size_t kCm32pToneRecordSize = 80;
inline constexpr size_t kCm32pToneNameSize = 10;
inline constexpr uint8_t kCm32pLastInternalTone = 83;
inline constexpr uint8_t kCm32pFallbackTone = 85;
inline constexpr uint8_t kCm32pNoPartner = 255;
inline constexpr uint32_t kCm32pInputBufferSize = 0x10000;
inline constexpr int kCm32pSysexBufferSize = 266;
inline constexpr uint32_t kCm32pResetListSize = 300;
inline constexpr uint32_t kCm32pSequencerListSize = 193;
inline constexpr uint32_t kCm32pRoutingListSize = 16;

// System-area bytes.
inline constexpr int kCm32pSystemMasterTune = 0;
inline constexpr int kCm32pSystemReserves = 4;
inline constexpr int kCm32pSystemChannels = 10;

// Part-record bytes.
inline constexpr int kCm32pRecordToneGroup = 0;
inline constexpr int kCm32pRecordToneNumber = 1;
inline constexpr int kCm32pRecordAssign = 7;

enum Cm32pVoiceState : uint8_t {
    kCm32pVoiceFree = 0,
    kCm32pVoiceAttack = 1,
    kCm32pVoiceDecay = 2,
    kCm32pVoiceSecondDecay = 3,
    kCm32pVoiceSustain = 4,
    kCm32pVoiceRelease = 5,
    kCm32pVoiceForcedFade = 6,
};
inline constexpr uint8_t kCm32pVoiceStates = 7;

// The program ROM's default system area and part records.
struct Cm32pRomDefaults {
    std::array<uint8_t, kCm32pSystemAreaSize> system_area{};
    std::array<std::array<uint8_t, kCm32pPartRecordSize>, kCm32pParts> part_records{};
};

template <typename T>
using Cm32pPerVoice = std::array<T, kCm32pAllVoices>;
template <typename T>
using Cm32pPerPart = std::array<T, kCm32pParts>;

struct Cm32pPartState {
    const Cm32pRomSet* rom_set = nullptr;
    std::span<const uint8_t> program_rom;
    Cm32pSound* sound = nullptr;

    std::array<std::array<uint8_t, kCm32pPartRecordSize>, kCm32pParts> part_records{};
    std::array<uint8_t, kCm32pSystemAreaSize> system_area{};
    Cm32pPerPart<uint8_t> expression{};
    uint8_t system_changed = 0;
    std::array<Cm32pDspControl, 2> dsp_control{};
    int32_t stored_voice_limit = 31;

    // Voice tables.
    Cm32pPerVoice<uint8_t> voice_state{};
    Cm32pPerVoice<uint8_t> voice_part{};
    Cm32pPerVoice<uint8_t> voice_key{};
    Cm32pPerVoice<uint8_t> voice_partner{};
    Cm32pPerVoice<uint8_t> release_pending{};
    Cm32pPerVoice<uint8_t> release_countdown{};
    Cm32pPerVoice<uint8_t> voice_held{};
    Cm32pPerPart<std::array<uint8_t, kCm32pAllVoices>> part_voices{};  // in start order
    Cm32pPerPart<uint8_t> part_voice_count{};
    Cm32pPerPart<uint8_t> part_reserve{};
    Cm32pPerPart<uint8_t> part_assign{};
    Cm32pPerPart<uint8_t> part_hold{};
    Cm32pPerPart<uint8_t> part_silent{};
    uint64_t active_mask = 0;
    uint64_t release_mask = 0;
    uint64_t held_mask = 0;
    int32_t voice_limit = 31;

    // Per voice.
    Cm32pPerVoice<uint8_t> voice_note{};
    Cm32pPerVoice<uint8_t> voice_partial{};
    Cm32pPerVoice<uint8_t> voice_velocity_level{};
    Cm32pPerVoice<uint8_t> env_target{};
    Cm32pPerVoice<uint8_t> env_rate{};
    Cm32pPerVoice<uint8_t> voice_decay_byte{};
    Cm32pPerVoice<uint8_t> voice_oneshot{};
    Cm32pPerVoice<uint8_t> voice_keymapped{};
    Cm32pPerVoice<uint8_t> voice_folded{};
    Cm32pPerVoice<int8_t> voice_detune{};
    Cm32pPerVoice<std::array<uint8_t, 9>> voice_tone{};
    Cm32pPerVoice<int16_t> voice_pitch_base{};
    Cm32pPerVoice<int16_t> voice_loop_pitch{};
    Cm32pPerVoice<uint16_t> voice_loop_word{};
    Cm32pPerVoice<std::array<int16_t, 2>> voice_mod_state{};
    Cm32pPerVoice<uint8_t> ramp_a{};
    Cm32pPerVoice<uint8_t> ramp_b{};
    Cm32pPerVoice<uint8_t> ramp_a_target{};
    Cm32pPerVoice<uint8_t> ramp_b_target{};

    // Per part.
    Cm32pPerPart<uint16_t> lfo_phase{};
    Cm32pPerPart<int16_t> lfo_value{};
    Cm32pPerPart<uint8_t> modulation{};
    Cm32pPerPart<uint16_t> bend{};
    Cm32pPerPart<uint8_t> bend_range{};
    Cm32pPerPart<uint16_t> patch_code{};  // tone group + 256 x tone number
    Cm32pPerPart<std::array<uint8_t, 2>> part_tone{};
    Cm32pPerPart<uint8_t> rpn_lsb{};
    Cm32pPerPart<uint8_t> rpn_msb{};
    Cm32pPerPart<uint8_t> nrpn_selected{};
    std::array<uint8_t, 8> key_on_shadow{};

    // Input and parser.
    std::array<uint8_t, kCm32pInputBufferSize> input_buffer{};
    uint16_t input_read = 0;
    uint16_t input_write = 0;
    uint32_t rand_state = 0;
    uint8_t input_overflow = 0;
    uint8_t sensing_countdown = 0;
    uint8_t sensing_enabled = 0;
    uint8_t sensing_timeout = 0;
    uint8_t running_status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    std::array<uint8_t, kCm32pSysexBufferSize> sysex_buffer{};
    int32_t sysex_count = 0;
    uint8_t pending_ticks = 0;
    uint8_t accumulated_ticks = 0;

    std::array<Cm32pRegisterWrite, kCm32pResetListSize> reset_writes{};
    std::array<Cm32pRegisterWrite, kCm32pSequencerListSize> sequencer_writes{};
    std::array<Cm32pRegisterWrite, kCm32pRoutingListSize> routing_writes{};
    int32_t write_overflow = 0;
};

// Checked reads of the program ROM at offsets the firmware forms, possibly from signed values.
inline uint8_t cm32p_program_byte(const Cm32pPartState& s, int64_t offset) {
    return offset < 0 ? uint8_t(0xFF) : cm32p_rom_byte(s.program_rom, size_t(offset));
}
inline uint16_t cm32p_program_le16(const Cm32pPartState& s, int64_t offset) {
    return uint16_t(cm32p_program_byte(s, offset) | cm32p_program_byte(s, offset + 1) << 8);
}

Cm32pRomDefaults cm32p_read_rom_defaults(std::span<const uint8_t> program_rom);

std::unique_ptr<Cm32pPartState> cm32p_part_state_create(const Cm32pRomSet& rom_set, Cm32pSound& sound);

// Byte `offset` of a tone's 80-byte record: internal tones in the first wave ROM, card tones (group non-zero) in
// the card; erased beyond the 512 KiB area or without ROMs.
uint8_t cm32p_tone_byte(const Cm32pRomSet& rom_set, uint8_t group, uint8_t number, size_t offset);

// Takes the part record's tone: a card tone without a card silences the part and keeps its old tone; internal
// tones past the last select the fallback tone; a tone whose name is all blanks is silent.
void cm32p_select_tone(Cm32pPartState& state, int part);

// Rebuilds the firmware state from the program ROM and sends both effect DSPs their set-up at controller time
// `time` (units).
void cm32p_state_reset(Cm32pPartState& state, uint64_t time);
