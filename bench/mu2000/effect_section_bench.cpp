// The MU2000 engine with its whole effect section busy: 128 voices sounding (all four sample formats, per-frame
// pitch modulation), voices on every send and on all four insertion inputs, and all seven blocks running. Each
// benchmark times every 96-frame output call (88 or 89 engine frames) and reports the real-time factor, the 99th
// percentile and the worst call, with a checksum of the output of a fixed run. The "events" runs put an effect
// type change, an XG reset or a burst of effect parameter changes into every 64th call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/native_fx/tests/kit/variation_records.hpp"
#include "synth/mu2000/tests/kit/loaded_engine.hpp"
#include "synth/mu2000/tests/kit/synthetic_waves.hpp"

namespace {

using namespace smu2000;
namespace fx = smu2000::native_fx::testing;

constexpr int32_t wave_length = 4096;
constexpr uint32_t wave_words[4] = {0x20000, 0x30000, 0x40000, 0x50000};
constexpr uint32_t variation_kind_table = 0x162FF8;
constexpr uint32_t insertion_kind_table = 0x163858;
constexpr uint8_t reset_variation_msb = 0x05;
constexpr uint8_t reset_insertion_msb = 0x49;
constexpr int32_t distortion_delay_kind = 14;

constexpr int32_t v_flanger_kind = 20;

struct block_kinds {
    int32_t variation;
    int32_t insertion;
    uint8_t chorus_msb;
    uint8_t chorus_lsb;
};

// The reset's types with the insertions on the drive-and-delay type, and every block on its heaviest kind (by the
// flow benchmark: the V flanger, and the third chorus of the system kinds).
constexpr block_kinds reset_types = {0, distortion_delay_kind, 0x41, 0};
constexpr block_kinds heaviest_types = {v_flanger_kind, v_flanger_kind, 0x41, 2};

uint32_t hash_sample(uint32_t hash, float sample) {
    uint32_t bits = std::bit_cast<uint32_t>(sample);
    for (int32_t b = 0; b < 4; ++b, bits >>= 8) hash = (hash ^ (bits & 0xFFu)) * 16777619u;
    return hash;
}

// A reverb of six damped tank lines, every allpass on, reached by the reset's reverb type.
void put_busy_reverb(fx::synthetic_program_rom& rom) {
    rom.put_u8(0x162E74 + 20, 1);
    rom.put_u16(0x181B88 + 32 + 2 * 4, 60);
    rom.put_s16(0x181718 + 4, 0x2000);
    for (uint32_t j = 0; j < 6; ++j) {
        rom.put_u16(0x18F498 + 4 * j, uint16_t(700 + 170 * j));
        rom.put_u16(0x18F498 + 4 * j + 2, uint16_t(2300 + 410 * j));
        rom.put_u8(0x18F479 + j, 60);
    }
    rom.put_u16(0x18F06E + 16, 0x6000);
    rom.put_s16(0x18F070 + 16, 0x3000);
    rom.put_float(0x18A5E8, 0.5f);
    rom.put_float(0x18A70C, 1.0f);
    rom.put_s16(0x18AE1A, 0x2000);
    rom.put_u8(0x18B29E + 1, 0x20);
    for (uint32_t pair = 0; pair < 6; ++pair) {
        rom.put_u16(0x18F510 + 4 * pair, uint16_t(300 + 90 * pair));
        rom.put_s16(0x18F510 + 4 * pair + 2, 0x3000);
    }
    rom.put_u8(0x18F589, 0x3F);
}

// The tone generator's voices set up by register writes: each voice loops a 4,096-sample wave in its format,
// with an LFO on its pitch; voices 0-95 go to the dry bus and the three sends, 96-127 to the insertions.
void start_voices(tone_generator& tg) {
    constexpr uint16_t insertion_routes[4] = {0x1000, 1, 2, 4};
    for (int32_t v = 0; v < tg_voice_count; ++v) {
        const int32_t format = v % 4;
        tg.write_register(v, loop_length_lo_reg, wave_length);
        tg.write_register(v, wave_address_hi_reg, uint16_t(format << 14 | (wave_words[format] >> 16)));
        tg.write_register(v, wave_address_lo_reg, uint16_t(wave_words[format]));
        tg.write_register(v, attack_reg, 0xFF00);
        tg.write_register(v, decay1_reg, 0xFF00);
        tg.write_register(v, decay2_reg, 0xFF00);
        tg.write_register(v, release_reg, 0x7F70);  // quiet enough that 128 voices stay below full scale
        tg.write_register(v, lp_freq_reg, 0x0600);
        tg.write_register(v, pitch_reg, uint16_t((v * 37) % 2048 - 1024) & 0x3FFF);
        tg.write_register(v, lfo_reg, uint16_t(0x4000 | (1 + v % 40) << 8 | 40));
        tg.write_register(v, pan_reg, 0);
        tg.write_register(v, send01_reg, 0x0808);
        tg.write_register(v, send23_reg, 0x0808);
        const uint16_t route = v < 96 ? 0 : insertion_routes[v % 4];
        constexpr uint16_t all_sends[3] = {0x4D00, 0x4800, 0x4400};
        for (int32_t r = 0; r < 3; ++r) tg.write_register(v, output_select_regs + r, v < 96 ? all_sends[r] : route);
    }
    tg.key_on_voices(0, ~uint64_t{0});
    tg.key_on_voices(1, ~uint64_t{0});
}

class busy_engine {
public:
    explicit busy_engine(const block_kinds& kinds) {
        auto& rom = roms_.program();
        rom.fill_standard_tables();
        put_busy_reverb(rom);
        fx::write_modulated_delay_record(rom);
        fx::write_v_flanger_record(rom);
        fx::fill_v_flanger_tables(rom);
        rom.put_u8(variation_kind_table + reset_variation_msb, uint8_t(kinds.variation));
        rom.put_u8(insertion_kind_table + reset_insertion_msb, uint8_t(kinds.insertion));
        const std::vector<int16_t> cycle = testing::sine_cycle(wave_length, 9000);
        waves_.put_16bit(wave_words[0], cycle);
        waves_.put_12bit(wave_words[1], cycle);
        waves_.put_8bit(wave_words[2], cycle);
        waves_.put_codes(wave_words[3], std::vector<uint8_t>(wave_length, 0x13));
        engine_ = std::make_unique<testing::loaded_engine>(roms_, waves_);
        xg(2, 1, 0x20, {kinds.chorus_msb, kinds.chorus_lsb});
        start_voices(e().tg);
    }

