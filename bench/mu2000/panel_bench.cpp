// The MU2000 front panel's share of the work: the tick (with a meter step over 128 voice slots) and the snapshot
// of one render call on the sound-module thread, and the composition of a top-screen image with its dots on the UI
// thread. The labels hold a checksum of the meters and of the image.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/mu2000/bench_module.hpp"
#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/mu2000_module.hpp"
#include "synth/mu2000/panel/lcd_export.hpp"
#include "synth/mu2000/tests/kit/synthetic_rom_set.hpp"

namespace {

using namespace smu2000;

// Every voice slot sounds for some part, so the meter step has all 128 to weigh.
struct sounding_module : bench::bench_module {
    sounding_module() {
        native_engine& e = *module.engine();
        for (int32_t v = 0; v < voice_count; ++v) {
            voice_slot& slot = e.core.voices[size_t(v)];
            slot.part = v % part_count;
            slot.velocity = 40 + v % 80;
            slot.state = 1;
        }
    }
};

// The label: a checksum of some bytes of the result.
template <typename Bytes>
void label_with_checksum(benchmark::State& state, const char* what, const Bytes& bytes) {
    uint32_t sum = 0;
    for (uint8_t b : bytes) sum = sum * 31 + b;
    char label[32];
    std::snprintf(label, sizeof label, "%s %08x", what, sum);
    state.SetLabel(label);
}

void tick_and_snapshot(benchmark::State& state) {
    sounding_module m;
    native_panel& panel = *m.module.panel();
    native_engine& engine = *m.module.engine();
    panel_snapshot snapshot;
    for (auto _ : state) {
        panel.meter_clock = 1101;  // every call makes a meter step, the heaviest tick
        panel.tick(engine, 88);
        panel.snapshot(snapshot, engine, *m.module.view());
        benchmark::DoNotOptimize(snapshot);
    }
    label_with_checksum(state, "meters", panel.meters);
}
BENCHMARK(tick_and_snapshot)->Unit(benchmark::kNanosecond);

void compose_top_screen(benchmark::State& state) {
    sounding_module m;
    native_panel& panel = *m.module.panel();
    for (uint8_t& meter : panel.meters) meter = 77;
    panel.selected_part = 40;
    std::vector<int16_t> out(96 * 2);
    mu2000_lcd_image image;
    read_lcd(m.module, image);
    m.module.render(out.data(), 96);
    for (auto _ : state) {
        read_lcd(m.module, image);
        benchmark::DoNotOptimize(image);
    }
    std::vector<uint8_t> dots;
    for (const auto& cell : image.cells) dots.insert(dots.end(), cell.begin(), cell.end());
    label_with_checksum(state, "image", dots);
}
BENCHMARK(compose_top_screen)->Unit(benchmark::kNanosecond);

// The heaviest pages: the EQ page with its curve and an effect page with the address view's SysEx text.
void compose_heavy_page(benchmark::State& state) {
    bench::bench_module m;
    panel_snapshot s;
    s.mode = 2;
    if (state.range(0) == 0) {
        s.edit_page = 12;
        s.edit_item = 3;
        s.eq_gain = {52, 70, 64, 76, 58};
        s.eq_freq = {12, 28, 34, 46, 52};
    } else {
        s.edit_page = 11;
        s.edit_block = 2;
        s.address_view = 1;
        s.sysex_preview = {0x03, 0x02, 0x30, 0x01, 0x40, 0, 0, 2, 0, 0};
    }
    lcd_page page;
    mu2000_lcd_image image;
    for (auto _ : state) {
        mu2000_compose_lcd(s, *m.module.view(), page);
        lcd_page_dots(page, m.module.lcd_font(), image);
        benchmark::DoNotOptimize(image);
    }
    label_with_checksum(state, "page", page.chars);
}
BENCHMARK(compose_heavy_page)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
