/*
 * Starts a note on a part, from the choice of partials to the key-on of one or two voices. The
 * tone's structure byte gives a plan, the plan's note picks a sample for each voice, and voices
 * are then taken from the free ones or stolen from other notes. Routing, sample addresses,
 * envelope and pitch follow, with key-on last, so a voice is fully set up before it starts. The
 * work shares the per-voice arrays, the part voice lists and the bit masks in the part state,
 * which have to stay in step. Changing the voice limit resets that same bookkeeping.
 */
#include "synth/cm64/cm32p/controller/cm32p_note_on.hpp"

#include <algorithm>
#include <bit>

#include "synth/cm64/cm32p/controller/cm32p_program_tables.hpp"
#include "synth/cm64/cm32p/controller/cm32p_voice_control.hpp"

namespace {

constexpr size_t kAreaSize = 0x80000;
constexpr int kPartialBlock = 16;
constexpr int kPartialSize = 32;
constexpr int kSplits = 11;
constexpr int kEnvelopeOffset = 23;
constexpr uint8_t kForcedRootTone = 83;
constexpr uint8_t kForcedRoot = 72;
constexpr int8_t kForcedFine = 23;
// Pitch words hold 256 steps per semitone, so an octave is 12 * 256 = 3072.
constexpr int kOctaveWord = 3072;
// Lies outside the real detune values -1, 0 and +1; it makes note-on leave voice_detune of the
// voice as an earlier note set it.
constexpr int8_t kKeepDetune = 2;

struct VoicePlan {
    int partial;
    int velocity_group;  // 0 none, 1 or 2 for the cross-faded structures
    int8_t detune;       // -1, 0, +1 or kKeepDetune
};

// What a key and velocity resolve to before any voice is claimed. Entry A ends up on the
// allocation's first voice and B on its second; B is meaningful when count is 2.
struct TonePlan {
    int count = 0;
    std::array<VoicePlan, 2> voices{};  // A, then B
    int note = 0;
    bool key_mapped = false;
};

uint8_t tone_byte(const Cm32pPartState& s, uint8_t group, uint8_t tone, size_t offset) {
    // Four internal tones share a split table whose fourth upper key the firmware reads as 89.
    if (group == 0 && tone >= 47 && tone <= 50 && offset == kPartialBlock + 3) return 89;
    return cm32p_tone_byte(*s.rom_set, group, tone, offset);
}

// Reads a byte relative to the start of the internal or the card wave area. An offset outside the
// area gives 0xFF, whose top bit makes plan_key_mapped refuse the note when it turns up as the
// mapped note.
uint8_t area_byte(const Cm32pPartState& s, uint8_t group, int64_t offset) {
    if (offset < 0 || offset >= int64_t(kAreaSize)) return 0xFF;
    return cm32p_rom_byte(s.rom_set->waves, (group != 0 ? kCm32pCardOffset : 0) + size_t(offset));
}

// A key-mapped tone maps each key to a note of its own through a table in its wave area.
bool plan_key_mapped(const Cm32pPartState& s, uint8_t group, uint8_t tone, uint8_t structure, uint8_t key,
                     TonePlan& plan) {
    // Bits 4 to 6 of the structure pick one of eight selector bytes, and the selector picks a
    // 10-byte record starting at 256: a selector of 3 reads its 24-bit table base at 286.
    const uint8_t m = area_byte(s, group, int64_t(cm32p_table::kKeyMapSelect) + ((structure >> 4) & 7));
    const int64_t at = 256 + 10 * int64_t(m);
    const uint32_t base = uint32_t(area_byte(s, group, at)) | uint32_t(area_byte(s, group, at + 1)) << 8 |
                          uint32_t(area_byte(s, group, at + 2)) << 16;
    // The base plus key is cut to 22 bits and, for a card tone, made relative to the card area,
    // because area_byte adds the card offset again.
    int64_t a = int64_t((base + key) & 0x3FFFFF);
    if (group != 0) a -= int64_t(kCm32pCardOffset);
    if (a < 0 || a >= int64_t(kAreaSize)) return false;
    const uint8_t n = area_byte(s, group, a);
    // A table entry with its top bit set means that the key has no note.
    if (n & 0x80) return false;
    plan.count = 1;
    // Offset 48 is the first byte of the second partial's block (16 + 32), which is that partial's
    // lowest split key.
    plan.voices[0] = {n > tone_byte(s, group, tone, 48) ? 1 : 0, 0, 0};
    plan.note = n;
    plan.key_mapped = true;
    return true;
}

// Turns the low three bits of the structure into one or two voices; false means that the note does
// not sound. Values 5 to 7 are refused, and a set top bit hands over to the key map.
bool plan_tone(const Cm32pPartState& s, int p, uint8_t key, uint8_t velocity, TonePlan& plan) {
    const uint8_t group = s.part_tone[size_t(p)][0];
    const uint8_t tone = s.part_tone[size_t(p)][1];
    const uint8_t structure = tone_byte(s, group, tone, 10);
    if (structure & 0x80) return plan_key_mapped(s, group, tone, structure, key, plan);
    if ((structure & 7) > 4) return false;
    // A key shift of 12 is neutral: key 60 with shift 14 plays note 62. Key-mapped tones skip this
    // line and get the shift in cm32p_note_pitch instead, so it is applied once either way.
    plan.note = key + s.part_records[size_t(p)][2] - 12;
    switch (structure & 7) {
        case 0:
            plan.count = 1;
            plan.voices[0] = {0, 0, 0};
            break;
        case 4:
            plan.count = 1;
            // One voice, switched by velocity: above the threshold in tone byte 13 the second
            // partial plays, at or below it the first.
            plan.voices[0] = {velocity > tone_byte(s, group, tone, 13) ? 1 : 0, 0, kKeepDetune};
            break;
        case 1:
            plan.count = 2;
            plan.voices = {VoicePlan{1, 2, 0}, VoicePlan{0, 1, 0}};
            break;
        case 2:
            plan.count = 2;
            // The same partial twice, detuned in opposite directions.
            plan.voices = {VoicePlan{0, 0, -1}, VoicePlan{0, 0, 1}};
            break;
        default:
            plan.count = 2;
            plan.voices = {VoicePlan{1, 2, kKeepDetune}, VoicePlan{0, 1, kKeepDetune}};
            break;
    }
    return true;
}

// Moves a voice to a part and resets its release and hold state. It leaves the old part's list
// before joining the end of the new one, which keeps each list in order of age; scan_part and the
// stealing rules rely on that order. The partner link is cleared here, so a pair can be linked
// only after both voices are taken.
void take_voice(Cm32pPartState& s, int p, uint8_t key, int v) {
    const uint64_t bit = uint64_t(1) << v;
    // A voice is listed by one part at most.
    auto& old = s.part_voices[s.voice_part[size_t(v)] % kCm32pParts];
    uint8_t& old_count = s.part_voice_count[s.voice_part[size_t(v)] % kCm32pParts];
    const auto old_end = old.begin() + old_count;
    const auto found = std::find(old.begin(), old_end, uint8_t(v));
    if (found != old_end) {
        std::copy(found + 1, old_end, found);
        --old_count;
    }
    s.voice_state[size_t(v)] = kCm32pVoiceAttack;
    s.active_mask |= bit;
    s.voice_part[size_t(v)] = uint8_t(p);
    s.voice_key[size_t(v)] = key;
    s.release_pending[size_t(v)] = 0;
    s.voice_held[size_t(v)] = 0;
    s.release_mask &= ~bit;
    s.held_mask &= ~bit;
    s.voice_partner[size_t(v)] = kCm32pNoVoice;
    uint8_t& count = s.part_voice_count[size_t(p)];
    if (count < kCm32pAllVoices) s.part_voices[size_t(p)][count++] = uint8_t(v);
}

// Indices from kCm32pAllVoices up, such as the no-voice marker, count as free, so lists may
// contain them.
bool all_free(const Cm32pPartState& s, std::span<const uint8_t> voices) {
    return std::all_of(voices.begin(), voices.end(),
                       [&](uint8_t v) { return v >= kCm32pAllVoices || s.voice_state[v] == kCm32pVoiceFree; });
}

// Retriggering a key that still sounds on the part: its voices fade out first.
bool retrigger(Cm32pPartState& s, Cm32pClock& clock, int p, uint8_t key) {
    // Assign values above 1 let the same key stack up on the part, so nothing is faded for them.
    // True means that the note may go on.
    if (s.part_assign[size_t(p)] > 1 || s.part_voice_count[size_t(p)] == 0) return true;
    std::array<uint8_t, kCm32pAllVoices> same{};
    int n = 0;
    for (int k = 0; k < s.part_voice_count[size_t(p)]; ++k) {
        const uint8_t v = s.part_voices[size_t(p)][size_t(k)];
        if (s.voice_key[v] == key) same[size_t(n++)] = v;
    }
    if (n == 0) return true;
    // Fades are sent from the highest voice number down.
    std::sort(same.begin(), same.begin() + n, std::greater<>());
    for (int k = 0; k < n; ++k) cm32p_force_off(s, clock, same[size_t(k)]);
    const std::span<const uint8_t> list(same.data(), size_t(n));
    cm32p_wait_voices_free(clock, kCm32pAllSources, list);
    // The wait alone is not taken as proof: if a voice is still busy afterwards, the caller gives
    // the note up.
    return all_free(s, list);
}

// Gives a mask of the voices a note may use. A limit of 31 or less means voices 1 to 31, with
// voice 0 left out; a limit of 40 means 0 to 39. The case of 64 is separate because shifting a
// 64-bit value by 64 is undefined.
uint64_t allowed_voices(const Cm32pPartState& s) {
    if (s.voice_limit <= 31) return 0xFFFFFFFEull;
    if (s.voice_limit >= 64) return ~uint64_t(0);
    return (uint64_t(1) << s.voice_limit) - 1;
}

// Needs a nonzero mask: an empty one would give -1. For binary 1010 the result is 3.
int highest(uint64_t m) {
    return 63 - std::countl_zero(m);
}

// Looks through a part's voices from the oldest or the newest end and returns the first match.
// Unless any is set, a voice qualifies when it is past sustain, has a release pending or is held,
// so voices still in attack or sustain with neither flag are passed over.
uint8_t scan_part(const Cm32pPartState& s, int p, bool newest_first, uint8_t excluded, bool any) {
    const int count = s.part_voice_count[size_t(p)];
    for (int k = 0; k < count; ++k) {
        const uint8_t v = s.part_voices[size_t(p)][size_t(newest_first ? count - 1 - k : k)];
        if (v == excluded) continue;
        if (any || s.voice_state[v] > kCm32pVoiceSustain || s.release_pending[v] || s.voice_held[v]) return v;
    }
    return kCm32pNoVoice;
}

// The test is strict: a part using exactly its reserve is not a target for stealing through this
// check.
bool over_reserve(const Cm32pPartState& s, int p) {
    return s.part_voice_count[size_t(p)] > s.part_reserve[size_t(p)];
}

// Scales the velocity for the cross-faded structures and looks it up in the partial's 128-entry
// curve. With tone byte 12 at 32, velocity 100 becomes 32 * 100 / 64 = 50 for group 1 and stays
// 100 for group 2. At 96, group 2 gets (96 ^ 127) * 100 >> 6 = 48 and group 1 stays at 100.
uint8_t velocity_level(const Cm32pPartState& s, uint8_t group, uint8_t tone, const VoicePlan& plan, int structure,
                       uint8_t velocity) {
    int u = velocity;
    if (structure == 1 || structure == 3) {
        const int x = int8_t(tone_byte(s, group, tone, 12));
        if (plan.velocity_group == 1 && x < 64) u = (x * velocity) >> 6;
        if (plan.velocity_group == 2 && x > 64) u = ((x ^ 127) * velocity) >> 6;
    }
    const uint8_t curve = tone_byte(s, group, tone, size_t(14 + plan.partial));
    const uint16_t offset = uint16_t(cm32p_table::kVelocityCurves + 128 * curve + u);
    return cm32p_program_byte(s, offset);
}

// Derives the envelope's first target and rate. It reads voice_tone and voice_velocity_level, so
// both must be stored for this voice before the call.
void attack(Cm32pPartState& s, Cm32pClock& clock, int v, int p) {
    const auto& env = s.voice_tone[size_t(v)];
    const auto& rec = s.part_records[size_t(p)];
    const int sens = rec[9];
    const int k = 255 - s.voice_velocity_level[size_t(v)];
    // 3825 is 15 * 255, and 3825 >> 4 is 239, so at full velocity level the two cancel and the
    // table value stands. With k = 100 and a sensitivity of 8, (3825 - 800) >> 4 is 189, which
    // lowers the table value by 50.
    const int level =
        std::max(0, ((3825 - k * sens) >> 4) +
                        cm32p_program_byte(s, int64_t(cm32p_table::kAttackLevels) + (env[0] & 0x7F)) - 239);
    const int rate_offset =
        cm32p_program_byte(s, int64_t(cm32p_table::kVelocityRate) + (((((env[8] & 15) * k) >> 4) * sens + 64) >> 6)) -
        143;
    const int r = int(int8_t(uint8_t((((env[1] & 0x7F) - rate_offset) * level) >> 8))) + 2 * rec[10];
    // Keeps the rate within 1 to 127: an r of 130 gives 2, and 255 or more gives 127.
    int rate = r < 130 ? 1 : std::min(r - 128, 127);
    const int64_t cap_at = int64_t(cm32p_table::kAttackRateLimits) + level;
    // The limit table is indexed by level; where that index would run past the end of the ROM, the
    // rate goes out without a limit.
    if (cap_at < int64_t(s.program_rom.size())) {
        const uint8_t cap = cm32p_program_byte(s, cap_at);
        rate = cap == 0 ? 1 : std::min<int>(rate, cap);
    }
    s.voice_state[size_t(v)] = kCm32pVoiceAttack;
    cm32p_send_envelope(s, clock, v, uint8_t(level), uint8_t(rate));
}

// The index wraps to a byte, so a negative tuning reads the upper half of the table: -1 reads
// entry 255.
int16_t tune(const Cm32pPartState& s, int x) {
    return int16_t(cm32p_program_le16(s, int64_t(cm32p_table::kTuning) + 2 * (x & 0xFF)));
}

// Semitones to drop, in whole octaves rounded up, to bring a pitch word to the ceiling or below:
// an excess of 1 gives 12, an excess of 3073 gives 24.
int octaves_down(int16_t test) {
    return test > kCm32pPitchCeiling ? 12 * ((test - kCm32pPitchCeiling + kOctaveWord - 1) / kOctaveWord) : 0;
}

}  // namespace

