// CM-64 LA part: the reverb run time per sample for a set of settings, the generator's register writes with
// their catch-up and event retiming, and whole blocks of the part with 32 partials sounding.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <span>

#include "synth/cm64/la/la_block_render.hpp"
#include "synth/cm64/la/la_channel_messages.hpp"
#include "synth/cm64/la/la_command_schedule.hpp"
#include "synth/cm64/la/la_registers.hpp"
#include "synth/cm64/la/la_reverb_run.hpp"
#include "synth/cm64/la/la_run_loop.hpp"
#include "synth/cm64/la/la_synth_reset.hpp"
#include "synth/cm64/la/tests/kit/la_part_kit.hpp"
#include "synth/cm64/la/tests/kit/la_reverb_rom_builder.hpp"
#include "synth/cm64/la/tests/kit/la_test_commands.hpp"

namespace {

// Feeds the same 32 noise frames to the reverb in every iteration while the reverb's own state
// carries on from block to block. The benchmark argument goes into the setting unchanged, so each
// registered case measures one setting.
void BM_LaReverbRun(benchmark::State& state) {
    auto reverb = std::make_unique<LaReverb>();
    if (!la_reverb_build(*reverb, la_kit::make_reverb_rom())) {
        state.SkipWithError("reverb ROM did not build");
        return;
    }
    reverb->setting = uint64_t(state.range(0));
    std::mt19937 rng(1);
    // Zero-initialised because the loop below fills only slots 0 and 1 of each frame; slots 2 and
    // 3 stay silent.
    int16_t frames[32][4] = {};
    for (auto& frame : frames) {
        // The remainder is 0 to 20000, so the result spans -10000 to 10000. The cast to int comes
        // before the subtraction, which would otherwise wrap in unsigned arithmetic.
        frame[0] = int16_t(int(rng() % 20001) - 10000);
        frame[1] = int16_t(int(rng() % 20001) - 10000);
    }
    float out1[32];
    float out2[32];
    for (auto _ : state) {
        la_reverb_run(*reverb, frames, out1, out2, 32);
        benchmark::DoNotOptimize(out1[7] + out2[9]);
    }
    state.SetItemsProcessed(state.iterations() * 32);
    // The rate flag divides by the measured time and the invert flag turns samples per second into
    // time per sample.
    state.counters["ns/sample"] =
        benchmark::Counter(double(state.iterations()) * 32, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LaReverbRun)->Arg(0)->Arg(29)->Arg(77)->Arg(147)->Arg(255)->Unit(benchmark::kNanosecond);

// Gives every partial a pitch and a PCM start, then times one ramp write and one pitch write per
// iteration, going round the partials. With 32 samples added per iteration, a partial's turn
// returns after 32 x 32 = 1024 samples, which is the stretch its state has fallen behind.
void BM_LaRegisterCatchUp(benchmark::State& state) {
    auto synth = std::make_unique<LaSynth>();
    la_synth_init(*synth);
    la_synth_reset(*synth);
    LaPartialBank& bank = synth->bank[0];
    std::mt19937 rng(2);
    for (int p = 0; p < kLaPartialsPerBank; ++p) {
        la_synth_apply_command(*synth, la_kit::pitch_command(p, uint16_t(0x8000 + rng() % 0x6000)));
        la_synth_apply_command(*synth, la_kit::pcm_start_command(p, p & 1, uint8_t(rng() % 7), false, 3, false));
    }
    uint32_t n = 0;
    for (auto _ : state) {
        // A block's worth of time passes between writes, as the controller issues them.
        bank.clock += 32;
        // The partial uses n before the increment and the writes below use it after. In the first
        // iteration p is 0 and n is 1, giving ramp 1, value 37, flag false and last argument 2.
        // The parity of n is thus opposite to that of p: even partials get ramp 1 written, odd
        // ones ramp 0.
        const int p = int(n++ & 31);
        la_ramp_write(bank, int(n & 1), p, uint8_t(n * 37), (n & 2) != 0, uint8_t(1 + n % 127));
        // The remainder stays below 0x6000, so the pitch tops out at 0xDFFF and fits 16 bits.
        la_pitch_write(bank, p, uint16_t(0x8000 + (n * 997) % 0x6000));
        benchmark::DoNotOptimize(bank.end_time[p]);
    }
    // Items are register writes, two per iteration.
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_LaRegisterCatchUp)->Unit(benchmark::kNanosecond);

// Starts both ramps of every partial at differing rates, then times the catch-up alone, with no
// new writes between passes.
void BM_LaCatchUpAllPartials(benchmark::State& state) {
    auto synth = std::make_unique<LaSynth>();
    la_synth_init(*synth);
    la_synth_reset(*synth);
    LaPartialBank& bank = synth->bank[0];
    for (int p = 0; p < kLaPartialsPerBank; ++p) {
        la_ramp_write(bank, 0, p, 200, false, uint8_t(10 + p));
        la_ramp_write(bank, 1, p, 10, true, uint8_t(20 + p));
    }
    for (auto _ : state) {
        // The step is 1 to 64, never zero, so each pass has time to cover. From a clock of 0 it
        // goes 1, 3, 7, 15, 31, 63, 127: once the low six bits are all ones, the step stays at 64.
        bank.clock += 1 + (bank.clock & 63);
        for (int p = 0; p < kLaPartialsPerBank; ++p) la_partial_catch_up(bank, p);
        benchmark::DoNotOptimize(bank.ramp[1][31].value);
    }
    state.SetItemsProcessed(state.iterations() * kLaPartialsPerBank);
}
BENCHMARK(BM_LaCatchUpAllPartials)->Unit(benchmark::kNanosecond);

// 32 partials of every kind on the heard pairs: pulse and cosine waves with and without resonance, a moving
// cutoff on some, PCM in one and two streams, ring pairs; each held at a steady level.
void startDenseChord(LaPart& part) {
    LaCommandQueue& q = *part.memory->queue;
    for (int p = 0; p < kLaPartialsPerBank; ++p) {
        // One partial in four is PCM, which makes 8 PCM and 24 synth partials.
        const bool pcm = p % 4 == 3;
        // Even partials go to pair 2 and odd ones to pair 3. PCM partials are all odd, so they all
        // land on pair 3.
        const uint8_t pair = uint8_t(2 + (p & 1));
        if (pcm) {
            la_queue_push(q, la_kit::command(kLaCommandStartPcm, {uint8_t(p), 1, uint8_t(p & 4 ? 1 : 0), 0, pair,
                                                                  uint8_t(p % 8), 0x0F, 0x0B}));
            la_queue_push(q, la_kit::command(kLaCommandPcmLevels, {uint8_t(p), uint8_t(p * 7), uint8_t(p * 3)}));
        } else {
            // Set for partials 1, 2, 9, 10, 17, 18, 25 and 26, none of which is a PCM partial.
            const uint8_t ring = p % 8 == 1 || p % 8 == 2 ? 1 : 0;
            la_queue_push(q, la_kit::command(kLaCommandStartSynth,
                                             {uint8_t(p), 0, uint8_t(p & 4 ? 1 : 0), ring, pair, uint8_t(p % 8),
                                              uint8_t(p % 3 == 0 ? 0 : 12 + p % 16), uint8_t(p % 8)}));
            la_queue_push(q,
                          la_kit::command(kLaCommandLevels, {uint8_t(p), uint8_t(120 + 4 * p), uint8_t(64 + 2 * p)}));
        }
        // The highest pitch, for partial 31, is 0x8000 + 0x2E80 = 0xAE80.
        la_queue_push(q, la_kit::pitch_command(p, uint16_t(0x8000 + 0x180 * p)));
        // A slow cutoff sweep on every fourth synth partial, steady levels elsewhere.
        la_queue_push(q, la_kit::ramp_command(0, p, 230, p % 4 != 1, p % 4 == 1 ? 20 : 127));
        la_queue_push(q, la_kit::ramp_command(1, p, 210, true, 127));
    }
    // One hand-over covers the whole chord, so the queue has to take five commands for each of 32
    // partials, 160 in all, before this point.
    la_hand_over_queue(*part.controller, part.controller->time, kLaFromMessage);
}

// The generator alone: renderers, ring modulation, pan, mix and reverb (its events go unserviced, so the
// partials keep sounding).
void BM_LaPartDenseBlock(benchmark::State& state) {
    const la_kit::ControlRomBuilder builder;
    auto part = la_kit::make_part(la_kit::cm32l_slots(builder, true));
    la_kit::render(*part, 4096);
    startDenseChord(*part);
    LaSynth& synth = *part->synth;
    double energy = 0;
    for (auto _ : state) {
        la_synth_render_block(synth);
        // Index of the newest sample: with ring_read 0 and ring_fill 32 it is 31. The mask wraps
        // correctly only while kLaRingSamples is a power of two.
        const uint64_t last = (synth.ring_read + synth.ring_fill - 1) & (kLaRingSamples - 1);
        energy += double(synth.ring[0][last]) * synth.ring[0][last];
        // Discards the block without moving ring_read, so unread samples don't pile up over the
        // iterations.
        synth.ring_fill = 0;
    }
    state.counters["ns/block"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // A block is 32 samples at 32 kHz, or 1 ms, so 10000 blocks per second would read as 10 times
    // real time.
    state.counters["x realtime"] =
        benchmark::Counter(double(state.iterations()) * 32.0 / 32000.0, benchmark::Counter::kIsRate);
    state.counters["sounding"] = double(std::popcount(synth.bank[0].sounding_mask));
    // Built from one sample of channel 0 per block, so it shows that the chord is audible rather
    // than its exact loudness.
    state.counters["rms"] = std::sqrt(energy / double(state.iterations()));
}
BENCHMARK(BM_LaPartDenseBlock)->Unit(benchmark::kMicrosecond);

// The whole part on the kit's dense stream, rendered in the module's 96-frame calls through controller, generator
// and reverb.
void denseStreamCall(LaPart& part, uint32_t call) {
    for (const std::vector<uint8_t>& message : la_kit::dense_stream_messages(call)) la_kit::send(part, message);
}

std::unique_ptr<LaPart> makeDenseStreamPart(la_kit::ControlRomBuilder& builder) {
    auto part = la_kit::make_playable_part(builder, true);
    LaControllerState& s = *part->memory->state;
    for (int p = 0; p < 8; ++p) {
        s.patch_temp[p].timbre_number = 3;  // four partials
        s.patch_temp[p].assign_mode = 2;
        // Must follow the direct edits of the patch above, because it is what makes the controller
        // take up the part's new timbre number.
        la_read_part_timbre(*part->controller, p);
    }
    la_kit::render(*part, 4096);
    return part;
}

// A hash of every output sample of a fixed length of the dense stream, so that a faster part shows it plays the
// same sound.
uint64_t denseStreamChecksum() {
    // Fixed, so the sum doesn't depend on how many iterations the benchmark chose: 4000 calls of
    // 96 frames are 12 seconds at 32 kHz.
    constexpr uint32_t kCalls = 4000;
    la_kit::ControlRomBuilder builder;
    auto part = makeDenseStreamPart(builder);
    float out[2][96];
    uint64_t sum = 0xCBF29CE484222325ull;
    for (uint32_t call = 0; call < kCalls; ++call) {
        denseStreamCall(*part, call);
        la_render(*part, out[0], out[1], 96);
        // The two rows are contiguous, so one span of 192 covers all of the first channel and then
        // all of the second.
        for (const float sample : std::span(&out[0][0], 2 * 96)) {
            // Hashes the bit pattern, so even a last-bit rounding difference or a changed sign of
            // zero alters the sum. The xor before the multiply also makes sample order count.
            sum = (sum ^ std::bit_cast<uint32_t>(sample)) * 0x100000001B3ull;
        }
    }
    return sum;
}

void BM_LaPartDenseStream(benchmark::State& state) {
    la_kit::ControlRomBuilder builder;
    auto part = makeDenseStreamPart(builder);
    float left[96];
    float right[96];
    uint32_t call = 0;
    double worst = 0;
    double energy = 0;
    for (auto _ : state) {
        // Sending the messages lies outside the clock readings below but inside the iteration, so
        // it counts towards the real-time figure and not towards the worst call.
        denseStreamCall(*part, call++);
        const auto begin = std::chrono::steady_clock::now();
        la_render(*part, left, right, 96);
        const double took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
        worst = std::max(worst, took);
        energy += double(left[40]) * left[40];
    }
    state.counters["x realtime"] =
        benchmark::Counter(double(state.iterations()) * 96.0 / 32000.0, benchmark::Counter::kIsRate);
    state.counters["worst call us"] = worst;
    state.counters["forced waits"] = double(part->controller->forced_waits);
    state.counters["rms"] = std::sqrt(energy / double(state.iterations()));
    char label[40];
    // Runs after the timed loop on a freshly built part, so it neither costs measured time nor
    // depends on the state the loop left.
    std::snprintf(label, sizeof label, "checksum %016llx", static_cast<unsigned long long>(denseStreamChecksum()));
    state.SetLabel(label);
}
BENCHMARK(BM_LaPartDenseStream)->Unit(benchmark::kMicrosecond);

}  // namespace
