/*
 * Gives a new note its partials from a free list threaded through the link bytes, or picks a
 * sounding note to cut when too few are free. la_allocate compares free_count with the part's
 * need, then calls either la_start_note or la_choose_victim and la_cut_note. Starting runs
 * allocatePair twice over one Chain: a call reads the free list into a local copy, takes entries,
 * writes the list back and starts the partials. The finished chain is then hung on a note slot. A
 * cut only queues fades; its partials come free later, when their ramps are serviced.
 */
#include "synth/cm64/la/la_partial_alloc.hpp"

#include <algorithm>
#include <array>

#include "synth/cm64/la/la_partial_envelopes.hpp"

namespace {

// The free list as entries: a pair (its first position; the partner follows) or a single position.
struct FreeEntry {
    int position;
    bool pair;
};

struct FreeList {
    FreeEntry entries[kLaMaxPartials];
    int count = 0;
};

// A pair uses two links: next[x] names the partner, and the partner's next leads to the following
// entry. The count limit keeps a looped list from running past `entries`.
FreeList readFreeList(const LaPartialLinks& links) {
    FreeList list;
    uint8_t link = links.free_head;
    while (link != kLaListEnd && list.count < kLaMaxPartials) {
        const int x = link & 0x7F;
        const bool pair = (link & kLaPairFlag) != 0;
        list.entries[list.count++] = {x, pair};
        link = pair ? links.next[links.next[x] & 0x7F] : links.next[x];
    }
    return list;
}

uint8_t encode(const FreeEntry& e) {
    return uint8_t(e.position | (e.pair ? kLaPairFlag : 0));
}

// `link` points at the byte to be filled next, at first free_head, so an empty list stores
// kLaListEnd straight into the head. Only the byte that leads to a pair carries the pair flag.
void writeFreeList(LaPartialLinks& links, const FreeList& list) {
    uint8_t* link = &links.free_head;
    for (int i = 0; i < list.count; ++i) {
        const FreeEntry& e = list.entries[i];
        *link = encode(e);
        if (e.pair) {
            links.next[e.position] = uint8_t(la_partner(e.position));
            link = &links.next[la_partner(e.position)];
        } else {
            link = &links.next[e.position];
        }
    }
    *link = kLaListEnd;
}

void removeEntry(FreeList& list, int i) {
    std::copy(list.entries + i + 1, list.entries + list.count, list.entries + i);
    --list.count;
}

// Takes entry i whole (a single, or both partials of a pair) into `taken`.
void takeEntry(FreeList& list, int i, int* taken, int& n) {
    const FreeEntry e = list.entries[i];
    removeEntry(list, i);
    taken[n++] = e.position;
    if (e.pair) taken[n++] = la_partner(e.position);
}

// Takes only the first position of entry i; the partner of a pair stays free as a single in its place.
void takeFirst(FreeList& list, int i, int* taken, int& n) {
    FreeEntry& e = list.entries[i];
    taken[n++] = e.position;
    if (e.pair) {
        e = {la_partner(e.position), false};
    } else {
        removeEntry(list, i);
    }
}

int firstPairAfterSingles(const FreeList& list) {
    for (int i = 0; i < list.count; ++i) {
        if (list.entries[i].pair) return i;
    }
    return -1;
}

// The entries (by index, in the order they are taken; -1 for none) of a pair whose two partials both sound but
// need not be a generator pair.
std::array<int, 2> loosePairEntries(const FreeList& list, int freeCount) {
    if (list.count < 2 || list.entries[0].pair) return {0, -1};
    if (list.entries[1].pair) return {1, -1};
    const int x = list.entries[0].position;
    const int y = list.entries[1].position;
    // With singles 2, 8 and 10 the sum 2 + 8 = 10 has bit 3 set, so the third entry is tried; 2 +
    // 10 = 12 has it too, and 8 and 10 are taken. With 4 as the third, 2 + 4 = 6 has it clear, and
    // 2 and 4 are taken.
    if (((x + y) & 8) == 0 || list.count < 3 || freeCount == 4) return {0, 1};
    const FreeEntry z = list.entries[2];
    if (z.pair) return {2, -1};
    if ((x + z.position) & 8) return {1, 2};  // y and z: x stays at the head
    return {0, 2};                            // x and z: y becomes the head
}

void takeEntries(FreeList& list, std::array<int, 2> entries, int* taken, int& n) {
    if (entries[1] < 0) {
        takeEntry(list, entries[0], taken, n);
        return;
    }
    const FreeEntry first = list.entries[entries[0]];
    const FreeEntry second = list.entries[entries[1]];
    // The higher index goes first, since a removal shifts the entries behind it and would make the
    // other index wrong.
    removeEntry(list, std::max(entries[0], entries[1]));
    removeEntry(list, std::min(entries[0], entries[1]));
    taken[n++] = first.position;
    taken[n++] = second.position;
}

// Chains and the free list share links.next, so a position has to be out of the free list before
// it is added here.
void appendToChain(LaControllerState& s, int& last, int x, int& first) {
    LaPartialLinks& links = s.links;
    if (first < 0) {
        first = x;
        links.previous[x] = kLaChainStart;
    } else {
        links.next[last] = uint8_t(x);
        links.previous[x] = uint8_t(last);
    }
    links.next[x] = kLaListEnd;
    last = x;
}

struct Chain {
    int first = -1;
    int last = -1;
};

void startTaken(const LaControlRomMap& map, LaControllerState& s, LaCommandQueue& q, const LaNoteContext& note,
                Chain& chain, int x, uint8_t flags, const uint8_t* params) {
    const int p = x / 2;
    // Has to come first: it works out the output flags copied into the links below, where
    // la_cut_note looks for them.
    la_start_partial(map, s, q, {p, flags, params, note.part, note.key, note.velocity, note.rhythm});
    LaPartRuntime& run = s.part[note.part];
    ++run.partials_sounding;
    ++run.partials_allocated;
    s.links.state[x] = kLaLinkAllocated;
    s.links.output_flags[x] = s.partial.output_flags[p];
    s.partial.envelope_mode[p] = run.envelope_mode;
    appendToChain(s, chain.last, x, chain.first);
}

void allocatePair(const LaControlRomMap& map, LaControllerState& s, LaCommandQueue& q, const LaNoteContext& note,
                  Chain& chain, uint16_t structure, const uint8_t* first, const uint8_t* second, int mute) {
    // The low byte of the structure holds the flags of the first partial, the high byte those of
    // the second. A `mute` of 1 plays the first alone, 2 the second alone, 3 both, and 0 takes
    // nothing.
    const uint8_t lo = uint8_t(structure & 0xFF);
    const uint8_t hi = uint8_t(structure >> 8);
    FreeList list = readFreeList(s.links);
    int taken[4] = {};
    int n = 0;
    if (mute == 1 || mute == 2) {
        if (list.count == 0) return;
        takeFirst(list, 0, taken, n);
    } else if (mute == 3 && (hi & 0x20)) {
        if (list.count == 0) return;
        // Bit 5 in the second partial's flags asks for a generator pair. Without one the first
        // partial plays alone, unless its own flags have bit 5 too; then nothing is taken.
        const int pair = list.entries[0].pair ? 0 : firstPairAfterSingles(list);
        if (pair >= 0) {
            takeEntry(list, pair, taken, n);
        } else if (!(lo & 0x20)) {
            takeFirst(list, 0, taken, n);
        }
    } else if (mute == 3 && list.count > 0) {
        takeEntries(list, loosePairEntries(list, s.links.free_count), taken, n);
    }
    if (n == 0) return;
    s.links.free_count = uint8_t(s.links.free_count - n);
    // Written back before the partials start, because appendToChain reuses next[] of the taken
    // positions and the note's second allocatePair call reads the list again.
    writeFreeList(s.links, list);
    if (mute == 2) {
        // The second partial alone: bit 6 takes bit 7's place.
        const uint8_t flags = uint8_t((hi & ~0x60) | ((hi >> 1) & 0x40));
        // For example, 0xA0 becomes 0xC0: bits 5 and 6 are cleared, then bit 7 is copied down into
        // bit 6.
        startTaken(map, s, q, note, chain, taken[0], flags, second);
    } else if (mute == 1 || n == 1) {
        // A request for two that got one partial ends here as well; bit 5 is cleared because no
        // partner sounds with it.
        startTaken(map, s, q, note, chain, taken[0], uint8_t(lo & ~0x20), first);
    } else {
        startTaken(map, s, q, note, chain, taken[0], lo, first);
        startTaken(map, s, q, note, chain, taken[1], hi, second);
    }
}

// `slot` has to be the head of the free slots, whose next link is read before it is overwritten.
// pickNote searches from the front of the part's list, so adding at the end offers the oldest note
// for cutting first, and adding at the front the newest.
void insertNoteSlot(LaControllerState& s, int part, int slot) {
    LaNoteSlots& notes = s.notes;
    LaPartRuntime& run = s.part[part];
    notes.free_head = notes.next[slot];
    if (notes.free_head != kLaListEnd) notes.previous[notes.free_head] = kLaListEnd;
    if (s.patch_temp[part].assign_mode & 1) {
        notes.next[slot] = run.note_head;
        notes.previous[slot] = kLaListEnd;
        if (run.note_head != kLaListEnd) notes.previous[run.note_head] = uint8_t(slot);
        run.note_head = uint8_t(slot);
        return;
    }
    notes.next[slot] = kLaListEnd;
    uint8_t tail = run.note_head;
    if (tail == kLaListEnd) {
        notes.previous[slot] = kLaListEnd;
        run.note_head = uint8_t(slot);
        return;
    }
    while (notes.next[tail] != kLaListEnd) tail = notes.next[tail];
    notes.next[tail] = uint8_t(slot);
    notes.previous[slot] = tail;
}

bool overReserve(const LaControllerState& s, int part) {
    return s.part[part].partials_allocated > s.part[part].partial_reserve;
}

int pickNote(const LaControllerState& s, int part) {
    const LaNoteSlots& notes = s.notes;
    const uint8_t head = s.part[part].note_head;
    for (uint8_t n = head; n != kLaListEnd; n = notes.next[n]) {
        if (notes.key[n] & 0x80) return n;
    }
    return head == kLaListEnd ? -1 : head;
}

// Take a melodic part r with a reserve of 8, 6 partials sounding and 4 needed: 10 exceeds 8, so
// only parts numbered above r can lose a note before r gives up one of its own. With a reserve of
// 2 the 4 could never fit, so reaching r refuses.
int victimPart(const LaControllerState& s, int r, bool& refuse) {
    const LaPartRuntime& run = s.part[r];
    const int needed = run.partials_needed;
    if (run.partial_reserve < needed + run.partials_sounding) {
        if (s.patch_temp[r].assign_mode & 1) {
            refuse = true;
            return -1;
        }
        for (int p = kLaMelodicParts - 1; p >= 0; --p) {
            if (overReserve(s, p)) return p;
            if (r == p) {
                refuse = run.partial_reserve < needed;
                return r;
            }
        }
        if (overReserve(s, kLaRhythmPart)) return kLaRhythmPart;
        refuse = run.partial_reserve < needed;
        return r;
    }
    // The request fits the reserve, so any part over its own reserve may be cut, the rhythm part
    // last; r gives way when none is over.
    for (int p = kLaMelodicParts - 1; p >= 0; --p) {
        if (overReserve(s, p)) return p;
    }
    return overReserve(s, kLaRhythmPart) ? kLaRhythmPart : r;
}

}  // namespace

