/*
 * Checks which partials a note is given, whose note is cut when too few are free, and whether the
 * lists recording this still agree afterwards. The tests play notes straight into the controller
 * and read the shared controller state rather than the sound. Notes hang in a list per part and
 * partials in a chain per note; the link arrays are indexed by twice the partial number, so
 * partial 5 is entry 10. The last test mixes operations at random and recounts the lists after
 * each step.
 */
#include "synth/cm64/la/la_partial_alloc.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "synth/cm64/la/la_channel_messages.hpp"
#include "synth/cm64/la/la_partial_envelopes.hpp"
#include "synth/cm64/la/la_run_loop.hpp"
#include "synth/cm64/la/tests/kit/la_part_kit.hpp"

namespace {

class LaPartialAlloc : public ::testing::Test {
protected:
    void SetUp() override {
        la_kit::make_playable(builder);
        // Timbre 0: one partial; 1: a coupled pair; 2: two loose partials; 3: four partials; 4: a timbre whose
        // partials never fade (sustain at full level with the envelope held).
        builder.set_timbre(kLaGroupPresetA, 0, la_kit::plain_timbre(0b0001));
        builder.set_timbre(kLaGroupPresetA, 1, la_kit::plain_timbre(0b0011, 1));
        builder.set_timbre(kLaGroupPresetA, 2, la_kit::plain_timbre(0b0011));
        builder.set_timbre(kLaGroupPresetA, 3, la_kit::plain_timbre(0b1111));
        for (uint32_t n = 4; n < 8; ++n) builder.set_timbre(kLaGroupPresetA, n, la_kit::plain_timbre(0b0001));
        part = la_kit::make_part(la_kit::cm32l_slots(builder));
        la_kit::render(*part, 4096);
    }
    LaController& c() { return *part->controller; }
    LaControllerState& s() { return *part->memory->state; }

    // Points the part at a timbre of group 0 and reloads it before the note starts, as writing the
    // patch fields alone runs no reload. Parts count from 0 here, while the comments in the tests
    // count from 1.
    void play(int p, uint8_t timbre, uint8_t key) {
        s().patch_temp[p].timbre_group = 0;
        s().patch_temp[p].timbre_number = timbre;
        la_read_part_timbre(c(), p);
        c().time = la_note_on(c(), c().time, p, key, 100);
    }

    // Walks to the tail of the part's note list, where the newest note is expected, then follows
    // its partial chain. Entries 4 and 6 come back as partials 2 and 3; a part without notes gives
    // an empty vector.
    std::vector<int> partialsOfLastNote(int p) {
        uint8_t slot = s().part[p].note_head;
        if (slot == kLaListEnd) return {};
        while (s().notes.next[slot] != kLaListEnd) slot = s().notes.next[slot];
        std::vector<int> out;
        for (uint8_t x = s().notes.first_partial[slot]; x != kLaListEnd; x = s().links.next[x]) out.push_back(x / 2);
        return out;
    }

