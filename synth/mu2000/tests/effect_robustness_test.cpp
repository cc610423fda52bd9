// The effect section on the user's ROM and the emulated machine's SysEx: whatever the type records, default
// records, reverb, EQ and routing tables hold and whatever effect parameters arrive, the apply finishes, its
// coefficients stay finite and every bus sample stays finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/tests/kit/loaded_engine.hpp"
#include "synth/mu2000/tests/kit/reverb_fields.hpp"

namespace smu2000 {
namespace {

using testing::loaded_engine;
using testing::synthetic_rom_set;

bool finite(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// Every bus sum, block output and output sample of the last sub-block is finite.
void expect_finite_section(native_engine& e, const std::vector<float>& out) {
    ASSERT_TRUE(finite(out));
    ASSERT_TRUE(finite(testing::reverb_setup_floats(e.reverb.setup())));
    for (int32_t s = 0; s < return_blocks; ++s) {
        for (int32_t i = -2; i < 32; ++i) {
            ASSERT_TRUE(std::isfinite(e.bus.block_left(s)[i]) && std::isfinite(e.bus.block_right(s)[i])) << s;
            ASSERT_LE(std::fabs(e.bus.block_left(s)[i]), 1.0f);
        }
    }
    for (float g : e.output_gain) ASSERT_TRUE(std::isfinite(g));
}

// One XG message to an effect address: the reverb, chorus and variation block, the multi EQ or an insertion.
std::vector<uint8_t> random_effect_message(std::mt19937& random) {
    const auto byte = [&random](uint32_t below) { return uint8_t(random() % below); };
    std::vector<uint8_t> m = {0x43, 0x10, 0x4C};
    switch (random() % 4) {
        case 0:
            m.insert(m.end(), {0x02, 0x01, byte(0x76)});
            break;
        case 1:
            m.insert(m.end(), {0x02, 0x40, byte(0x15)});
            break;
        case 2:
            m.insert(m.end(), {0x03, byte(4), byte(0x44)});
            break;
        default:
            m.insert(m.end(), {0x02, 0x01, uint8_t(0x40 + byte(0x36))});
            break;
    }
    const uint32_t n = 1 + random() % 4;
    for (uint32_t i = 0; i < n; ++i) m.push_back(byte(128));
    return m;
}

TEST(EffectRobustness, RandomProgramRomsAndEffectSysexKeepTheSectionFinite) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        synthetic_rom_set roms;
        roms.randomise_program(seed);
        loaded_engine e(roms);
        std::mt19937 random(seed * 77);
        std::vector<float> in(64), l(64), r(64);
        bool heard = false;
        for (int32_t round = 0; round < 60; ++round) {
            const std::vector<uint8_t> message = random_effect_message(random);
            e->sysex_from_panel = 0;
            e->prefilter_done = false;
            e->handle_sysex(message);
            for (float& x : in) x = float(int32_t(random() % 2001) - 1000) / 1000.0f;
            e->ad_parts[0].volume = 100;
            e->ad_gains.fill(0.25f);
            e->render_block(l.data(), r.data(), 64, in.data(), in.data());
            std::vector<float> out(l);
            out.insert(out.end(), r.begin(), r.end());
            expect_finite_section(*e, out);
            if (HasFatalFailure()) return;
            heard = heard || std::any_of(e->mix_buses[1].rows[0].begin(), e->mix_buses[1].rows[0].end(),
                                         [](float x) { return x != 0.0f; });
        }
        EXPECT_TRUE(heard) << "the input reached the buses";
    }
}

}  // namespace
}  // namespace smu2000
