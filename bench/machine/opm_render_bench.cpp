// The machine's whole OPM path: queued register records into our YM2151 engine at 62500 Hz, the 125:96
// resampler built from the converter's table, gain and saturation into a 48 kHz buffer, with every channel
// sounding a feedback-heavy four-operator patch under full LFO modulation. "realtime" is emulated seconds
// per second of one core (48000 output frames per emulated second).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "machine/sound/opm_record.hpp"
#include "machine/sound/opm_render.hpp"

namespace {

using x68k::OpmRecord;
using x68k::OpmRecordKind;

void write(tavro::OpmRender& render, uint8_t reg, uint8_t value) {
    render.record(OpmRecord{0, OpmRecordKind::RegisterWrite, reg, value}.pack());
}

std::unique_ptr<tavro::OpmRender> busyRender() {
    auto render = std::make_unique<tavro::OpmRender>();
    char error[160];
    render->rebuild(error);
    render->record(OpmRecord{0, OpmRecordKind::OutputLevel, 0, 12}.pack());
    write(*render, 0x18, 0xC8);         // LFRQ: a few hertz
    write(*render, 0x19, 0x7F);         // AMD
    write(*render, 0x19, 0x80 | 0x7F);  // PMD
    write(*render, 0x1B, 0x02);         // triangle
    for (uint8_t ch = 0; ch < 8; ++ch) {
        write(*render, 0x20 + ch, static_cast<uint8_t>(0xC0 | 7 << 3 | (ch & 7)));  // L R, FB 7, every connection
        write(*render, 0x28 + ch, static_cast<uint8_t>(0x30 + ch * 4));
        write(*render, 0x30 + ch, static_cast<uint8_t>(ch * 20));
        write(*render, 0x38 + ch, 0x73);  // PMS 7, AMS 3
        for (uint8_t op = 0; op < 4; ++op) {
            const uint8_t slot = static_cast<uint8_t>(op * 8 + ch);
            write(*render, 0x40 + slot, static_cast<uint8_t>(op << 4 | (op + 1)));
            write(*render, 0x60 + slot, op == 3 ? 0 : 20);
            write(*render, 0x80 + slot, 0x9F);
            write(*render, 0xA0 + slot, 0x85);  // AMS-EN, D1R
            write(*render, 0xC0 + slot, 0x02);
            write(*render, 0xE0 + slot, 0x2F);
        }
        write(*render, 0x08, static_cast<uint8_t>(0x78 | ch));
    }
    return render;
}

// A checksum of the first emulated second, so that a wrong render shows as a changed figure and not only as a
// changed speed.
uint32_t firstSecondChecksum() {
    auto render = busyRender();
    std::vector<int16_t> buffer(2 * 48000, 0);
    render->render(buffer.data(), 48000);
    uint32_t sum = 0;
    for (int16_t v : buffer) sum = sum * 31 + static_cast<uint16_t>(v);
    return sum;
}

void BM_OpmPathAllChannels(benchmark::State& state) {
    auto render = busyRender();
    std::vector<int16_t> buffer(2 * 1024);
    for (auto _ : state) {
        std::fill(buffer.begin(), buffer.end(), int16_t{0});
        render->render(buffer.data(), 1024);
        benchmark::DoNotOptimize(buffer.data());
    }
    const double frames = static_cast<double>(state.iterations()) * 1024.0;
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["realtime"] = benchmark::Counter(frames / 48000.0, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_OpmPathAllChannels);

int main(int argc, char** argv) {
    std::printf("checksum of the first emulated second %08x\n", firstSecondChecksum());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