    la_kit::ControlRomBuilder builder;
    std::unique_ptr<LaPart> part;
};

TEST_F(LaPartialAlloc, CoupledNotesTakeGeneratorPairsInOrder) {
    s().patch_temp[0].assign_mode = 2;
    play(0, 1, 60);
    EXPECT_EQ(partialsOfLastNote(0), (std::vector<int>{0, 1}));
    play(0, 1, 62);
    EXPECT_EQ(partialsOfLastNote(0), (std::vector<int>{2, 3}));
    EXPECT_EQ(s().links.free_count, 28);
}

TEST_F(LaPartialAlloc, ASingleBesideABusyPartnerGoesFirst) {
    s().patch_temp[0].assign_mode = 2;
    play(0, 1, 60);  // 0, 1
    play(0, 0, 62);  // 2: its partner 3 stays free as a single
    play(0, 1, 64);  // a coupled pair passes the single by: 4, 5
    EXPECT_EQ(partialsOfLastNote(0), (std::vector<int>{4, 5}));
    // Partials 3 and 6 onward are free here. Taking 6 would split a whole pair, so 3 has to go
    // first.
    play(0, 0, 65);
    EXPECT_EQ(partialsOfLastNote(0), (std::vector<int>{3})) << "the single, not a new pair";
}

TEST_F(LaPartialAlloc, FullGeneratorCutsTheVictimAndStartsAfterItsFade) {
    for (int p = 0; p < 8; ++p) s().patch_temp[p].assign_mode = 2;
    // 29 partials busy on part 1 (over its reserve of 4), then a four-partial note on part 2.
    for (int k = 0; k < 29; ++k) play(0, 0, uint8_t(40 + k));
    ASSERT_EQ(s().links.free_count, 3);
    // Asked before the note is played: three partials are free and four are needed, and the notes
    // to take from are on part index 0.
    const int victim = la_choose_victim(s(), 1);
    ASSERT_GE(victim, 0);
    EXPECT_EQ(s().notes.part[victim], 0);
    const uint64_t before = c().time;
    const uint64_t clockBefore = part->synth->sample_clock;
    play(1, 3, 60);
    EXPECT_EQ(s().part[1].partials_allocated, 4);
    EXPECT_EQ(c().forced_waits, 0u);
    EXPECT_GT(part->synth->sample_clock, clockBefore) << "the generator ran ahead while the victim faded";
    EXPECT_LT(c().time - before, 4000000u);
}

TEST_F(LaPartialAlloc, APartAtItsReserveKeepsItsPartialsWhileAnotherIsOver) {
    for (int p = 0; p < 8; ++p) {
        s().patch_temp[p].assign_mode = 2;
        s().part[p].partial_reserve = 4;
    }
    // Part 8 holds exactly its four; part 1 the other 28, over its reserve. Part 2 asks within its own.
    for (int k = 0; k < 4; ++k) play(7, 0, uint8_t(40 + k));
    for (int k = 0; k < 28; ++k) play(0, 0, uint8_t(50 + k));
    ASSERT_EQ(s().links.free_count, 0);
    const int victim = la_choose_victim(s(), 1);
    ASSERT_GE(victim, 0);
    EXPECT_EQ(s().notes.part[victim], 0);
    play(1, 0, 60);
    EXPECT_EQ(s().part[1].partials_allocated, 1);
    EXPECT_EQ(s().part[7].partials_allocated, 4);
    EXPECT_EQ(s().part[7].partials_sounding, 4);
}

TEST_F(LaPartialAlloc, AssignModeWithTheLowBitDropsANoteOverItsReserve) {
    for (uint8_t mode : {1, 3}) {
        SCOPED_TRACE(int(mode));
        // Rebuilds the part for each mode, so the second pass does not start with the notes of the
        // first.
        SetUp();
        s().patch_temp[0].assign_mode = 2;
        for (int k = 0; k < 30; ++k) play(0, 0, uint8_t(40 + k));
        s().patch_temp[1].assign_mode = mode;
        s().part[1].partial_reserve = 2;
        // The note needs four partials, with two free and a reserve of two. It is dropped whole:
        // the two free partials are not spent on half of it.
        play(1, 3, 60);
        EXPECT_EQ(s().part[1].partials_allocated, 0);
        EXPECT_EQ(s().links.free_count, 2);
    }
}

TEST_F(LaPartialAlloc, TheLastFreedPartialFreesItsNoteSlot) {
    play(0, 2, 60);
    const int slot = s().part[0].note_head;
    ASSERT_NE(slot, kLaListEnd);
    const auto partials = partialsOfLastNote(0);
    ASSERT_EQ(partials.size(), 2u);
    // The call takes a link index, hence twice the partial number. The first call leaves one
    // partial in the chain, so the note keeps its slot; the second empties the chain, and the slot
    // goes to the head of the free list.
    la_free_partial(s(), *part->memory->queue, 2 * partials[0], 7);
    EXPECT_EQ(s().part[0].note_head, slot);
    la_free_partial(s(), *part->memory->queue, 2 * partials[1], 7);
    EXPECT_EQ(s().part[0].note_head, kLaListEnd);
    EXPECT_EQ(s().notes.free_head, slot);
    EXPECT_EQ(s().links.free_count, 32);
}

// Recounts the lists from the link states and checks every invariant the allocator relies on.
void checkLists(const LaControllerState& s) {
    const LaPartialLinks& links = s.links;
    std::set<int> listed;
    int partials = 0;
    for (uint8_t link = links.free_head; link != kLaListEnd;) {
        // The low seven bits are the index; the pair flag is tested on the unmasked byte. A
        // flagged link to entry 8 stands for partials 4 and 5, with entry 10 next and leading on
        // to the rest of the list.
        const int x = link & 0x7F;
        ASSERT_LT(x, 2 * s.partial_count);
        ASSERT_EQ(links.state[x], kLaLinkFree) << x;
        ASSERT_TRUE(listed.insert(x).second) << "listed twice: " << x;
        ++partials;
        if (link & kLaPairFlag) {
            ASSERT_EQ(x % 4, 0) << "a pair starts at an even partial";
            ASSERT_EQ(links.next[x], x + 2);
            ASSERT_EQ(links.state[x + 2], kLaLinkFree);
            listed.insert(x + 2);
            ++partials;
            link = links.next[x + 2];
        } else {
            link = links.next[x];
        }
        ASSERT_LE(partials, s.partial_count);
    }
    ASSERT_EQ(partials, links.free_count);
    int freeStates = 0;
    // Counting the states separately finds a partial marked free that the list has lost.
    for (int p = 0; p < s.partial_count; ++p) freeStates += links.state[2 * p] == kLaLinkFree;
    ASSERT_EQ(freeStates, links.free_count);

    int slots = 0;
    std::set<int> inChains;
    for (int part = 0; part < kLaPartCount; ++part) {
        int allocated = 0;
        int sounding = 0;
        for (uint8_t n = s.part[part].note_head; n != kLaListEnd; n = s.notes.next[n]) {
            ++slots;
            ASSERT_EQ(s.notes.part[n], part);
            int length = 0;
            for (uint8_t x = s.notes.first_partial[n]; x != kLaListEnd; x = links.next[x]) {
                ASSERT_NE(links.state[x], kLaLinkFree);
                ASSERT_EQ(s.partial.note_slot[x / 2], n);
                ASSERT_TRUE(inChains.insert(x).second);
                ++allocated;
                // A partial that is neither free nor in the allocated state still belongs to its
                // note but does not count as sounding, so the two totals can differ.
                sounding += links.state[x] == kLaLinkAllocated;
                ASSERT_LE(++length, 4);
            }
            ASSERT_GT(length, 0);
        }
        ASSERT_EQ(allocated, s.part[part].partials_allocated) << part;
        ASSERT_EQ(sounding, s.part[part].partials_sounding) << part;
    }
    ASSERT_EQ(int(inChains.size()) + links.free_count, s.partial_count);
    int freeSlots = 0;
    for (uint8_t n = s.notes.free_head; n != kLaListEnd; n = s.notes.next[n]) ASSERT_LE(++freeSlots, 64);
    // There are as many note slots as partials, enough for each note to hold just one.
    ASSERT_EQ(freeSlots + slots, s.partial_count);
}

TEST_F(LaPartialAlloc, RandomOperationsKeepTheListsConsistent) {
    std::mt19937 rng(21);
    for (int p = 0; p < 8; ++p) s().patch_temp[p].assign_mode = uint8_t(rng() % 4);
    int fewestFree = 64;
    for (int step = 0; step < 3000; ++step) {
        fewestFree = std::min<int>(fewestFree, s().links.free_count);
        const uint32_t op = rng() % 100;
        const int p = int(rng() % 8);
        // Of 100 draws about 45 start notes, 30 release them, 5 kill a partial, 2 change the
        // partial count, 3 release a whole part and 15 render 32 to 640 samples.
        if (op < 45) {
            play(p, uint8_t(rng() % 4), uint8_t(36 + rng() % 48));
        } else if (op < 75) {
            c().time = la_note_off(c(), c().time, p, uint8_t(36 + rng() % 48));
        } else if (op < 80) {
            const int victim = int(rng() % uint32_t(s().partial_count));
            la_kill_partial(c(), victim);
            la_hand_over_queue(c(), c().time, kLaFromMessage);
        } else if (op < 82) {
            la_set_partial_count(c(), (rng() & 1) ? 64 : 32);
        } else if (op < 85) {
            c().time = la_hand_over(c(), c().time + 292, la_release_part(c(), p, c().time));
        } else {
            la_kit::render(*part, 32 * (1 + rng() % 20));
        }
        checkLists(s());
        if (HasFatalFailure()) {
            ADD_FAILURE() << "after step " << step << ", op " << op;
            return;
        }
    }
    EXPECT_LT(fewestFree, 4) << "the operations filled the generator";
}

}  // namespace
