/*
 * Copies the state the panel needs out of the synth and hands it from the sound thread to the UI
 * thread without a lock. The UI side sets a request, the sound side answers it in
 * sc55_panel_serve, and the UI side collects the result with sc55_panel_take_newest. The hand-over
 * uses three slots: one belongs to the writer, one to the reader, and the spare is swapped through
 * an atomic word. This holds for one writing and one reading thread.
 */
#include "synth/sc55/module/sc55_panel_snapshot.hpp"

#include <algorithm>
#include <atomic>
#include <string_view>

namespace {

// Lies just above the two bits of the slot index, so both fit in one atomic word and change
// together.
constexpr uint32_t kNewSnapshot = 4;
constexpr uint32_t kSlotMask = 3;
constexpr size_t kNameLength = 12;
constexpr size_t kRhythmNameAt = 1152;
constexpr uint8_t kRhythmPart = 0x10;
constexpr uint8_t kRhythmMap1 = 0x20;

// The snapshot triple buffer: the control word holds the spare slot's index and the "new" bit.
struct SnapshotExchange {
    std::array<Sc55PanelSnapshot, 3> slots;
    // Writer 0, spare 1 and reader 2 at the start; each swap keeps the three indices different, so
    // no slot is written while it is read.
    std::atomic<uint32_t> control{1};
    uint32_t writer = 0;
    uint32_t reader = 2;
    std::atomic<uint32_t> published{0};
    std::atomic<uint32_t> request{0};
};

SnapshotExchange& exchange() {
    static SnapshotExchange state;
    return state;
}

void clear_snapshot(Sc55PanelSnapshot& snapshot) {
    snapshot.parts = {};
    for (Sc55PanelPart& part : snapshot.parts) {
        // 64 is the centre, shown as 0. The blank name stays wherever part_name finds none.
        part.pan = 64;
        part.name.fill(' ');
    }
    snapshot.voices = {};
    snapshot.display_log = {};
    for (Sc55DisplayMessage& entry : snapshot.display_log.log.entries) entry.kind = kSc55DisplayCleared;
    snapshot.display_log.log.current_text.kind = kSc55DisplayCleared;
    snapshot.display_log.log.current_dots.kind = kSc55DisplayCleared;
}

void copy_name(std::array<char, kNameLength>& into, std::string_view name) {
    // A shorter name keeps the spaces already in `into`, a longer one is cut at 12 characters.
    std::copy_n(name.begin(), std::min(kNameLength, name.size()), into.begin());
}

void part_name(const Sc55Controller& controller, size_t p, std::array<char, kNameLength>& name) {
    const uint8_t mode = controller.part_routing[p].mode;
    if (mode & kRhythmPart) {
        const uint8_t set = controller.rhythm_part_set[p];
        // Without a valid bank, or with a set marked 0xFF, the name stays blank.
        if (!controller.rhythm_bank_valid || set >= 128 || controller.rhythm_bank[set] == 0xFF) return;
        const Sc55RhythmSet& map = controller.rhythm_maps[(mode & kRhythmMap1) ? 0 : 1];
        std::copy_n(map.begin() + kRhythmNameAt, kNameLength, name.begin());
        return;
    }
    if (const Sc55Instrument* instrument = sc55_part_instrument(controller, controller.part_instrument[p])) {
        copy_name(name, instrument->name);
    }
}

void snapshot_voices(const Sc55Synth& synth, Sc55PanelSnapshot& snapshot) {
    const Sc55Generator& generator = *synth.generator;
    const Sc55NoteTable& table = synth.controller->voice_control.note_table;
    for (uint32_t v = 0; v < snapshot.voices.size(); ++v) {
        // Skipped voices keep valid = 0 from the clearing and so do not count in the meters.
        if (!sc55_voice_active(generator, v) || (table.voices[v].state & 0x80)) continue;
        Sc55PanelVoice& entry = snapshot.voices[v];
        entry.valid = 1;
        entry.part = table.voices[v].part;
        // Such a voice is still listed as valid with its part, but with both levels at 0.
        if (v >= generator.voice_limit || generator.voices[v].running != 1) continue;
        // Drops the lowest 4 bits and keeps 15, so 0x12340 becomes 0x1234; the panel can then add
        // both levels within 16 bits.
        entry.amp_level = uint16_t((generator.voices[v].amp.current >> 4) & 0x7FFF);
        entry.env_level = uint16_t((generator.voices[v].level.current >> 4) & 0x7FFF);
    }
}

void publish(const Sc55PanelSnapshot& snapshot) {
    SnapshotExchange& state = exchange();
    state.slots[state.writer] = snapshot;
    // Offers the filled slot and takes the spare back. At first, 0 goes in as 4 and slot 1 comes
    // out; an unread snapshot is simply overwritten next time.
    state.writer = state.control.exchange(state.writer | kNewSnapshot) & kSlotMask;
    state.published.store(1, std::memory_order_release);
}

const Sc55PanelSnapshot& newest_snapshot() {
    SnapshotExchange& state = exchange();
    // Without the new bit the reader keeps its slot and sees the same snapshot again. If another
    // is published between load and exchange, the exchange just takes the newer one.
    if (state.control.load() & kNewSnapshot) state.reader = state.control.exchange(state.reader) & kSlotMask;
    return state.slots[state.reader];
}

}  // namespace

void sc55_panel_snapshot(const Sc55Synth& synth, Sc55PanelSnapshot& snapshot) {
    const Sc55Controller& controller = *synth.controller;
    clear_snapshot(snapshot);
    snapshot.selected_part = synth.selected_part;
    snapshot.stopped = synth.failed || sc55_controller_stopped(controller);
    // Log and clock are taken together, so the replay can run the messages up to this very moment.
    snapshot.display_log = {controller.display_log, controller.clock};
    snapshot_voices(synth, snapshot);
    for (size_t p = 0; p < kSc55Parts; ++p) {
        Sc55PanelPart& row = snapshot.parts[p];
        const Sc55PartParams& params = controller.parts[p];
        row.rx_channel = controller.part_routing[p].rx_channel;
        row.program = params.program;
        row.level = params.level;
        row.pan = params.pan;
        row.reverb_send = params.reverb_send;
        row.chorus_send = params.chorus_send;
        row.key_shift = params.key_shift;
        part_name(controller, p, row.name);
    }
}

void sc55_panel_serve(const Sc55Synth& synth) {
    // The request is cleared before the copying, so one that arrives meanwhile is answered by the
    // next call. Several requests in between give one snapshot.
    if (exchange().request.exchange(0) == 0) return;
    // Static to keep this large record off the stack, which also means that one thread at a time
    // may call this.
    static Sc55PanelSnapshot snapshot;
    sc55_panel_snapshot(synth, snapshot);
    publish(snapshot);
}
void sc55_panel_request_snapshot() {
    exchange().request.store(1);
}

bool sc55_panel_take_newest(Sc55PanelSnapshot& into) {
    // The flag is set by the first publish and stays set, so this fails just until then.
    if (exchange().published.load(std::memory_order_acquire) == 0) return false;
    into = newest_snapshot();
    return true;
}
