/*
 * Sets up the engine's storage, turns the ROM images into the sample memory and tables it reads,
 * and passes received MIDI bytes on. The constructor gives starting values and fills the effect
 * blocks with flows. After that, load checks the images, keeps the program ROM, derives the tables
 * from it and links the core to members of this engine, and only then resets. Received bytes go to
 * the MIDI input stamped with the sample counter, with the engine itself as the drum channel test.
 */
#include "synth/mu2000/engine/native_engine.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/shared_memory.hpp"

namespace smu2000 {
namespace {

constexpr size_t eq_type0_at = 1808575;
// Unlike type 0, these presets hold a value in every second byte, so the 80 values spread over 160
// bytes.
constexpr size_t eq_types1_to_4_at = 1578593;
constexpr size_t user_performances_at = 2762128;
constexpr size_t wave_half = 0x1000000;

}  // namespace

native_engine::native_engine()
    : effect_memory_b(native_fx::shared_memory_floats),
      effect_memory_a(native_fx::shared_memory_floats),
      setup_work(std::make_unique<native_fx::effect_type_words>()) {
    for (auto& select : param_select) select = {0x7F, 0x7F, 0, 0};
    reverb_type.words.fill(-1);
    chorus_type.words.fill(-1);
    for (int32_t b = 0; b < 5; ++b) eq_settings.bands[size_t(b)] = {64, std::array<uint8_t, 5>{12, 28, 34, 46, 52}[size_t(b)], 7, 0};
    eq_settings.effect_returns = {64, 64, 64, 64, 0};
    extra_sample_memory.assign(extra_sample_memory_size, 0);
    fill_effect_slots();
}

native_engine::~native_engine() = default;

// Every block owns its own instance of every kind from the start, so that switching type never allocates.
void native_engine::fill_effect_slots() {
    for (int32_t kind = 0; kind < native_fx::effect_kind_count; ++kind) {
        const auto j = static_cast<size_t>(kind);
        // The kind number is also the slot index; the chorus alone takes its flows from the system
        // creator.
        chorus_block.flows[j] = native_fx::create_system_flow(kind);
        insertion1_block.flows[j] = native_fx::create_effect_flow(kind);
        variation_block.flows[j] = native_fx::create_effect_flow(kind);
        for (insertion_block& insertion : insertion_blocks) insertion.block.flows[j] = native_fx::create_effect_flow(kind);
    }
}

bool native_engine::load(std::vector<uint8_t> program, const wave_roms& waves) {
    if (program.size() != program_rom_size) return false;
    // Both size checks come before the first assignment, so a refused load leaves the engine as it
    // was.
    if (!std::ranges::all_of(waves, [](const std::vector<uint8_t>& w) { return w.size() == wave_rom_size; })) {
        return false;
    }
    // The move empties program, so the later steps read program_rom.
    program_rom = std::make_shared<const std::vector<uint8_t>>(std::move(program));
    view = rom_view(program_rom, dump_values);
    interleave_wave_roms(waves);
    build_quarter_sine();
    read_load_tables();
    tg.attach_wave_memory(sample_memory, extra_sample_memory);
    core.init_voice_slots();
    // The core gets raw pointers into the ROM image and into this object, so the image must
    // outlive their use and the engine must stay at its address.
    core.program_rom = program_rom->data();
    core.build_vibrato_fade_table(*program_rom);
    core.tg.tg = &tg;
    core.rom = rom_bytes();
    core.params = &params;
    core.drum_setups = &drum_setups;
    establish_tick_grid();
    system_reset(0);
    flush_lfo_banks();
    variation_params.context.param[12 - 1] = 0;
    return true;
}

// The wave ROMs are 16-bit words in pairs: word k of each half of the sample memory holds the first ROM's word k in
// its low half and the second's in its high half, each in the byte order of its image. Every byte of the memory is
// one ROM's, so each half is written once, eight words of both ROMs at a time.
void native_engine::interleave_wave_roms(const wave_roms& waves) {
    static_assert(sample_memory_size == 2 * wave_half && wave_half == 2 * wave_rom_size && wave_rom_size % 16 == 0);
    sample_memory.resize(sample_memory_size);
    for (size_t half = 0; half < 2; ++half) {
        const uint8_t* low = waves[2 * half].get().data();
        const uint8_t* high = waves[2 * half + 1].get().data();
        uint8_t* to = sample_memory.data() + half * wave_half;
        // Sixteen bytes of each ROM become 32 bytes. Word 5, at bytes 10-11 of its ROM, lands at
        // bytes 20-21 from the low ROM and 22-23 from the high one. The size assertion rules out a
        // remainder.
        for (size_t i = 0; i < wave_rom_size; i += 16, to += 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi16(a, b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), _mm_unpackhi_epi16(a, b));
        }
    }
}

void native_engine::build_quarter_sine() {
    quarter_sine.resize(quarter_sine_size);
    for (size_t i = 0; i < quarter_sine_size; ++i) {
        // Sampling at the middle of each step avoids the exact end points: the entries run from
        // 32769 at index 0 to 65535 at the last.
        const double s = std::sin((double(i) + 0.5) / double(quarter_sine_size) * std::numbers::pi / 2);
        quarter_sine[i] = static_cast<uint16_t>(std::min(65535.0, std::nearbyint(s * 32767.0 + 32768.0)));
    }
}

void native_engine::read_load_tables() {
    const std::vector<uint8_t>& rom = *program_rom;
    std::copy_n(rom.begin() + eq_type0_at, eq_preset_size, eq_type_presets.begin());
    for (size_t i = 0; i < (eq_type_count - 1) * eq_preset_size; ++i) {
        // For example, i = 20 reads 40 bytes into the area and fills entry 40, the first value of
        // type 2.
        eq_type_presets[eq_preset_size + i] = rom[eq_types1_to_4_at + 2 * i];
    }
    const auto performances = rom.begin() + user_performances_at;
    user_performances.assign(performances, performances + user_performance_count * performance_record_size);
}

void native_engine::establish_tick_grid() {
    // The core gets the phase within one period, while tick_phase itself stays whole: the power-on
    // value 2093 gives 2093 - 1764 = 329.
    set_core_tick_grid(tick_phase % tick_period_quarters);
}

void native_engine::receive_midi_byte(uint8_t byte, int32_t port) {
    midi.receive_byte(byte, port, now, *this);
}

native_fx::program_rom native_engine::rom_bytes() const {
    return program_rom ? native_fx::program_rom(*program_rom) : native_fx::program_rom();
}

// The channel number includes the port, so port 1 with MIDI channel 9 is 25. One matching part
// with a nonzero mode is enough, even if other parts on that channel have mode 0.
bool native_engine::any_drum_part(uint8_t channel) const {
    return std::ranges::any_of(params.parts, [channel](const part_params& part) {
        return part.receive_channel() == channel && part.part_mode() != 0;
    });
}

}  // namespace smu2000
