/*
 * Sorts incoming bytes ahead of the parser: route feeds each byte to the event ring or drops it,
 * and keeps skip_data for the bytes that follow.
 */
#include "synth/sc55/controller/sc55_midi_input.hpp"

namespace {

enum class Route { Feed, Drop };

Route route(Sc55Controller& c, uint8_t b) {
    if (b < 0x80) return c.skip_data == 1 ? Route::Drop : Route::Feed;
    if (b <= 0xF0) {
        c.skip_data = 0;
        return Route::Feed;
    }
    if (b == 0xF7) return Route::Feed;
    if (b == 0xFE) {
        c.sensing_active = 1;
    } else if (b < 0xF8) {
        // The data bytes after F1 to F6 go too: F2 10 20 drops all three.
        c.skip_data = 1;
    }
    return Route::Drop;
}

}  // namespace

uint64_t sc55_controller_midi_in(Sc55Controller& c, const uint8_t* bytes, uint64_t length) {
    if (sc55_controller_stopped(c) || length == 0) return 0;
    c.work_pending = 1;
    uint64_t taken = 0;
    for (uint64_t i = 0; i < length; ++i) {
        const uint8_t skipBefore = c.skip_data;
        if (route(c, bytes[i]) == Route::Feed) {
            const Sc55ParseResult result = sc55_midi_parse(c.ring, &bytes[i], 1, c.clock);
            if (result.status == kSc55ParseTimeBackwards || result.status == kSc55ParseRingFailed) {
                // This byte does not count as taken, so the filter goes back to its state before
                // it.
                c.skip_data = skipBefore;
                return taken;
            }
            taken += result.taken;
        } else {
            ++taken;
        }
        c.input_seen = 1;
    }
    return taken;
}
