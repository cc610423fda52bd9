#include "synth/mu2000/notes/voice_time_step.hpp"

#include <algorithm>
#include <bit>

#include "synth/mu2000/notes/engine_core.hpp"

namespace smu2000 {
namespace {

template <class X_each>
void for_each_voice(const std::array<uint64_t, 2>& mask, X_each each) {
    for (int32_t group = 0; group < 2; ++group) {
        for (uint64_t bits = mask[size_t(group)]; bits != 0; bits &= bits - 1) each(group * 64 + std::countr_zero(bits));
    }
}

}  // namespace

bool scheduled_keyon_list::push(const scheduled_keyon& entry) {
    if (count_ == entries_.size()) return false;
    entries_[count_++] = entry;
    return true;
}

std::array<uint64_t, 2> scheduled_keyon_list::take_due(uint64_t now) {
    std::array<uint64_t, 2> mask{};
    size_t kept = 0;
    for (size_t i = 0; i < count_; ++i) {
        if (entries_[i].time <= now) {
            mask[0] |= entries_[i].voices[0];
            mask[1] |= entries_[i].voices[1];
        } else {
            entries_[kept++] = entries_[i];
        }
    }
    count_ = kept;
    return mask;
}

void engine_core::start_voices(const std::array<uint64_t, 2>& mask) {
    if (mask[0] != 0) tg.key_on_voices(0, mask[0]);
    if (mask[1] != 0) tg.key_on_voices(1, mask[1]);
    for_each_voice(mask, [this](int32_t i) {
        voice_slot& v = voices[size_t(i)];
        if (v.pending_glide_target != 0xFFFF) tg.write_voice_register(i, glide_target_reg, v.pending_glide_target);
        v.pending_glide_target = 0xFFFF;
        v.keyed = 1;
    });
    for_each_voice(mask, [this](int32_t i) {
        voice_slot& v = voices[size_t(i)];
        if (!v.release_pending) return;
        v.release_pending = 0;
        if (v.state == 1) release_voice(i);
    });
}

// A full schedule would leave a voice allocated and never keyed until stolen: it is keyed at once instead.
void engine_core::schedule_keyon(const std::array<uint64_t, 2>& mask, uint64_t time) {
    if (scheduled.push({mask, time})) return;
    ++keyons_issued_early;
    start_voices(mask);
}

void engine_core::time_step(uint64_t now) {
    clock = now;
    const std::array<uint64_t, 2> due = scheduled.take_due(now);
    if (due[0] != 0 || due[1] != 0) start_voices(due);
    if (now >= next_kill) {
        next_kill = no_time;
        for (int32_t i = 0; i < voice_count; ++i) {
            voice_slot& v = voices[size_t(i)];
            if (v.kill_time == 0) continue;
            if (v.kill_time > now) {
                next_kill = std::min(next_kill, v.kill_time);
                continue;
            }
            v.kill_time = 0;
            tg.write_voice_register(i, release_reg, uint16_t((voice_total_level(i, v.part) & 0xFF) | 0xF000));
            v.released = 0;
            v.state = 0;
        }
    }
}

}  // namespace smu2000