// Unpacks a 10-byte record. The third byte serves twice: its low two bits are the top of the
// 18-bit start address, and the whole byte is kept for the bank register. Coarse and fine are
// stored with 64 as zero.
Cm32pSampleHeader cm32p_read_sample_header(const Cm32pPartState& s, uint8_t sample) {
    const int64_t at = int64_t(cm32p_table::kSampleHeaders) + 10 * int64_t(sample);
    const auto b = [&](int k) { return cm32p_program_byte(s, at + k); };
    Cm32pSampleHeader h{};
    h.start = uint32_t(b(0)) | uint32_t(b(1)) << 8 | uint32_t(b(2) & 3) << 16;
    h.length = uint16_t(b(3) | b(4) << 8);
    h.loop_length = uint16_t(b(5) | b(6) << 8);
    h.bank_byte = b(2);
    h.coarse = int8_t((b(7) & 0x7F) - 64);
    h.root = b(8) & 0x7F;
    h.fine = int8_t((b(9) & 0x7F) - 64);
    return h;
}

// Finds the sample for a note. A partial's block holds 11 upper keys, then 12 sample numbers, then
// the envelope bytes at offset 23. The first upper key at or above the note wins; a note above
// them all keeps split 11 and so takes the twelfth sample.
Cm32pSplit cm32p_tone_split(const Cm32pPartState& s, uint8_t group, uint8_t tone, int partial, int note) {
    const size_t block = size_t(kPartialBlock + kPartialSize * partial);
    int split = kSplits;
    for (int k = 0; k < kSplits; ++k) {
        if (tone_byte(s, group, tone, block + size_t(k)) >= note) {
            split = k;
            break;
        }
    }
    const uint8_t sample = tone_byte(s, group, tone, block + kSplits + size_t(split));
    if (sample == kCm32pNoSample) return {false, sample, {}};
    Cm32pSampleHeader h = cm32p_read_sample_header(s, sample);
    // One internal tone's lowest split is tuned by the firmware itself.
    if (group == 0 && tone == kForcedRootTone && partial == 0 && split == 0) {
        h.root = kForcedRoot;
        h.fine = kForcedFine;
    }
    return {true, sample, h};
}

