/*
 * Starts notes: it reads a voice record from the program ROM, gives each element that matches key
 * and velocity a voice slot, and times the key-ons. note_on first captures legato state and ends
 * the notes being replaced, then start_element_voice allocates and fills one slot per element.
 * charge_processing_time next advances a shared busy time, from which issue_note_keyons starts or
 * schedules the voices. release_alternate_group separately silences drum voices of the same group.
 * Most steps read slot or part state left by the one before, so their order matters.
 */
#include "synth/mu2000/notes/note_on.hpp"

#include <algorithm>
#include <bit>

#include "synth/mu2000/notes/drum_notes.hpp"
#include "synth/mu2000/notes/engine_core.hpp"
#include "synth/mu2000/notes/voice_setup.hpp"
#include "synth/mu2000/parameters/param_memory.hpp"

namespace smu2000 {
namespace {

constexpr int64_t zone_index = 0x200AF0;
constexpr int64_t zone_records = 0x1F55A0;
constexpr int32_t zone_search_limit = 80;
constexpr int32_t last_wave = 503;
constexpr int64_t level_key_scaling = 0x23CED0;
constexpr int64_t key_scaling_limit = 0x3FFFFF;
constexpr int64_t velocity_curves = 0x1E5E5E;
constexpr int64_t level_curve = 0x1E6798;
constexpr int32_t voice_header_size = 12;
constexpr uint64_t element_cost = 1920;      // 30 samples in 1/64 sample, voices 0-63
constexpr uint64_t fast_element_cost = 416;  // 6.5 samples, voices 64-127
constexpr uint64_t follow_on_cost = 128;     // a note-on right after another
constexpr uint32_t delay_grid_quarters = 441;
constexpr uint32_t delay_unit_quarters = 441;  // 2.5 ms
constexpr int64_t portamento_rates = 0x1E6698;
constexpr uint64_t alternate_kill_delay = 1010;
// Compared with <=, so it spans the same samples as the < test against recent_release_samples.
constexpr uint64_t alive_release_window = 352800;

constexpr size_t part_same_note_assign = 0x06;
constexpr size_t part_note_shift = 0x08;
constexpr size_t part_velocity_depth = 0x0C;
constexpr size_t part_velocity_offset = 0x0D;

// Drum-setup address codes that change a drum instrument's element.
constexpr uint32_t drum_cutoff_code = 0x0B;
constexpr uint32_t drum_resonance_code = 0x0C;
constexpr uint32_t drum_attack_code = 0x0D;
constexpr uint32_t drum_decay1_code = 0x0E;
constexpr uint32_t drum_decay2_code = 0x0F;

// The subtraction is unsigned, so now must not lie before release_time.
bool recently_released(const voice_slot& v, uint64_t now) {
    return v.released && now - v.release_time < recent_release_samples;
}

}  // namespace

bool voice_record_offset_valid(uint32_t offset) {
    return offset >= voice_records_begin && offset < voice_records_end - 16;
}

// Returns the first zone whose byte 3 is at least target, so the zones of a wave must lie in
// rising order. The result is null for a wave above 503, at the end of the ROM or after 80 records
// without a match.
const uint8_t* engine_core::find_key_zone(const uint8_t* element, int32_t target) const {
    const int32_t wave = element[2] * 128 + (element[3] & 0x7F);
    if (wave > last_wave) return nullptr;
    const int64_t first = zone_records + rom.u16(zone_index + 2 * wave);
    for (int32_t z = 0; z < zone_search_limit; ++z) {
        const int64_t at = first + int64_t(z) * key_zone_record_size;
        if (at + key_zone_record_size > int64_t(rom.size())) return nullptr;
        if (rom.u8(at + 3) >= target) return program_rom + at;
    }
    return nullptr;
}

// The key-scaling table, of signed bytes, is used only when element byte 60 is 255 and the address
// is within the limit. Voice level 99 keeps the element's level: 100 at voice level 80 gives 8000
// / 99 = 80.
int32_t engine_core::element_level_of(const uint8_t* e, int32_t key, int32_t voice_level) const {
    int32_t level = 0;
    if (e[60] == 255) {
        const int64_t at = level_key_scaling + e[66] * 0x8000 + e[67] * 128 + key;
        if (at <= key_scaling_limit) level = 2 * rom.s8(at);
    }
    return std::clamp(level + e[59] * voice_level / 99, 0, 128);
}

int32_t engine_core::velocity_level_offset_of(const uint8_t* e, const uint8_t* zone, int32_t velocity) const {
    const int32_t n = e[68] <= 6 ? e[68] : 0;
    // Byte 36 lifts soft velocities towards 127: a value of 2 at velocity 64 adds 2 * 63 * 36 /
    // 256 = 17, so the curve is read at 81.
    const int32_t i = e[36] != 0 ? std::min(velocity + e[36] * (127 - velocity) * 36 / 256, 127) : velocity;
    const int32_t curve = rom.u8(velocity_curves + 128 * n + i) & 0x7F;
    return (zone != nullptr ? zone[0] : 0) + rom.u8(level_curve + curve);
}

// Turns the element's delay code into samples from now. The calculation runs in quarter samples,
// since a delay unit of 441 quarters is not a whole number of samples.
uint64_t engine_core::element_start_delay(const uint8_t* e, uint64_t now) const {
    const int32_t c = e[72] & 0x7F;
    if (c == 0) return 0;
    const int32_t m = std::min(c, 23);
    // Codes 1, 2 and 3 give 1, 2 and 4 units; after that each pair of codes doubles: 8, 12, 16,
    // 24, up to 6144 for codes from 23.
    const uint64_t n = c <= 3 ? uint64_t{1} << (c - 1) : uint64_t(2 + (m & 1)) << (m >> 1);
    const uint64_t base = burst_base(now);
    // While the module is still busy the delay counts from the start of the burst, not from this
    // note. start_element_voice therefore needs busy_until as it was before this note is charged.
    const uint64_t reference = busy_until >= base ? burst_start : base;
    const int64_t target = int64_t(reference / 16 + n * delay_unit_quarters) - 440 - 6;
    // The target is rounded up to the next grid point: with a grid origin of 0, a target of 1000
    // becomes 1323, which is sample 332.
    const int64_t grid = int64_t(tick_offset) * 4;
    const int64_t point =
        target <= grid ? grid
                       : grid + (target - grid + delay_grid_quarters - 1) / delay_grid_quarters * delay_grid_quarters;
    const int64_t at = (point + 8) / 4;
    // At least 1, because a delay of 0 means that the element has none.
    return uint64_t(std::max<int64_t>(at - int64_t(now), 1));
}

void engine_core::end_voice_for_new_note(int32_t voice) {
    voice_slot& v = voices[size_t(voice)];
    if (v.keyed) {
        release_voice(voice);
    } else {
        v.release_pending = 1;
    }
}

// A mono part ends the sounding voices of every other key; otherwise, with same-note assign 0,
// those of the same key end. cut is set before the release because release_register_value reads it
// to choose the rate.
void engine_core::end_replaced_notes(int32_t part, int32_t key) {
    const bool mono = parts[size_t(part)].mono != 0;
    const bool single = params->parts[size_t(part)].bytes[part_same_note_assign] == 0;
    for (int32_t i = 0; i < voice_count; ++i) {
        voice_slot& v = voices[size_t(i)];
        if (v.part != part) continue;
        if (mono) {
            if (v.state != 1 || v.received_key == key) continue;
            v.cut = 1;
            end_voice_for_new_note(i);
        } else if (single && v.received_key == key) {
            v.cut |= v.state;
            if (v.state == 1) end_voice_for_new_note(i);
        }
    }
}

// Note shift and transpose are centred on 64, while coarse tune is a signed byte. Key 60 with a
// note shift of 76 and the others neutral sounds as 72.
int32_t engine_core::sounding_key_of(int32_t part, int32_t key) const {
    const part_params& p = params->parts[size_t(part)];
    return std::clamp(key + (p.bytes[part_note_shift] - 64) + (params->system.transpose - 64) +
                          int8_t(p.bytes[part_byte::coarse_tune]),
                      0, 127);
}

// A drum instrument plays its element with the key's drum-setup cutoff, resonance and rates.
void engine_core::apply_drum_setup(voice_slot& v) {
    uint8_t* e = v.element_copy.data();
    // A setup value of 64 changes nothing. The division makes resonance move half as far: 74 adds
    // 5. The edits need the copy in the slot, as the ROM record is shared by all notes.
    const auto moved = [&](size_t byte, uint32_t code, int32_t top, int32_t divisor) {
        const int32_t d = (drum_param(v.part, v.received_key, code) - 64) / divisor;
        e[byte] = uint8_t(std::clamp(e[byte] + d, 0, top));
    };
    moved(37, drum_cutoff_code, 127, 1);
    moved(35, drum_resonance_code, 63, 2);
    moved(73, drum_attack_code, 63, 1);
    moved(74, drum_decay1_code, 63, 1);
    moved(75, drum_decay2_code, 63, 1);
}

void engine_core::start_portamento(int32_t voice, int32_t percentage) {
    voice_slot& v = voices[size_t(voice)];
    const part_control& c = parts[size_t(v.part)];
    if (!c.portamento_switch || c.portamento_time <= 0) return;
    // An explicit source key takes precedence over the last key played. Without either, or from
    // the same key, there is no glide.
    const int32_t source = c.portamento_source_key >= 0 ? c.portamento_source_key : c.last_key;
    if (source < 0 || source == v.received_key) return;
    const int32_t t = c.portamento_time;
    if (t >= 128) {
        v.portamento_rate = 0;
        return;
    }
    const int32_t value = rom.u16(portamento_rates + 2 * t);
    v.portamento_rate = t < 24 ? value << 9 : value << 1;
    if (value == 0) return;
    // The remaining glide is signed and counts 25600 per key at 100 percent, so 12 keys down to
    // the new note start at 307200.
    v.portamento_remaining = (source - v.received_key) * percentage * 256;
    v.portamento_due = v.pitch_due;
}

// A mono note with portamento glides on from the state of the voices it replaces.
size_t engine_core::capture_legato(int32_t part, int32_t key) {
    const part_control& c = parts[size_t(part)];
    // Cleared before the tests, so a note without legato does not see an earlier note's captures.
    captured_count_ = 0;
    if (!c.mono || !c.portamento_switch || c.portamento_time <= 0) return 0;
    for (int32_t i = 0; i < voice_count && captured_count_ < legato_capture_limit; ++i) {
        const voice_slot& v = voices[size_t(i)];
        if (v.state != 1 || v.part != part || v.received_key == key || v.element == nullptr) continue;
        captured_[captured_count_++] = {
            v.element,     tg.voice_level(i), v.filter_base_register, v.filter_value, v.filter_target,
            v.filter_step, v.filter_segment,  v.filter_rate_offset,   v.filter_due,   v.filter_offset};
    }
    return captured_count_;
}

// Allocation wipes the slot, so it comes before any field is set. Later steps build on earlier
// ones: level_attenuation_of needs the element level and velocity offset, and the register image
// is built after level and portamento.
note_voice engine_core::start_element_voice(const element_note& note, const uint8_t* e, uint64_t now) {
    const int32_t percentage = key_follow_percentage(e);
    const int32_t centre = e[20];
    // The key that selects the zone follows the played key only by the given percentage around the
    // centre. With centre 60, no key shift and byte 17 at 64, key 72 at 50 percent gives 66.
    const int32_t target = std::min(
        centre + (note.key_shift - 64) + e[17] + (note.reference_key - note.key_shift - centre) * percentage / 100,
        127);
    const uint64_t delay = element_start_delay(e, now);
    const int32_t i = allocate_voice(note.part, note.received_key, now);
    voice_slot& v = voices[size_t(i)];
    v.drum_voice = note.drum ? 1 : 0;
    v.key_zone = find_key_zone(e, target);
    // From here on the element pointer leads into the slot itself, so it is valid only until the
    // slot is allocated again.
    if (note.drum) {
        std::copy_n(e, element_record_size, v.element_copy.begin());
        apply_drum_setup(v);
        e = v.element_copy.data();
    }
    v.element = e;
    v.key = note.drum ? drum_note_key(note.part, note.received_key, note.sounding_key) : note.sounding_key;
    v.key_shift = note.key_shift;
    v.velocity = note.received_velocity;
    v.velocity_after_sense = note.velocity;
    v.filter_velocity = soft_velocity(note.part, note.velocity);
    init_filter_envelope(i, v.keyon_time + delay);
    if (e[9] > 1) {
        v.random_countdown = 4;
        v.random_pitch_due = v.filter_due + voice_tick_period;
    }
    if (e[10] == 0) next_random();
    voices_need_update = 1;
    next_voice_update = 0;
    v.element_level = element_level_of(e, note.drum ? 64 : note.received_key, note.voice_level);
    if (note.drum && is_drum_key(note.received_key)) {
        // Drum level 127 keeps the element's level and 63 halves it.
        v.element_level = (drum_note_byte(note.part, note.received_key, drum_slot::level) + 1) * v.element_level / 128;
    }
    v.velocity_level_offset = velocity_level_offset_of(e, v.key_zone, note.velocity);
    v.level_attenuation = level_attenuation_of(i);
    start_portamento(i, percentage);
    glide_flag = e[10] != 0 ? 0x4000 : 0;
    register_image image;
    set_up_voice_registers(i, image, std::span(captured_.data(), captured_count_));
    const uint16_t settled = pitch_envelope_value(e, e[31], note.velocity);
    if (image.reg[glide_target_reg] != settled) v.pending_glide_target = settled;
    return {i, delay};
}

// Every element costs the module processing time; the key-ons follow when it has run out.
uint64_t engine_core::charge_processing_time(int32_t count, int32_t fast, uint64_t now) {
    // Times here are in 1/64 sample. From idle at sample 1000 the base is 64000 - 1920 = 62080;
    // one voice below 64 ends at 64000, which is sample 1000, and a second one moves the key-on to
    // 1030.
    uint64_t start = std::max(busy_until, burst_base(now));
    if (busy_until >= start && busy_until != 0) {
        start += follow_on_cost;
    } else {
        burst_start = start;
    }
    // A note that started no element is still charged for one.
    busy_until = start + uint64_t(std::max(count, 1) - fast) * element_cost + uint64_t(fast) * fast_element_cost;
    return (busy_until + 32) / 64;
}

// Voices without a delay that are already due are gathered and started by one call, so they begin
// together. The others are scheduled, a delayed one never before the note's common key-on.
void engine_core::issue_note_keyons(std::span<const note_voice> list, uint64_t keyon, uint64_t now) {
    std::array<uint64_t, 2> immediate{};
    for (const note_voice& nv : list) {
        const std::array<uint64_t, 2> bit = {nv.voice < 64 ? uint64_t{1} << nv.voice : 0,
                                             nv.voice >= 64 ? uint64_t{1} << (nv.voice - 64) : 0};
        keyed_voices[0] |= bit[0];
        keyed_voices[1] |= bit[1];
        uint64_t at = keyon;
        if (nv.delay != 0) {
            at = std::max(now + nv.delay, keyon);
            schedule_keyon(bit, at);
        } else if (keyon + note_on_offset <= now) {
            immediate[0] |= bit[0];
            immediate[1] |= bit[1];
        } else {
            schedule_keyon(bit, at);
        }
        voices[size_t(nv.voice)].scheduled_keyon_time = at;
    }
    if (immediate[0] != 0 || immediate[1] != 0) start_voices(immediate);
}

uint32_t engine_core::note_on(int32_t part, int32_t key, int32_t velocity, uint32_t offset, int32_t drum_key,
                              uint64_t now) {
    if (offset == 0 || program_rom == nullptr || !voice_record_offset_valid(offset)) return 0;
    // Room for four elements is required, even when the record uses fewer.
    if (offset + voice_header_size + 4 * element_record_size > rom.size()) return 0;
    // The capture takes only voices in state 1, so it must come before end_replaced_notes releases
    // them. The serial rises before allocation, which stamps it on every voice of the note.
    capture_legato(part, key);
    end_replaced_notes(part, key);
    ++note_serial;
    const part_params& p = params->parts[size_t(part)];
    element_note note;
    note.part = part;
    note.received_key = key;
    note.drum = drum_key >= 0;
    note.sounding_key = note.drum ? drum_key : sounding_key_of(part, key);
    note.key_shift = note.drum ? 0 : note.sounding_key - key;
    note.reference_key = note.sounding_key;
    const int32_t source = parts[size_t(part)].portamento_source_key;
    // A glide from a higher key selects the zone by that higher key.
    if (!note.drum && source >= 0) note.reference_key = std::max(sounding_key_of(part, source), note.sounding_key);
    const int32_t range_key = note.drum ? 64 : key;
    note.received_velocity = velocity;
    // Depth and offset of 64 leave velocity alone; depth 32 with offset 74 turns 100 into 50 + 148
    // - 128 = 70. The floor of 1 keeps the result from reaching 0.
    note.velocity = std::clamp(std::min<int32_t>(p.bytes[part_velocity_depth], 127) * velocity / 64 +
                                   std::min<int32_t>(p.bytes[part_velocity_offset], 127) * 2 - 128,
                               1, 127);
    const uint8_t* record = program_rom + offset;
    note.voice_level = record[1];
    std::array<note_voice, 4> list{};
    int32_t count = 0, fast = 0;
    // The low four bits give only the number of elements; the element records are read one after
    // another from the first.
    const int32_t elements = std::popcount(uint32_t(record[0] & 15));
    for (int32_t j = 0; j < elements; ++j) {
        const uint8_t* e = record + voice_header_size + j * element_record_size;
        if (range_key < e[4] || range_key > e[5] || note.velocity < e[6] || note.velocity > e[7]) continue;
        const note_voice started = start_element_voice(note, e, now);
        list[size_t(count++)] = started;
        if (started.voice >= 64) ++fast;
    }
    if (count > 0) {
        // Set after the loop, because start_portamento needs the previous key for every element.
        // The explicit source key serves one note.
        parts[size_t(part)].last_key = key;
        parts[size_t(part)].portamento_source_key = -1;
    }
    captured_count_ = 0;
    const uint64_t keyon = charge_processing_time(count, fast, now) + (note.drum ? 4 : 0);
    issue_note_keyons(std::span(list.data(), size_t(count)), keyon, now);
    return count > 0 ? 1 : 0;
}

// Works in two passes: the first collects the keys of the group that are still audible, the second
// cuts the active voices of those keys. Hold and sostenuto are not consulted, since release_voice
// is bypassed. A nonzero kill_time marks voices already dealt with.
int32_t engine_core::release_alternate_group(int32_t part, int32_t key, int32_t group, uint64_t now) {
    std::array<uint64_t, 2> keys{};
    for (int32_t i = 0; i < voice_count; ++i) {
        const voice_slot& v = voices[size_t(i)];
        if (v.part != part || v.received_key == key || v.kill_time != 0 || !is_drum_key(v.received_key)) continue;
        const bool sounding = v.state == 1 && tg.voice_active(i);
        const bool releasing = v.state == 0 && v.released && now - v.release_time <= alive_release_window &&
                               tg.voice_not_decayed(i) && tg.voice_active(i);
        if ((sounding || releasing) && drum_note_byte(part, v.received_key, drum_slot::alternate_group) == group) {
            keys[size_t(v.received_key / 64)] |= uint64_t{1} << (v.received_key % 64);
        }
    }
    int32_t count = 0;
    for (int32_t i = 0; i < voice_count; ++i) {
        voice_slot& v = voices[size_t(i)];
        if (v.part != part || v.received_key < 0 || v.kill_time != 0) continue;
        if ((keys[size_t(v.received_key / 64)] >> (v.received_key % 64) & 1) == 0) continue;
        if ((v.state != 1 && !v.released) || !tg.voice_active(i)) continue;
        v.kill_time = now + alternate_kill_delay;
        next_kill = std::min(next_kill, v.kill_time);
        // cut must be set before the release value is computed, or the voice would get its normal
        // rate.
        v.cut = 1;
        v.state = 0;
        v.released = 1;
        v.release_time = now;
        const uint16_t word = v.element != nullptr ? release_register_value(i, part, v.received_key)
                                                   : uint16_t(voice_total_level(i, part) | 0xD900);
        tg.write_voice_register(i, release_reg, word);
        ++count;
    }
    return count;
}

// Searches in a ring from the slot after the last one given out. The first free slot not recently
// released wins, then the released slot of lowest age, and last the sounding slot of lowest age. A
// smaller age means an earlier allocation.
int32_t engine_core::allocate_voice(int32_t part, int32_t key, uint64_t now) {
    int32_t chosen = -1;
    int32_t oldest_released = -1;
    int32_t oldest_sounding = -1;
    for (int32_t n = 0; n < voice_count && chosen < 0; ++n) {
        const int32_t i = int32_t((next_voice + uint32_t(n)) % voice_count);
        const voice_slot& v = voices[size_t(i)];
        if (v.state == 0 && !recently_released(v, now)) {
            chosen = i;
        } else if (v.state == 0) {
            if (oldest_released < 0 || v.age < voices[size_t(oldest_released)].age) oldest_released = i;
        } else if (oldest_sounding < 0 || v.age < voices[size_t(oldest_sounding)].age) {
            oldest_sounding = i;
        }
    }
    if (chosen < 0) chosen = oldest_released >= 0 ? oldest_released : oldest_sounding;
    voice_slot& v = voices[size_t(chosen)];
    v = voice_slot{};
    v.state = 1;
    v.part = part;
    v.key = key;
    v.received_key = key;
    v.keyon_time = now;
    v.age = ++allocation_counter;
    v.note_serial = note_serial;
    next_voice = uint32_t(chosen + 1) % voice_count;
    return chosen;
}

}  // namespace smu2000
