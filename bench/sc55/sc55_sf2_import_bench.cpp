// SC-55 SoundFont import: wall time and peak heap memory of importing Debian's fluid-soundfont-gs (the GS
// variation tones and the sound-effect set) and timgm6mb-soundfont (a whole GM set) onto synthetic ROM data
// whose presets reach every tone of the font. Counters give the instruments converted, the waveforms placed,
// the wave banks made, the peak heap bytes and a checksum of the wave words.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "synth/sc55/soundfont/sc55_sf2_import.hpp"
#include "synth/sc55/soundfont/sc55_sf2_reader.hpp"
#include "synth/sc55/tests/kit/sc55_sf2_import_rom.hpp"
#include "synth/sc55/tests/kit/sc55_sf2_writer.hpp"

namespace {

std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

void* counted(std::size_t size) {
    void* p = std::malloc(size + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = size;
    const int64_t now = liveBytes += int64_t(size);
    int64_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(p) + 16;
}

void release(void* p) {
    if (!p) return;
    void* block = static_cast<char*>(p) - 16;
    liveBytes -= int64_t(*static_cast<std::size_t*>(block));
    std::free(block);
}

// Every preset of the font reachable: variation tones through extra instruments, drum sets through set 0.
sc55test::ImportRom romFor(const Sc55Sf2Reader& reader) {
    sc55test::ImportRom rom = sc55test::import_rom(sc55test::import_rom_bank());
    uint16_t next = 224;
    for (const Sc55Sf2Preset& p : reader.presets) {
        if (p.bank < 128 && p.program < 128 && next < 386) rom.presets[size_t(p.bank) * 128 + p.program] = next++;
        if (p.bank == 128 && p.program < 128) rom.rhythm[p.program] = 0;
    }
    return rom;
}

void importFont(benchmark::State& state, const char* path) {
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("SoundFont not installed (scripts/deps.sh installs it)");
        return;
    }
    Sc55Sf2Reader probe{};
    sc55test::FileSource probeFile(path);
    if (sc55_sf2_open(probe, probeFile.source())) {
        state.SkipWithError("SoundFont did not open");
        return;
    }
    const sc55test::ImportRom rom = romFor(probe);
    Sc55SoundFontImport result{};
    int64_t peak = 0;
    for (auto _ : state) {
        result = {};  // the previous run's blob and banks must not count against this one
        const int64_t before = liveBytes.load();
        peakBytes = before;
        sc55test::FileSource file(path);
        Sc55Sf2Reader reader{};
        const char* message = sc55_sf2_open(reader, file.source());
        if (!message) {
            sc55_sf2_import(result, rom.blob, rom.presets, rom.rhythm, rom.wave_spans(), reader, &message, 32);
        }
        if (message) {
            state.SkipWithError(message);
            return;
        }
        sc55_sf2_reader_free(reader);
        peak = peakBytes.load() - before;
        benchmark::DoNotOptimize(result.sound_data.data());
    }
    uint64_t checksum = 0;
    for (const auto& bank : result.wave_banks) {
        for (uint32_t word : bank) checksum = checksum * 1000003u + word;
    }
    state.counters["converted"] = double(result.instruments_converted);
    state.counters["skipped"] = double(result.instruments_skipped);
    state.counters["failed"] = double(result.instruments_failed);
    state.counters["waveforms"] = double(result.waveforms_placed);
    state.counters["banks"] = double(result.wave_banks.size());
    state.counters["peak_MiB"] = double(peak) / (1 << 20);
    state.counters["checksum"] = double(checksum % 1000000007u);
}

void BM_ImportFluidGs(benchmark::State& state) {
    importFont(state, "/usr/share/sounds/sf2/FluidR3_GS.sf2");
}
BENCHMARK(BM_ImportFluidGs)->Unit(benchmark::kMillisecond);

void BM_ImportTimGm6mb(benchmark::State& state) {
    importFont(state, "/usr/share/sounds/sf2/TimGM6mb.sf2");
}
BENCHMARK(BM_ImportTimGm6mb)->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(std::size_t size) {
    return counted(size);
}
void* operator new[](std::size_t size) {
    return counted(size);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}

BENCHMARK_MAIN();