// Picks a victim, going from the last part to the first. Parts over their reserve are first
// searched for voices that are past sustain, release-pending or held, newest first where bit 0 of
// the assign value is set.
uint8_t cm32p_find_steal_voice(const Cm32pPartState& s, int p, uint8_t x) {
    for (int q = kCm32pParts - 1; q >= 0; --q) {
        if (!over_reserve(s, q)) continue;
        const uint8_t v = scan_part(s, q, s.part_assign[size_t(q)] & 1, x, false);
        if (v != kCm32pNoVoice) return v;
    }
    // An excluded voice means that a second victim is wanted for a pair; the harsher choices below
    // are not open to it.
    if (x != kCm32pNoVoice) return kCm32pNoVoice;
    for (int q = kCm32pParts - 1; q >= 0; --q) {
        if (over_reserve(s, q)) return scan_part(s, q, s.part_assign[size_t(q)] & 1, x, true);
    }
    // The last resort is the oldest voice of the part itself, unless bit 0 of its assign value
    // rules that out.
    if ((s.part_assign[size_t(p)] & 1) || s.part_voice_count[size_t(p)] == 0) return kCm32pNoVoice;
    return s.part_voices[size_t(p)][0];
}

// Finds voices for a note without assigning them to the part. Free voices go out from the highest
// number down. Otherwise victims are marked as fading, and the caller must send the fades in
// force_off and wait for the voices in wait_for before using the result.
Cm32pAllocation cm32p_allocate_voices(Cm32pPartState& s, int p, int need) {
    Cm32pAllocation result;
    const uint64_t allowed = allowed_voices(s);
    uint64_t free = allowed & ~s.active_mask;
    const int used = std::popcount(s.active_mask);
    if (s.voice_limit >= need + used) {
        if (std::popcount(free) < need) return result;
        const int b = highest(free);
        if (need == 1) {
            result.first = uint8_t(b);
        } else {
            result.second = uint8_t(b);
            result.first = uint8_t(highest(free & ~(uint64_t(1) << b)));
        }
        result.ok = true;
        return result;
    }
    // With bit 0 of the assign value set, a part may not steal its way past its own reserve.
    if ((s.part_assign[size_t(p)] & 1) && s.part_reserve[size_t(p)] < need + s.part_voice_count[size_t(p)])
        return result;
    const uint8_t c = cm32p_find_steal_voice(s, p, kCm32pNoVoice);
    if (c == kCm32pNoVoice) return result;
    uint8_t d = kCm32pNoVoice, e = kCm32pNoVoice;
    free &= ~(uint64_t(1) << c);
    // One slot is left for a pair: with a limit of 31 and 30 voices in use, one voice is free and
    // one is stolen. The victim's partner is faded too, so half a pair does not play on.
    if (free != 0 && s.voice_limit != used) {
        d = uint8_t(highest(free));
        e = s.voice_partner[c];
    } else if (need == 1) {
        e = s.voice_partner[c];
    } else if (s.voice_partner[c] != kCm32pNoVoice) {
        // The victim is itself half of a pair, so its two voices supply both that are needed.
        d = s.voice_partner[c];
    } else {
        d = cm32p_find_steal_voice(s, p, c);
        if (d == kCm32pNoVoice) return result;
        e = s.voice_partner[d];
    }
    for (uint8_t v : {c, d, e}) {
        if (v >= kCm32pAllVoices) continue;
        const uint8_t state = s.voice_state[v];
        // A voice outside the attack to release range, such as a free one, gets no new fade but
        // still joins the wait list.
        if (state >= kCm32pVoiceAttack && state <= kCm32pVoiceRelease) {
            s.voice_state[v] = kCm32pVoiceForcedFade;
            s.active_mask |= uint64_t(1) << v;
            result.force_off[result.force_count++] = v;
        }
        result.wait_for[result.wait_count++] = v;
    }
    result.first = need == 1 ? c : d;
    result.second = need == 1 ? kCm32pNoVoice : c;
    result.ok = true;
    return result;
}

