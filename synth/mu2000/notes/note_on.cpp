#include "synth/mu2000/notes/note_on.hpp"

#include "synth/mu2000/notes/engine_core.hpp"

namespace smu2000 {
namespace {

bool recently_released(const voice_slot& v, uint64_t now) {
    return v.released && now - v.release_time < recent_release_samples;
}

}  // namespace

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
