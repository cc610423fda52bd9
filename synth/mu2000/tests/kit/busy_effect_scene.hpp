#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "synth/mu2000/tests/kit/loaded_engine.hpp"
#include "synth/mu2000/tests/kit/synthetic_rom_set.hpp"
#include "synth/mu2000/tests/kit/synthetic_waves.hpp"

namespace smu2000::testing {

// The kinds the busy scene puts into the variation, the insertions and the chorus.
struct block_kinds {
    int32_t variation;
    int32_t insertion;
    uint8_t chorus_msb;
    uint8_t chorus_lsb;
};

// The reset's types with the insertions on the drive-and-delay type, and every block on its heaviest kind (the
// V flanger, and the third chorus of the system kinds).
extern const block_kinds reset_block_kinds;
extern const block_kinds heaviest_block_kinds;

// Insertion types of the busy scene's ROM besides the reset's: the V flanger, and a kind of no side-by-side family.
inline constexpr uint8_t drive_delay_insertion_msb = 0x49;
inline constexpr uint8_t flanger_insertion_msb = 0x4A;
inline constexpr uint8_t plain_insertion_msb = 0x4B;

// FNV-1a over the bits of a sample, so that a change of a single sample shows.
uint32_t hash_sample(uint32_t hash, float sample);

// The engine with its whole effect section busy: 128 voices sounding (all four sample formats, per-frame pitch
// modulation), voices 0-95 on the dry bus and every send, 96-127 on the four insertion inputs, all seven blocks
// running, and a reverb of six damped tank lines.
class busy_effect_scene {
public:
    // sounding_insertions: the drive-and-delay and V flanger insertion types get records that make them sound;
    // without them those types run on empty records.
    explicit busy_effect_scene(const block_kinds& kinds, bool sounding_insertions = false);

    native_engine& engine() { return **engine_; }
    void xg(uint8_t hh, uint8_t mm, uint8_t ll, std::initializer_list<uint8_t> data) { engine_->xg(hh, mm, ll, data); }

    // One 96-frame output call: 147 engine frames make 160 output frames.
    void render_call();
    float peak() const;
    uint32_t hash(uint32_t h) const;

    // The effect events in turn: a variation type change, an XG reset, a burst of 16 insertion parameter changes.
    void event(int32_t n);

private:
    synthetic_rom_set roms_;
    synthetic_wave_memory waves_;
    std::unique_ptr<loaded_engine> engine_;
    std::array<float, 128> left_{}, right_{};
    int64_t owed_ = 0;
    int32_t last_frames_ = 0;
};

}  // namespace smu2000::testing