// Works out the pitch words for one or two voices; an empty span is not allowed. The base leaves
// out master tune, part tuning, detune and bend, while the word includes them.
void cm32p_note_pitch(const Cm32pPartState& s, std::span<Cm32pNotePitchVoice> voices, int note, uint8_t master,
                      uint8_t fine, uint8_t depth, bool key_mapped, uint8_t key_shift, int16_t bend_offset) {
    std::array<int, 2> down{};
    int most = 0;
    for (size_t k = 0; k < voices.size() && k < 2; ++k) {
        Cm32pNotePitchVoice& v = voices[k];
        const int16_t key = int16_t(cm32p_program_le16(s, int64_t(cm32p_table::kKeyPitch) + 2 * int64_t(note)));
        const int16_t base = int16_t(key - tune(s, v.header.fine) - 256 * v.header.root);
        // The byte wrap in tune makes a master of 64 and a fine value of 50 both land on entry 0.
        int16_t sum = int16_t(base + tune(s, master + 192) + tune(s, fine + 206));
        if (key_mapped) sum = int16_t(sum + 256 * (key_shift - 12));
        // A detuned voice is tested with the full depth added, even when its detune is -1, so both
        // halves of a detuned pair are judged alike.
        const int16_t test = int16_t(sum + tune(s, v.header.coarse) + (v.detune != 0 ? depth : 0));
        down[k] = octaves_down(test);
        most = std::max(most, down[k]);
        v.word = int16_t(sum + depth * v.detune - 256 * down[k]);
        v.base = int16_t(base - 256 * down[k]);
    }
    if (voices.size() == 1) {
        // The octave shift was chosen before the bend was added, so a bend upward can still pass
        // the ceiling and is clamped here.
        voices[0].word = std::min<int16_t>(int16_t(voices[0].word + bend_offset), kCm32pPitchCeiling);
        return;
    }
    // A pair moves together: both by the larger octave shift, both under the ceiling by the same amount.
    int16_t top = INT16_MIN;
    for (size_t k = 0; k < 2; ++k) {
        // Each word already carries its own shift, so just the difference is taken off: with
        // shifts of 0 and 12, the first voice drops by another 3072.
        voices[k].word = int16_t(voices[k].word - 256 * (most - down[k]) + bend_offset);
        voices[k].base = int16_t(voices[k].base - 256 * (most - down[k]));
        top = std::max(top, voices[k].word);
    }
    if (top > kCm32pPitchCeiling) {
        for (size_t k = 0; k < 2; ++k) voices[k].word = int16_t(voices[k].word - (top - kCm32pPitchCeiling));
    }
}

