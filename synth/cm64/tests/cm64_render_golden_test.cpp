// Long renders of fixed scenes through the whole module — the LA partials with reverb, the PCM voices and the
// effect DSP, the rate converter to 48000 Hz — hashed and held against the hashes of the straightforward code, so
// that work on the speed of any stage keeps every output sample as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "synth/cm64/la/tests/kit/la_midi_driver.hpp"
#include "synth/cm64/tests/kit/cm64_full_scenes.hpp"
#include "synth/cm64/tests/kit/cm64_module_fixture.hpp"

namespace {

class Cm64RenderGolden : public cm64_test::ModuleTest {};

void midi(std::initializer_list<uint8_t> bytes) {
    cm64_midi_in(bytes.begin(), int(bytes.size()));
}

// All 32 PCM voices held; every 40 calls the chord moves a step with a program change and a bend on each part.
void pcmChord(uint32_t call) {
    if (call % 40 != 0) return;
    const uint8_t base = uint8_t(60 + (call / 40) % 5);
    for (uint8_t n = 0; n < 16 && call > 0; ++n) {
        midi({uint8_t(0x80 | (cm64_kit::kPcmFirstChannel + n % 6)), uint8_t(base - 1 + n), 0});
    }
    for (uint8_t p = 0; p < 6; ++p) {
        const uint8_t channel = uint8_t(cm64_kit::kPcmFirstChannel + p);
        midi({uint8_t(0xC0 | channel), uint8_t((call / 40 + p) % 4)});
        midi({uint8_t(0xE0 | channel), uint8_t(call % 128), uint8_t(64 + (call / 40) % 8)});
    }
    cm64_kit::hold_thirty_two_pcm_voices(base);
}

enum class Scene { HeldPartials, DenseLa, FullHeld, FullDense };

struct Case {
    const char* name;
    bool full;
    Scene scene;
    uint64_t hash;
};

struct Rendered {
    uint64_t hash = 0xCBF29CE484222325ull;
    int peak = 0;
};

Rendered renderScene(Scene scene, uint32_t calls) {
    int16_t frames[2 * 96];
    Rendered out;
    for (uint32_t call = 0; call < calls; ++call) {
        const bool held = scene == Scene::HeldPartials || scene == Scene::FullHeld;
        if (held && call == 0) cm64_kit::hold_thirty_two_partials();
        if (!held) {
            for (const std::vector<uint8_t>& m : la_kit::dense_stream_messages(call)) {
                cm64_midi_in(m.data(), int(m.size()));
            }
        }
        if (scene == Scene::FullHeld && call == 0) pcmChord(0);
        if (scene == Scene::FullDense) pcmChord(call);
        cm64_render(frames, 96);
        for (int16_t s : frames) {
            out.hash = (out.hash ^ uint16_t(s)) * 0x100000001B3ull;
            out.peak = std::max(out.peak, std::abs(int(s)));
        }
    }
    return out;
}

TEST_F(Cm64RenderGolden, LongRendersKeepTheirHashes) {
    const Case cases[] = {
        {"32 held partials, CM-32L", false, Scene::HeldPartials, 0xf1229a54d62a0bd3ull},
        {"dense LA stream, CM-32L", false, Scene::DenseLa, 0x9933ff5edfa8a4eeull},
        {"32 partials and 32 PCM voices held", true, Scene::FullHeld, 0xea5630f285771c2bull},
        {"dense LA and PCM streams", true, Scene::FullDense, 0xb53cb971db7b47aaull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cm64_destroy();
        ASSERT_TRUE(create(c.full ? cm64_kit::cm64_files() : cm64_kit::cm32l_files())) << message_;
        const Rendered r = renderScene(c.scene, 1500);
        EXPECT_EQ(r.hash, c.hash) << std::hex << "0x" << r.hash;
        EXPECT_GT(r.peak, 2000);  // the scene sounds: a hash of near-silence would hold little
    }
}

}  // namespace
