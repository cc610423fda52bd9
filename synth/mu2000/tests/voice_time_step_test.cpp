// The voice time step's key-ons and kills, and the key-on itself.
#include <gtest/gtest.h>

#include "synth/mu2000/notes/voice_time_step.hpp"
#include "synth/mu2000/tests/kit/loaded_engine.hpp"

namespace smu2000 {
namespace {

using testing::loaded_engine;
using testing::synthetic_rom_set;

class VoiceTimeStep : public ::testing::Test {
protected:
    VoiceTimeStep() { element_.fill(64); }
    int32_t voice_with_element(int32_t part, int32_t key) {
        const int32_t v = e_->core.allocate_voice(part, key, 100);
        e_->core.voices[size_t(v)].element = element_.data();
        e_->core.voices[size_t(v)].element_level = 100;
        return v;
    }
    static std::array<uint64_t, 2> mask_of(int32_t v) {
        std::array<uint64_t, 2> m{};
        m[size_t(v / 64)] = uint64_t{1} << (v % 64);
        return m;
    }

    synthetic_rom_set roms_;
    loaded_engine e_{roms_};
    std::array<uint8_t, 84> element_{};
};

TEST_F(VoiceTimeStep, AKeyOnAndANoteOffDueTogetherKeyWriteTheGlideThenRelease) {
    const int32_t v = voice_with_element(2, 60);
    e_->core.note_serial = 1;
    e_->core.voices[size_t(v)].note_serial = 1;
    e_->core.voices[size_t(v)].pending_glide_target = 0x0123;
    e_->core.schedule_keyon(mask_of(v), 500);
    e_->core.note_off(2, 60);
    EXPECT_EQ(e_->core.voices[size_t(v)].release_pending, 1);
    e_->core.time_step(499);
    EXPECT_EQ(e_->core.voices[size_t(v)].keyed, 0);
    e_->core.time_step(500);
    EXPECT_EQ(e_->core.voices[size_t(v)].keyed, 1);
    EXPECT_EQ(e_->tg.voice(v).glide_target, 0x0123);
    EXPECT_EQ(e_->core.voices[size_t(v)].pending_glide_target, 0xFFFF);
    EXPECT_EQ(e_->core.voices[size_t(v)].state, 0) << "released at its key-on";
    EXPECT_EQ(e_->tg.voice(v).key_off, 1);
    EXPECT_EQ(e_->core.scheduled.size(), 0u);
}

TEST_F(VoiceTimeStep, DueKeyOnsLeaveTheOthersInOrder) {
    const std::array<uint64_t, 2> a = {1, 0}, b = {2, 0}, c = {4, 0};
    e_->core.schedule_keyon(a, 300);
    e_->core.schedule_keyon(b, 100);
    e_->core.schedule_keyon(c, 200);
    e_->core.time_step(150);
    ASSERT_EQ(e_->core.scheduled.size(), 2u);
    EXPECT_EQ(e_->core.scheduled[0].time, 300u);
    EXPECT_EQ(e_->core.scheduled[1].time, 200u);
    EXPECT_EQ(e_->core.voices[1].keyed, 1);
    EXPECT_EQ(e_->core.voices[0].keyed, 0);
}

TEST_F(VoiceTimeStep, AFullScheduleKeysAtOnceAndCountsIt) {
    for (size_t i = 0; i < scheduled_keyon_capacity; ++i) e_->core.schedule_keyon({0, 0}, 1000);
    const int32_t v = voice_with_element(0, 40);
    e_->core.schedule_keyon(mask_of(v), 2000);
    EXPECT_EQ(e_->core.voices[size_t(v)].keyed, 1);
    EXPECT_EQ(e_->core.keyons_issued_early, 1u);
    EXPECT_EQ(e_->core.scheduled.size(), scheduled_keyon_capacity);
}

TEST_F(VoiceTimeStep, AKilledVoiceIsFreedAtItsKillTimeWhateverTheToneGeneratorSays) {
    const int32_t v = voice_with_element(9, 42);
    const int32_t w = voice_with_element(9, 44);
    e_->core.start_voices(mask_of(v));
    e_->core.voices[size_t(v)].kill_time = 1000 + alternate_group_kill_delay;
    e_->core.voices[size_t(w)].kill_time = 5000;
    e_->core.next_kill = 1000 + alternate_group_kill_delay;
    e_->core.time_step(2009);
    EXPECT_EQ(e_->core.voices[size_t(v)].state, 1);
    e_->core.time_step(2010);
    EXPECT_EQ(e_->core.voices[size_t(v)].state, 0);
    EXPECT_EQ(e_->core.voices[size_t(v)].released, 0);
    EXPECT_EQ(e_->core.voices[size_t(v)].kill_time, 0u);
    EXPECT_TRUE(e_->tg.voice_active(v)) << "still sounding in the tone generator";
    EXPECT_EQ(e_->tg.voice(v).release_rate, 0x70) << "released with 0xF000";
    EXPECT_EQ(e_->core.next_kill, 5000u);
}

}  // namespace
}  // namespace smu2000