void la_cut_note(LaControllerState& s, LaCommandQueue& q, int slot) {
    if (slot < 0 || slot >= kLaMaxPartials) return;
    int guard = 0;
    for (uint8_t x = s.notes.first_partial[slot]; x < 2 * kLaMaxPartials && guard < kLaMaxPartials;
         x = s.links.next[x], ++guard) {
        const uint8_t ramp = (s.links.output_flags[x] & 0x80) ? kLaCommandRamp0 : kLaCommandRamp1;
        LaSynthCommand fade{};
        fade.payload[0] = uint8_t(x / 2);
        fade.payload[1] = 0x40;
        fade.payload[2] = 1;
        fade.payload[3] = 127;
        fade.alternative = ramp;
        la_queue_push(q, fade);
        la_queue_push(q, fade);
        // Phase 6 makes the next la_tva_step finish the partial, so the end of this fade frees it.
        s.partial.tva_phase[x / 2] = 6;
    }
}

int la_choose_victim(const LaControllerState& s, int r) {
    const LaNoteSlots& notes = s.notes;
    // Notes flagged 0x40 in melodic parts over their reserve go first, before victimPart can
    // refuse the request.
    for (int p = kLaMelodicParts - 1; p >= 0; --p) {
        if (!overReserve(s, p)) continue;
        for (uint8_t n = s.part[p].note_head; n != kLaListEnd; n = notes.next[n]) {
            if (notes.flags[n] & 0x40) return n;
        }
    }
    bool refuse = false;
    const int part = victimPart(s, r, refuse);
    if (refuse || part < 0) return -1;
    return pickNote(s, part);
}