// Points the DSP steps of one or two voices at the dry or effect path and sets their mix levels.
// The unit comes from the first voice alone, so a second voice must lie in the same half (0 to 31
// or 32 to 63). Changes go through the shadow copy, which keeps each step's other bits, and are
// collected in a list before being written.
void cm32p_voice_dsp_route(Cm32pPartState& s, Cm32pClock& clock, int voice, int second, uint8_t mix_a, uint8_t mix_b) {
    const int unit = (voice >> 5) & 1;
    Cm32pDspControl& control = s.dsp_control[size_t(unit)];
    Cm32pWriteList list{s.routing_writes, 0, &control.write_overflow};
    const bool effect = s.part_records[s.voice_part[size_t(voice)] % kCm32pParts][8] != 0;
    const auto rom_step = [&](size_t table, int d) { return cm32p_program_byte(s, int64_t(table) + d); };
    const auto set_selector = [&](uint8_t step, uint32_t selector) {
        control.shadow[step] = (control.shadow[step] & ~0x3E00u) | selector << 9;
        cm32p_write_list_add(list, kCm32pWriteStep, step, int32_t(control.shadow[step]));
    };
    const auto set_level = [&](uint8_t step, uint8_t level) {
        control.shadow[step] = (control.shadow[step] & 0xFFFF00u) | level;
        cm32p_write_list_add(list, kCm32pWriteStep, step, int32_t(control.shadow[step]));
    };
    for (int v : {voice, second}) {
        if (v < 0 || v >= kCm32pAllVoices) continue;
        const int d = v & 31;
        const uint8_t s1 = rom_step(cm32p_table::kRouteStepS1, d), s2 = rom_step(cm32p_table::kRouteStepS2, d);
        const uint8_t t = rom_step(cm32p_table::kRouteStepT, d), a = rom_step(cm32p_table::kRouteStepA, d);
        // The first two steps have their selectors zeroed before the other two change, and then
        // take over the new selectors from the shadow. The writes go out in list order, so this
        // sequence reaches the chip.
        set_selector(s1, 0);
        set_selector(s2, 0);
        set_selector(t, effect ? 5 : 18);
        set_selector(a, effect ? 6 : 16);
        set_selector(s1, control.shadow[t] >> 9 & 31);
        set_selector(s2, control.shadow[a] >> 9 & 31);
    }
    for (int v : {voice, second}) {
        if (v < 0 || v >= kCm32pAllVoices) continue;
        const int d = v & 31;
        set_level(rom_step(cm32p_table::kLevelStepsA, d), mix_a);
        set_level(rom_step(cm32p_table::kLevelStepsB, d), mix_b);
    }
    for (uint32_t k = 0; k < list.count; ++k) cm32p_sound_write(*s.sound, clock.time, 0, s.routing_writes[k], unit);
}

