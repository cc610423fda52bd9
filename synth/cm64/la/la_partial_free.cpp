/*
 * Takes a partial out of its note and puts it back on the free list, which holds single partials
 * first and pairs after them. The same next links serve the note chain and the free list, so
 * la_free_partial must unlink the partial from its note before relinking it as free. When the last
 * partial goes, the note slot moves from its part's list to the free slots.
 */
#include "synth/cm64/la/la_partial_free.hpp"

namespace {

bool isSingle(uint8_t link) {
    return link != kLaListEnd && (link & kLaPairFlag) == 0;
}

// Inserts the pair of x and its partner y after the leading singles, removing y from them.
bool joinPair(LaPartialLinks& links, int x, int y) {
    // Walks by link address, so the head and inner entries are unlinked alike. Freeing 4 with
    // singles 6, 10 and pair 0-2 leaves 10, then pair 4-6, then 0-2; the flag sits on the link to
    // the lower position.
    uint8_t* link = &links.free_head;
    uint8_t* lastSingleLink = &links.free_head;
    bool found = false;
    while (isSingle(*link)) {
        const int s = *link;
        if (s == y) {
            *link = links.next[s];  // unlink y; the entry after it takes its place
            found = true;
            continue;
        }
        link = &links.next[s];
        lastSingleLink = link;
    }
    if (!found) return false;
    const int lo = x < y ? x : y;
    const int hi = x < y ? y : x;
    links.next[hi] = *lastSingleLink;
    links.next[lo] = uint8_t(hi);
    *lastSingleLink = uint8_t(lo | kLaPairFlag);
    return true;
}

// Both neighbours are read first, because the slot's own links are then reused for the free list.
void leaveNoteList(LaControllerState& s, int slot) {
    LaNoteSlots& notes = s.notes;
    LaPartRuntime& part = s.part[notes.part[slot] % kLaPartCount];
    const uint8_t next = notes.next[slot];
    const uint8_t previous = notes.previous[slot];
    if (part.note_head == slot) part.note_head = next;
    if (previous != kLaListEnd) notes.next[previous] = next;
    if (next != kLaListEnd) notes.previous[next] = previous;
    notes.next[slot] = notes.free_head;
    notes.previous[slot] = kLaListEnd;
    if (notes.free_head != kLaListEnd) notes.previous[notes.free_head] = uint8_t(slot);
    notes.free_head = uint8_t(slot);
    notes.first_partial[slot] = kLaListEnd;
}

// Takes x out of its note's chain; returns whether it was the note's only partial.
bool unlinkFromNote(LaControllerState& s, int x, int slot) {
    LaPartialLinks& links = s.links;
    const uint8_t next = links.next[x];
    const uint8_t previous = links.previous[x];
    // kLaChainStart marks the note's first partial, so the note's own entry must move on to the
    // next one.
    if (previous == kLaChainStart) {
        if (next == kLaListEnd) return true;
        s.notes.first_partial[slot] = next;
        links.previous[next] = kLaChainStart;
        return false;
    }
    if (previous < 2 * kLaMaxPartials) links.next[previous] = next;
    if (next != kLaListEnd) links.previous[next] = previous;
    return false;
}

}  // namespace

void la_free_partial(LaControllerState& s, LaCommandQueue& queue, int x, uint8_t pitch_low) {
    const int p = x / 2;
    LaPartialLinks& links = s.links;
    la_queue_push(queue, la_pitch_command(p, uint16_t(0xFF00 | pitch_low)));
    const int slot = s.partial.note_slot[p];
    LaPartRuntime& part = s.part[s.partial.part[p] % kLaPartCount];
    // A released partial no longer counts as sounding, so only its allocation is given back.
    if (links.state[x] != kLaLinkReleased && part.partials_sounding > 0) --part.partials_sounding;
    if (part.partials_allocated > 0) --part.partials_allocated;
    const bool onlyPartial = unlinkFromNote(s, x, slot);

    links.state[x] = kLaLinkFree;
    ++links.free_count;
    const int y = la_partner(x);
    // The range test comes first: with 31 partials, position 60 has partner 62, which does not
    // exist, so 60 goes to the head as a single.
    if (y >= 2 * s.partial_count || links.state[y] != kLaLinkFree || !joinPair(links, x, y)) {
        links.next[x] = links.free_head;
        links.free_head = uint8_t(x);
    }
    links.previous[x] = kLaListEnd;
    if (onlyPartial && slot < kLaMaxPartials) leaveNoteList(s, slot);
}