bool la_allocate(const LaControlRomMap& map, LaControllerState& s, LaCommandQueue& q, LaNoteContext& note) {
    if (s.links.free_count < s.part[note.part].partials_needed) {
        const int victim = la_choose_victim(s, note.part);
        if (victim < 0) {
            // A false return covers both outcomes without a wait: the note dropped here and the
            // note started below.
            note.waiting = 0;
            return false;
        }
        la_cut_note(s, q, victim);
        note.wait_slot = victim;
        note.waiting = 1;
        return true;
    }
    la_start_note(map, s, q, note);
    note.waiting = 0;
    return false;
}

void la_start_note(const LaControlRomMap& map, LaControllerState& s, LaCommandQueue& q, const LaNoteContext& note) {
    const LaTimbre& timbre = *note.timbre;
    Chain chain;
    // partial_mute holds two bits per pair: 0x0D gives 1 for the first pair and 3 for the second.
    // Passing the same chain twice links up to four partials in order.
    allocatePair(map, s, q, note, chain, la_map_entry(map.structure_table, timbre.structure_12), timbre.partial[0],
                 timbre.partial[1], timbre.partial_mute & 3);
    allocatePair(map, s, q, note, chain, la_map_entry(map.structure_table, timbre.structure_34), timbre.partial[2],
                 timbre.partial[3], (timbre.partial_mute >> 2) & 3);
    if (chain.first < 0 || s.notes.free_head == kLaListEnd) return;
    const int slot = s.notes.free_head;
    insertNoteSlot(s, note.part, slot);
    LaNoteSlots& notes = s.notes;
    notes.first_partial[slot] = uint8_t(chain.first);
    notes.key[slot] = note.key;
    notes.velocity[slot] = note.velocity;
    notes.part[slot] = uint8_t(note.part);
    notes.flags[slot] = 0;
    notes.envelope_mode[slot] = s.part[note.part].envelope_mode;
    // la_start_partial queued the pitch-off value; the real base pitch follows here, once the
    // whole note is set up.
    for (int x = chain.first; x != kLaListEnd;) {
        const int p = x / 2;
        s.partial.note_slot[p] = uint8_t(slot);
        s.partial.envelope_mode[p] = notes.envelope_mode[slot];
        const int next = s.links.next[x];
        la_queue_push(q, la_pitch_command(p, s.partial.pitch_base[p]));
        if (next != kLaListEnd && next == la_partner(x)) {
            s.partial.note_slot[next / 2] = uint8_t(slot);
            s.partial.envelope_mode[next / 2] = notes.envelope_mode[slot];
            la_queue_push(q, la_pitch_command(next / 2, s.partial.pitch_base[next / 2]));
            x = s.links.next[next];
        } else {
            x = next;
        }
    }
}