// Carries the note through to key-on, or returns early when the part is silent, the plan fails, a
// sample is absent or no voice comes free.
void cm32p_note_on(Cm32pPartState& s, Cm32pClock& clock, int p, uint8_t key, uint8_t velocity) {
    cm32p_spend(clock, cm32p_cost::kNoteOnStart, kCm32pNoVoiceEvents);
    if (s.part_silent[size_t(p)]) return;
    const uint8_t group = s.part_tone[size_t(p)][0];
    const uint8_t tone = s.part_tone[size_t(p)][1];
    TonePlan plan;
    if (!plan_tone(s, p, key, velocity, plan)) return;
    const int structure = tone_byte(s, group, tone, 10) & 7;
    std::array<Cm32pSplit, 2> splits{};
    for (int k = 0; k < plan.count; ++k) {
        splits[size_t(k)] = cm32p_tone_split(s, group, tone, plan.voices[size_t(k)].partial, plan.note);
        // One partial without a sample cancels the whole note, before any voice has been touched.
        if (!splits[size_t(k)].sounds) return;
    }
    const auto& rec = s.part_records[size_t(p)];
    // Has to be refreshed before retrigger and the allocation, since both decide by it.
    s.part_assign[size_t(p)] = rec[kCm32pRecordAssign];
    cm32p_spend(clock, plan.count == 1 ? cm32p_cost::kNoteOnSetupOne : cm32p_cost::kNoteOnSetupTwo,
                kCm32pNoVoiceEvents);
    if (!retrigger(s, clock, p, key)) return;

    const Cm32pAllocation alloc = cm32p_allocate_voices(s, p, plan.count);
    if (!alloc.ok) return;
    for (int k = 0; k < alloc.force_count; ++k) {
        cm32p_spend(clock, cm32p_cost::kStealVoice, kCm32pNoVoiceEvents);
        // The allocation changed the state alone; this sends the actual fade to level 0.
        cm32p_send_envelope(s, clock, alloc.force_off[size_t(k)], 0, kCm32pFadeRate);
    }
    if (alloc.wait_count > 0) {
        const std::span<const uint8_t> list(alloc.wait_for.data(), alloc.wait_count);
        cm32p_wait_pair_free(clock, kCm32pAllSources, list);
        if (!all_free(s, list)) return;
    }
    const std::array<uint8_t, 2> voices = {alloc.first, alloc.second};
    // B is taken before A, so B counts as the older voice in the part's list when voices are
    // stolen later.
    if (plan.count == 2) take_voice(s, p, key, voices[1]);
    take_voice(s, p, key, voices[0]);
    if (plan.count == 2) {
        s.voice_partner[voices[0]] = voices[1];
        s.voice_partner[voices[1]] = voices[0];
    }
    cm32p_spend(clock, plan.count == 1 ? cm32p_cost::kNoteOnAssignOne : cm32p_cost::kNoteOnAssignTwo,
                kCm32pNoVoiceEvents);

    const Cm32pMixLevels mix = cm32p_mix_levels(s, p, true);
    if (plan.count == 1) {
        cm32p_voice_dsp_route(s, clock, voices[0], kCm32pNoVoice, mix.a, mix.b);
    } else if ((voices[0] >> 5) == (voices[1] >> 5)) {
        // Both voices lie in the same unit, so a single call can route them; otherwise each unit
        // needs its own.
        cm32p_voice_dsp_route(s, clock, voices[1], voices[0], mix.a, mix.b);
    } else {
        cm32p_voice_dsp_route(s, clock, voices[1], kCm32pNoVoice, mix.a, mix.b);
        cm32p_voice_dsp_route(s, clock, voices[0], kCm32pNoVoice, mix.a, mix.b);
    }

    for (int k = 0; k < plan.count; ++k) {
        const int v = voices[size_t(k)];
        const VoicePlan& vp = plan.voices[size_t(k)];
        const Cm32pSampleHeader& h = splits[size_t(k)].header;
        cm32p_spend(clock, cm32p_cost::kVoiceSetup, kCm32pNoVoiceEvents);
        // The key bit is dropped before the sample addresses change. Keys are grouped by eight:
        // voice 13 is bit 5 of group 1.
        s.key_on_shadow[size_t(v >> 3)] &= uint8_t(~(1u << (v & 7)));
        cm32p_write_key_group(s, clock, v);
        cm32p_sound_set_level_low(*s.sound, clock.time, v, 0);
        cm32p_sound_set_bank(*s.sound, clock.time, v, h.bank_register());
        cm32p_sound_set_position(*s.sound, clock.time, v, h.start_fraction(), h.start_word());
        cm32p_sound_set_sample_end(*s.sound, clock.time, v, h.end_word());
        cm32p_sound_set_loop_start(*s.sound, clock.time, v, h.loop_start_word());
        const size_t block = size_t(kPartialBlock + kPartialSize * vp.partial);
        s.voice_note[size_t(v)] = uint8_t(plan.note);
        s.voice_partial[size_t(v)] = uint8_t(vp.partial);
        for (size_t j = 0; j < 9; ++j)
            s.voice_tone[size_t(v)][j] = tone_byte(s, group, tone, block + kEnvelopeOffset + j);
        s.voice_oneshot[size_t(v)] = h.one_shot() ? 1 : 0;
        s.voice_keymapped[size_t(v)] = plan.key_mapped ? 1 : 0;
        s.voice_loop_word[size_t(v)] = h.loop_start_word();
        s.voice_loop_pitch[size_t(v)] = tune(s, h.coarse);
        s.voice_mod_state[size_t(v)] = {-1, -1};
        if (vp.detune != kKeepDetune) s.voice_detune[size_t(v)] = vp.detune;
        // Current and target values start out equal, so no ramp left by the voice's previous note
        // carries on.
        s.ramp_a[size_t(v)] = s.ramp_a_target[size_t(v)] = mix.a;
        s.ramp_b[size_t(v)] = s.ramp_b_target[size_t(v)] = mix.b;
        s.voice_velocity_level[size_t(v)] = velocity_level(s, group, tone, vp, structure, velocity);
        attack(s, clock, v, p);
        cm32p_spend(clock,
                    plan.count == 1 ? cm32p_cost::kVoiceSetupSingle
                    : k == 0        ? cm32p_cost::kVoiceSetupFirstOfTwo
                                    : cm32p_cost::kVoiceSetupSecondOfTwo,
                    kCm32pNoVoiceEvents);
    }

    const int bend = s.bend[size_t(p)];
    // Adding 1 above the centre makes both ends symmetric: with a range of 12, a bend of 16383
    // gives 8192 * 12 >> 5 = 3072, an octave up, and 0 gives -3072.
    const int16_t bend_offset = int16_t(((bend - 8192 + (bend > 8192 ? 1 : 0)) * rec[4]) >> 5);
    std::array<Cm32pNotePitchVoice, 2> pitch{};
    for (int k = 0; k < plan.count; ++k) {
        pitch[size_t(k)].header = splits[size_t(k)].header;
        // Read back from the voice rather than the plan, so a kept detune arrives here as its
        // stored value.
        pitch[size_t(k)].detune = s.voice_detune[voices[size_t(k)]];
    }
    cm32p_note_pitch(s, std::span<Cm32pNotePitchVoice>(pitch.data(), size_t(plan.count)), plan.note, s.system_area[0],
                     rec[3], cm32p_program_byte(s, int64_t(cm32p_table::kDetuneDepth) + rec[18]), plan.key_mapped,
                     rec[2], bend_offset);
    s.bend_range[size_t(p)] = rec[4];
    for (int k = 0; k < plan.count; ++k) {
        const int v = voices[size_t(k)];
        s.voice_pitch_base[size_t(v)] = pitch[size_t(k)].base;
        cm32p_write_pitch(s, clock, v, pitch[size_t(k)].word);
    }
    // Key-on waits until every voice of the note has its pitch, so a pair starts together.
    for (int k = 0; k < plan.count; ++k) {
        const int v = voices[size_t(k)];
        s.key_on_shadow[size_t(v >> 3)] |= uint8_t(1u << (v & 7));
        cm32p_write_key_group(s, clock, v);
    }
}