    native_engine& e() { return **engine_; }
    void xg(uint8_t hh, uint8_t mm, uint8_t ll, std::initializer_list<uint8_t> data) { engine_->xg(hh, mm, ll, data); }

    // One 96-frame output call: 147 engine frames make 160 output frames.
    void render_call() {
        owed_ += 96 * 147;
        const auto frames = int32_t(owed_ / 160);
        owed_ %= 160;
        e().render_block(left_.data(), right_.data(), frames);
        last_frames_ = frames;
    }
    float peak() const {
        float p = 0.0f;
        for (int32_t i = 0; i < last_frames_; ++i) p = std::max(p, std::fabs(left_[size_t(i)]));
        return p;
    }
    uint32_t hash(uint32_t h) const {
        for (int32_t i = 0; i < last_frames_; ++i) h = hash_sample(hash_sample(h, left_[size_t(i)]), right_[size_t(i)]);
        return h;
    }

    // The effect events that fall into a call, in turn.
    void event(int32_t n) {
        switch (n % 3) {
            case 0:
                xg(2, 1, 0x40, {uint8_t(n % 2 == 0 ? 0x42 : reset_variation_msb), 0});  // a variation type change
                break;
            case 1:
                xg(0, 0, 0x7E, {0});  // XG system on
                break;
            default:
                for (uint8_t p = 0; p < 16; ++p) xg(3, uint8_t(p % 4), uint8_t(0x02 + p % 10), {uint8_t(p * 7)});
                break;
        }
    }

private:
    testing::synthetic_rom_set roms_;
    testing::synthetic_wave_memory waves_;
    std::unique_ptr<testing::loaded_engine> engine_;
    std::array<float, 128> left_{}, right_{};
    int64_t owed_ = 0;
    int32_t last_frames_ = 0;
};

void render_with_effects(benchmark::State& state, const block_kinds& kinds, bool events) {
    busy_engine checked(kinds);
    uint32_t checksum = 2166136261u;
    float peak = 0.0f;
    for (int32_t call = 0; call < 2000; ++call) {
        checked.render_call();
        checksum = checked.hash(checksum);
        peak = std::max(peak, checked.peak());
    }
    state.counters["peak_out"] = peak;
    char label[24];
    std::snprintf(label, sizeof label, "checksum %08x", checksum);
    state.SetLabel(label);

    busy_engine busy(kinds);
    for (int32_t call = 0; call < 200; ++call) busy.render_call();  // past the power-on switches
    std::vector<double> micros;
    micros.reserve(1 << 16);
    int32_t call = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (events && call % 64 == 63) busy.event(call / 64);
        busy.render_call();
        const auto t1 = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        ++call;
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["worst_us"] = micros.back();
    state.counters["x_real_time"] =
        benchmark::Counter(double(state.iterations()) * 96.0 / 48000.0, benchmark::Counter::kIsRate);
}

void reset_types_render(benchmark::State& state) {
    render_with_effects(state, reset_types, state.range(0) != 0);
}
BENCHMARK(reset_types_render)->Arg(0)->Arg(1)->ArgName("events")->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void heaviest_kinds_render(benchmark::State& state) {
    render_with_effects(state, heaviest_types, state.range(0) != 0);
}
BENCHMARK(heaviest_kinds_render)->Arg(0)->Arg(1)->ArgName("events")->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The effect section alone: one 32-frame sub-block of the effect bus with noise on all eight buses of both areas.
void effect_bus_sub_block(benchmark::State& state) {
    const block_kinds& kinds = state.range(0) != 0 ? heaviest_types : reset_types;
    busy_engine busy(kinds);
    for (int32_t call = 0; call < 200; ++call) busy.render_call();
    native_engine& e = busy.e();
    mix_buses areas{};
    uint32_t noise = 1;
    for (bus_area& area : areas) {
        for (auto& row : area.rows) {
            for (float& x : row) {
                noise = noise * 1664525u + 1013904223u;
                x = float(int32_t(noise >> 9) - (1 << 22)) * 0x1p-25f;
            }
        }
    }
    std::array<float, 32> left{}, right{};
    uint32_t checksum = 2166136261u;
    for (int32_t block = 0; block < 1000; ++block) {
        e.bus.process(32, areas[0], areas[1], e, left.data(), right.data());
        for (size_t i = 0; i < 32; ++i) checksum = hash_sample(hash_sample(checksum, left[i]), right[i]);
    }
    char label[24];
    std::snprintf(label, sizeof label, "checksum %08x", checksum);
    state.SetLabel(label);
    for (auto _ : state) {
        e.bus.process(32, areas[0], areas[1], e, left.data(), right.data());
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["x_real_time"] =
        benchmark::Counter(double(state.iterations()) * 32.0 / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(effect_bus_sub_block)->Arg(0)->Arg(1)->ArgName("heaviest")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
