#include <gtest/gtest.h>

#include <bitset>
#include <memory>

#include "synth/sc55/controller/sc55_controller.hpp"
#include "synth/sc55/tests/kit/sc55_generator_rig.hpp"
#include "synth/sc55/voices/sc55_voice_allocation.hpp"

namespace {

using sc55test::GeneratorRig;

constexpr uint8_t kSingle = 0x80;
constexpr uint8_t kLimitedMulti = 0x81;
constexpr uint8_t kFullMulti = 0x82;
constexpr uint8_t kMono = 0x01;

struct Table {
    std::unique_ptr<Sc55NoteTable> table = std::make_unique<Sc55NoteTable>();
    std::unique_ptr<Sc55VoiceRequests> requests = std::make_unique<Sc55VoiceRequests>();
    std::array<Sc55SostenutoRecord, 16> sostenuto{};
    GeneratorRig rig;

    explicit Table(uint32_t voices = 24) {
        sc55_note_table_clear(*table, sostenuto);
        sc55_note_table_init(*table, voices, voices);
    }
    Sc55TakenNote note(uint8_t part, uint8_t key, uint8_t partials = 1, uint8_t note_class = 0x80) {
        return sc55_take_note_and_voices(*table, {part, note_class, key, 1, partials});
    }
    // Plays a note the way a note-on does: the assign rule first, then the note.
    Sc55TakenNote play(uint8_t part, uint8_t key, uint8_t mode) {
        EXPECT_TRUE(sc55_apply_assign_mode(*table, *requests, part, key, 0x80, mode, sostenuto[part], rig.generator()));
        return note(part, key);
    }
    std::vector<uint8_t> keys(uint8_t part) const {
        std::vector<uint8_t> out;
        for (uint8_t n = table->part_head[part]; n != 0xFF; n = table->notes[n].next)
            out.push_back(table->notes[n].key);
        return out;
    }
};

// The allocation invariants: every voice is free or owned by exactly one note of its part; the counts agree
// with the lists; every note is in its part's list or in the free list.
void expectInvariants(const Sc55NoteTable& t, uint32_t voices) {
    std::bitset<128> voiceSeen;
    std::bitset<128> noteSeen;
    uint32_t free = 0;
    for (uint8_t v = t.free_voice_head; v != 0xFF; v = t.voices[v].next_free) {
        ASSERT_LT(v, voices);
        ASSERT_FALSE(voiceSeen[v]);
        voiceSeen[v] = true;
        EXPECT_EQ(t.voices[v].state, 0x94);
        ++free;
        if (t.voices[v].next_free == 0xFF) {
            EXPECT_EQ(t.free_voice_tail, v);
        }
    }
    EXPECT_EQ(free, t.free_voice_count);
    for (uint8_t part = 0; part < 16; ++part) {
        uint32_t partVoices = 0;
        uint8_t lowest = 127;
        uint8_t prev = 0xFF;
        for (uint8_t n = t.part_head[part]; n != 0xFF; n = t.notes[n].next) {
            ASSERT_FALSE(noteSeen[n]);
            noteSeen[n] = true;
            EXPECT_EQ(t.notes[n].prev, prev);
            prev = n;
            lowest = std::min(lowest, t.notes[n].key);
            for (uint8_t v : {t.note_voice1[n], t.note_voice2[n]}) {
                if (v == 0xFF) continue;
                ASSERT_FALSE(voiceSeen[v]);
                voiceSeen[v] = true;
                EXPECT_EQ(t.voices[v].note, n);
                EXPECT_EQ(t.voices[v].part, part);
                ++partVoices;
            }
            EXPECT_NE(t.note_voice1[n], 0xFF);
        }
        EXPECT_EQ(t.part_tail[part], prev);
        EXPECT_EQ(t.part_voice_count[part], partVoices);
        EXPECT_LE(t.part_lowest_key[part], lowest);
    }
    for (uint8_t n = t.free_note_head; n != 0xFF; n = t.notes[n].next) {
        ASSERT_FALSE(noteSeen[n]);
        noteSeen[n] = true;
    }
    EXPECT_EQ(noteSeen.count(), voices);
    EXPECT_EQ(voiceSeen.count(), voices);
}

TEST(Sc55VoiceAllocation, AssignModesOnARepeatedKey) {
    struct Case {
        const char* name;
        uint8_t mode;
        size_t sounding;
    };
    const Case cases[] = {
        {"single", kSingle, 1}, {"limited-multi", kLimitedMulti, 2}, {"full-multi", kFullMulti, 3}, {"mono", kMono, 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Table t;
        t.play(2, 60, k.mode);
        const Sc55TakenNote second = t.play(2, 60, k.mode);
        const Sc55TakenNote third = t.play(2, 60, k.mode);
        ASSERT_TRUE(third.valid);
        EXPECT_EQ(t.keys(2).size(), k.sounding);
        EXPECT_EQ(t.table->part_tail[2], third.note);
        if (k.mode == kLimitedMulti) {
            EXPECT_EQ(t.table->part_head[2], second.note);  // the third note killed the first, tagged one
        }
        expectInvariants(*t.table, 24);
    }
}

TEST(Sc55VoiceAllocation, SingleModeHandsTheFreedVoicesBackFirst) {
    Table t;
    const Sc55TakenNote first = t.play(4, 50, kSingle);
    const Sc55TakenNote second = t.play(4, 50, kSingle);
    EXPECT_EQ(second.voice1, first.voice1);  // put back at the head, taken again at once
    Table u;
    const Sc55TakenNote a = u.note(4, 50);
    ASSERT_TRUE(sc55_kill_note(*u.table, *u.requests, a.note, 4, u.rig.generator()).ok);
    const Sc55TakenNote b = u.note(4, 50);
    EXPECT_NE(b.voice1, a.voice1);  // an ordinary kill appends at the tail: the longest-free voice comes first
}

TEST(Sc55VoiceAllocation, KillDampsTheVoicesQuickly) {
    Table t;
    const Sc55TakenNote n = t.note(1, 64, 2);
    t.rig.voice(n.voice1).amp.current = 5000;
    t.rig.voice(n.voice1).level.current = 100;
    const Sc55KillResult killed = sc55_kill_note(*t.table, *t.requests, n.note, 1, t.rig.generator());
    ASSERT_TRUE(killed.ok);
    for (uint8_t v : {n.voice1, n.voice2}) {
        SCOPED_TRACE(int(v));
        const Sc55VoiceRequest& r = (*t.requests)[v];
        EXPECT_EQ(r.request, 4);
        EXPECT_EQ(r.damp_control[0], 182);
        EXPECT_EQ(r.envelope[0], v == n.voice1 ? 18 : 20);
    }
    EXPECT_EQ(t.rig.voice(n.voice1).amp.control, 0x00B6);
    EXPECT_EQ(t.rig.voice(n.voice1).amp.step, 0x2C00);
    EXPECT_EQ(t.rig.voice(n.voice2).level.target, 0);
    EXPECT_EQ(t.table->part_voice_count[1], 0);
    EXPECT_EQ(t.table->part_head[1], 0xFF);
    EXPECT_EQ(t.table->free_voice_count, 24);
    EXPECT_FALSE(sc55_kill_note(*t.table, *t.requests, n.note, 1, t.rig.generator()).ok);  // already free
}

TEST(Sc55VoiceAllocation, ExclusiveClassKillsOnlyItsClass) {
    Table t;
    t.note(0, 42, 1, 1);  // closed hi-hat, class 1
    t.note(0, 46, 1, 1);  // open hi-hat, class 1
    t.note(0, 36, 1, 0);  // kick, no class
    t.note(3, 42, 1, 1);  // another part
    EXPECT_EQ(sc55_kill_exclusive_group(*t.table, *t.requests, 0, 1, t.rig.generator()), 2);
    EXPECT_EQ(t.keys(0), std::vector<uint8_t>{36});
    EXPECT_EQ(t.keys(3), std::vector<uint8_t>{42});
    EXPECT_EQ(sc55_kill_exclusive_group(*t.table, *t.requests, 0, 0, t.rig.generator()), 0);
    expectInvariants(*t.table, 24);
}

TEST(Sc55VoiceAllocation, LowestKeyFollowsTheNotes) {
    Table t;
    const Sc55TakenNote a = t.note(5, 70);
    EXPECT_EQ(t.table->part_lowest_key[5], 70);
    const Sc55TakenNote b = t.note(5, 40);
    t.note(5, 55);
    EXPECT_EQ(t.table->part_lowest_key[5], 40);
    ASSERT_TRUE(sc55_kill_note(*t.table, *t.requests, b.note, 5, t.rig.generator()).ok);
    EXPECT_EQ(t.table->part_lowest_key[5], 55);
    (void)a;
}

TEST(Sc55VoiceAllocation, StealingRespectsTheReserves) {
    Table t(128);
    Sc55VoiceReserve reserve{};
    // Eight parts of 16 voices each, every part within a reserve of 16.
    for (uint8_t part = 0; part < 8; ++part) {
        reserve.reserve[part] = 16;
        for (uint8_t k = 0; k < 16; ++k) ASSERT_TRUE(t.note(part, uint8_t(40 + k)).valid);
    }
    ASSERT_EQ(t.table->free_voice_count, 0);
    const Sc55StealResult dropped = sc55_steal_voices(*t.table, *t.requests, reserve, 9, 2, t.rig.generator());
    EXPECT_TRUE(dropped.valid);
    EXPECT_FALSE(dropped.enough);
    // A part over its reserve gives up its oldest notes.
    reserve.reserve[3] = 10;
    const Sc55StealResult stolen = sc55_steal_voices(*t.table, *t.requests, reserve, 9, 2, t.rig.generator());
    EXPECT_TRUE(stolen.enough);
    EXPECT_EQ(t.table->free_voice_count, 2);
    EXPECT_EQ(t.keys(3).front(), 42);
    expectInvariants(*t.table, 128);
}

TEST(Sc55VoiceAllocation, StealModeTwoTakesTheQuietestReleasedNote) {
    Table t(4);
    Sc55VoiceReserve reserve{};
    reserve.steal_mode[2] = 2;
    const Sc55TakenNote a = t.note(2, 60);
    const Sc55TakenNote b = t.note(2, 62);
    const Sc55TakenNote c = t.note(2, 64);
    const Sc55TakenNote d = t.note(2, 66);
    t.table->notes[b.note].state = 2;
    t.table->notes[d.note].state = 2;
    t.table->voice_loudness[b.voice1] = 40;
    t.table->voice_loudness[d.voice1] = 30;
    t.table->voice_loudness[a.voice1] = 1;  // quieter, but still held
    const Sc55StealResult r = sc55_steal_voices(*t.table, *t.requests, reserve, 2, 1, t.rig.generator());
    EXPECT_TRUE(r.enough);
    EXPECT_EQ(t.keys(2), (std::vector<uint8_t>{60, 62, 64}));
    (void)c;
}

TEST(Sc55VoiceAllocation, RandomOperationsKeepTheInvariants) {
    for (uint32_t voices : {24u, 128u}) {
        SCOPED_TRACE(voices);
        Table t(voices);
        Sc55VoiceReserve reserve{};
        for (uint8_t p = 0; p < 16; ++p) {
            reserve.reserve[p] = uint8_t(p % 3);
            reserve.steal_mode[p] = uint8_t(p % 2 == 0 ? 0 : 2);
        }
        uint32_t x = 0x1234567 + voices;
        const auto next = [&] {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return x;
        };
        for (int step = 0; step < 3000; ++step) {
            const uint8_t part = uint8_t(next() % 16);
            const uint8_t key = uint8_t(36 + next() % 24);
            switch (next() % 5) {
                case 0:
                case 1: {
                    const uint8_t partials = uint8_t(1 + next() % 2);
                    const uint8_t modes[] = {kSingle, kLimitedMulti, kFullMulti, kMono};
                    ASSERT_TRUE(sc55_apply_assign_mode(*t.table, *t.requests, part, key, 0x80, modes[next() % 4],
                                                       t.sostenuto[part], t.rig.generator()));
                    const Sc55StealResult s =
                        sc55_steal_voices(*t.table, *t.requests, reserve, part, partials, t.rig.generator());
                    ASSERT_TRUE(s.valid);
                    if (s.enough) {
                        ASSERT_TRUE(t.note(part, key, partials, uint8_t(next() % 3)).valid);
                    }
                    break;
                }
                case 2:
                    if (t.table->part_head[part] != 0xFF) {
                        ASSERT_TRUE(
                            sc55_kill_note(*t.table, *t.requests, t.table->part_head[part], part, t.rig.generator())
                                .ok);
                    }
                    break;
                case 3:
                    ASSERT_GE(
                        sc55_kill_exclusive_group(*t.table, *t.requests, part, uint8_t(next() % 3), t.rig.generator()),
                        0);
                    break;
                default:
                    if (t.table->part_tail[part] != 0xFF) t.table->notes[t.table->part_tail[part]].state = 2;
                    break;
            }
            expectInvariants(*t.table, voices);
            if (HasFatalFailure() || HasNonfatalFailure()) return;
        }
    }
}

}  // namespace