// Sets the limit to 31 for anything below 32 and otherwise to at most 64. An unchanged limit
// returns with the sounding notes left alone; a new one drops all voices.
void cm32p_set_voice_limit(Cm32pPartState& s, int n, uint64_t time) {
    const int limit = n < 32 ? 31 : std::min(n, 64);
    if (limit == s.stored_voice_limit) return;
    Cm32pSound& sound = *s.sound;
    // Brings the eight voice groups up to the given time before the event masks are cleared.
    for (int g = 0; g < 8; ++g) cm32p_sound_catch_up(sound, time, g, 0);
    sound.event_mask = sound.second_event_mask = sound.watch_mask = sound.pending_event_mask = 0;
    s.key_on_shadow.fill(0);
    // Each pass clears the lowest set bit, so the loop visits the active voices once each. Links
    // are cut from both sides, so no voice keeps pointing at a freed partner.
    for (uint64_t m = s.active_mask; m != 0; m &= m - 1) {
        const int v = std::countr_zero(m);
        s.voice_state[size_t(v)] = kCm32pVoiceFree;
        const uint8_t partner = s.voice_partner[size_t(v)];
        if (partner < kCm32pAllVoices) s.voice_partner[partner] = kCm32pNoVoice;
        s.voice_partner[size_t(v)] = kCm32pNoVoice;
    }
    s.active_mask = s.release_mask = s.held_mask = 0;
    for (auto& list : s.part_voices) list.fill(0);
    s.part_voice_count.fill(0);
    s.release_pending.fill(0);
    s.voice_held.fill(0);
    s.stored_voice_limit = s.voice_limit = limit;
}
