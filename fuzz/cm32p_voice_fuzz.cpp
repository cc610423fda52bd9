// Fuzz target of the CM-32P sound hardware: any register values a controller may write into the PCM voices and
// the effect DSP units, rendered block by block over wave bytes taken from the input.
//
// Input: 256 bytes tiled over the wave space, then commands: 0 a voice's registers (generator, voice, wave bank,
// loop start and end, position, pitch, level, target, rate, rate byte, step count, key on), 1 a sound register
// write (unit, kind, index, value), 2 a block.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "synth/cm64/cm32p/cm32p_part.hpp"
#include "synth/cm64/cm32p/tests/kit/cm32p_rom_builder.hpp"

namespace {

constexpr int kMaxBlocks = 256;

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16() { return uint16_t(u8() | u8() << 8); }
    uint32_t u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

Cm32pPart& part() {
    static Cm32pPart p = [] {
        Cm32pPart built;
        cm32p_part_build(
            built,
            cm32p_kit::slot_images(cm32p_kit::ProgramRomBuilder().build(), cm32p_kit::WaveRomBuilder().scrambled()),
            {});
        return built;
    }();
    return p;
}

void write_voice(Cm32pSound& sound, Reader& in) {
    Cm32pPcmGenerator& g = sound.generators[in.u8() & 1];
    const int v = in.u8() & 31;
    g.wave_bank[v] = in.u8();
    g.loop_start_reg[v] = in.u16();
    g.loop_end_reg[v] = in.u16();
    cm32p_voice_derive(g, v);
    g.position[v] = in.u32();
    g.pitch[v] = in.u16();
    g.level[v] = int32_t(in.u32());
    g.target_level[v] = int32_t(in.u32());
    g.level_rate[v] = int32_t(in.u32());
    g.rate_byte[v] = in.u8();
    g.step_count[v] = int32_t(in.u32());
    g.phase[v] = in.u8() & 1;
    if (in.u8() & 1) {
        g.key_on |= 1u << v;
    } else {
        g.key_on &= ~(1u << v);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Cm32pPart& p = part();
    if (!p.sound) return 0;
    cm32p_reset(p);
    std::vector<uint8_t>& waves = p.rom_set->waves;
    const size_t tile = std::min<size_t>(size, 256);
    for (size_t k = 0; tile && k < waves.size(); k += tile) {
        std::copy_n(data, std::min(tile, waves.size() - k), waves.begin() + ptrdiff_t(k));
    }
    Reader in(data + tile, size - tile);
    Cm32pSound& sound = *p.sound;
    int blocks = 0;
    while (in.more() && blocks < kMaxBlocks) {
        switch (in.u8() % 3) {
            case 0:
                write_voice(sound, in);
                break;
            case 1: {
                const int unit = in.u8() & 1;
                const Cm32pRegisterWrite w{in.u8(), in.u8(), int32_t(in.u32())};
                cm32p_sound_write(sound, sound.sample_clock * kCm32pUnitsPerSample, 0, w, unit);
                break;
            }
            default:
                cm32p_render_block(sound);
                ++blocks;
        }
    }
    cm32p_render_block(sound);
    return 0;
}
