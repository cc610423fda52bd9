// Random note, pedal, mode and program traffic through the whole controller: after every step the note
// table's invariants hold. Every voice is either on the free list or owned by exactly one note of one part's
// list, the counts agree with the lists, and the controller never stops.

#include <gtest/gtest.h>

#include <bitset>
#include <vector>

#include "synth/sc55/tests/kit/sc55_voice_rig.hpp"

namespace {

class Random {
public:
    explicit Random(uint32_t seed) : state_(seed) {}
    uint32_t below(uint32_t n) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_ % n;
    }

private:
    uint32_t state_;
};

// Empty when the table is consistent, else what is wrong.
std::string tableFault(const Sc55NoteTable& t) {
    std::bitset<128> owned;
    uint32_t used = 0;
    for (uint32_t p = 0; p < kSc55Parts; ++p) {
        uint32_t partVoices = 0;
        uint8_t previous = kSc55None;
        uint32_t steps = 0;
        for (uint8_t n = t.part_head[p]; n != kSc55None; n = t.notes[n].next) {
            if (++steps > 128 || n >= 128) return "a part list runs away";
            if (t.notes[n].prev != previous) return "a broken back link";
            if (t.notes[n].state == kSc55FreeSlot) return "a free note in a part list";
            for (uint8_t v : {t.note_voice1[n], t.note_voice2[n]}) {
                if (v == kSc55None) continue;
                if (owned[v]) return "a voice owned twice";
                owned[v] = true;
                if (t.voices[v].part != p || t.voices[v].note != n) return "a voice names another note";
                ++partVoices;
            }
            previous = n;
        }
        if (t.part_tail[p] != previous) return "a wrong part tail";
        if (t.part_voice_count[p] != partVoices) return "a wrong part voice count";
        used += partVoices;
    }
    uint32_t free = 0;
    uint32_t steps = 0;
    for (uint8_t v = t.free_voice_head; v != kSc55None; v = t.voices[v].next_free) {
        if (++steps > 128 || v >= 128) return "the free list runs away";
        if (owned[v]) return "a free voice is owned";
        if (t.voices[v].state != kSc55FreeSlot) return "a voice on the free list is not free";
        ++free;
    }
    if (free != t.free_voice_count) return "a wrong free voice count";
    if (free + used != t.voice_count) return "voices lost";
    return {};
}

std::vector<uint8_t> randomMessage(Random& r) {
    const uint8_t channel = uint8_t(r.below(4) == 0 ? 9 : r.below(4));
    const uint8_t key = uint8_t(30 + r.below(50));
    switch (r.below(12)) {
        case 0:
        case 1:
        case 2:
        case 3:
            return {uint8_t(0x90 | channel), key, uint8_t(1 + r.below(127))};
        case 4:
        case 5:
        case 6:
            return {uint8_t(0x80 | channel), key, 0};
        case 7:
            return {uint8_t(0xB0 | channel), uint8_t(r.below(2) ? 64 : 66), uint8_t(r.below(2) ? 127 : 0)};
        case 8:
            return {uint8_t(0xB0 | channel), uint8_t(120 + r.below(4)), 0};
        case 9:
            return {uint8_t(0xB0 | channel), uint8_t(126 + r.below(2)), 1};
        case 10:
            return {uint8_t(0xC0 | channel), uint8_t(r.below(3))};
        default:
            return {uint8_t(0xB0 | channel), 5, uint8_t(r.below(128)), uint8_t(0xB0 | channel), 65, 127};
    }
}

TEST(Sc55VoiceAllocationProperty, RandomTrafficKeepsTheNoteTableConsistent) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        sc55test::VoiceRig rig(seed % 2 == 0 ? 24 : 8);
        Random random(0xA110C + seed);
        for (int step = 0; step < 600; ++step) {
            const uint32_t messages = 1 + random.below(6);
            for (uint32_t m = 0; m < messages; ++m) rig.midi(randomMessage(random));
            rig.run(1 + random.below(400));
            const Sc55Controller& c = rig.controller();
            ASSERT_FALSE(sc55_controller_stopped(c)) << "step " << step;
            const std::string fault = tableFault(c.voice_control.note_table);
            ASSERT_TRUE(fault.empty()) << fault << " at step " << step;
        }
    }
}

}  // namespace
