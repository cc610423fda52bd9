/*
 * Turns delta-coded wave bytes into interpolated, level-scaled samples, a block at a time. A full
 * block tries the steady path first; otherwise the general path works out the level ramp, decodes
 * source samples into the generator's scratch arrays, mixes from them and stores position, phase,
 * accumulator and level for the next block. Voices share the scratch arrays, so one must be
 * decoded and mixed before the next begins. Rendering relies on the loop fields and preloaded
 * deltas that cm32p_voice_derive computes from the registers, so it has to run between a register
 * change and the next render.
 */
#include "synth/cm64/cm32p/voices/cm32p_pcm_voice.hpp"

#include <algorithm>
#include <bit>

#include "synth/cm64/cm32p/voices/cm32p_channel_interleave.hpp"
#include "synth/cm64/cm32p/voices/cm32p_decode_vectors.hpp"
#include "synth/cm64/cm32p/voices/cm32p_mix_vectors.hpp"
#include "synth/cm64/cm32p/voices/cm32p_voice_vectors.hpp"
#include "synth/common/three_tap_weights.hpp"

namespace {

// Codes 0 to 31 stand for themselves; from there the spacing doubles every 16 codes, so 32 gives
// 16 << 1 = 32, 48 gives 16 << 2 = 64 and 127 gives 31 << 6 = 1984.
constexpr int32_t positive_delta(uint32_t b) {
    return b < 32 ? int32_t(b) : int32_t(16 + (b & 15)) << ((b >> 4) - 1);
}

// The spacing of codes around b, used for the negative half of the table: 255 becomes -(0 + 1) =
// -1 and 128 becomes -(1984 + 64) = -2048.
constexpr int32_t group_step(uint32_t b) {
    return b < 32 ? 1 : 1 << ((b >> 4) - 1);
}

// Codes 128 and up mirror codes 127 and down, one group step further from zero.
constexpr std::array<int16_t, 256> kDeltas = [] {
    std::array<int16_t, 256> table{};
    for (uint32_t b = 0; b < 256; ++b) {
        table[b] = int16_t(b < 128 ? positive_delta(b) : -(positive_delta(255 - b) + group_step(255 - b)));
    }
    return table;
}();

constexpr const std::array<std::array<int32_t, 3>, 128>& kWeights = synth::kThreeTapWeights;

// The waveform is a 12-bit two's complement running sum.
inline int16_t wrap12(int32_t x) {
    // Bit 11 moves up to the sign bit and is extended on the way back, so 2048 becomes -2048 and
    // -2049 becomes 2047. The left shift is done unsigned to keep it clear of signed overflow.
    return int16_t(int32_t(uint32_t(x) << 20) >> 20);
}

// The address wraps inside its bank before the offset is added. A read beyond the wave space
// yields 0xFF, which kDeltas decodes as -1.
uint8_t wave_byte(const Cm32pPcmGenerator& g, uint32_t bank_offset, uint32_t address) {
    const size_t at = size_t(bank_offset) + (address & kCm32pAddressMask);
    return at < g.wave_space.size() ? g.wave_space[at] : uint8_t(0xFF);
}

// Where a voice lies in its preloaded loop sequence, or -1 outside it.
int32_t preload_index(const Cm32pPcmGenerator& g, int v, uint32_t address, uint8_t phase) {
    const uint32_t d = g.direction[v];
    const uint32_t length = g.loop_length[v];
    if (phase == 0) {
        // j counts samples from the loop's start in playing direction, modulo 18 bits. An address
        // before the start therefore becomes a very large count and fails the length test.
        const uint32_t j =
            (d == kCm32pForward ? address - g.loop_start[v] : g.loop_start[v] - address) & kCm32pAddressMask;
        return j <= length ? int32_t(j) : -1;
    }
    if (!g.alternating[v]) return -1;
    // The way back begins by replaying the loop's end, so its indices follow those of the way out:
    // with loop_length 3 the way out takes 0 to 3, the end's second playing is 4 and the start is
    // 7.
    const uint32_t back = (d == kCm32pForward ? g.loop_end[v] - address : address - g.loop_end[v]) & kCm32pAddressMask;
    return back <= length ? int32_t(length + 1 + back) : -1;
}

// The inverse of preload_index for j below preload_count: with loop_length 3, j = 5 lies one step
// back from the loop's end, in phase 1.
Cm32pDecodeEnd preload_position(const Cm32pPcmGenerator& g, int v, uint32_t j) {
    const uint32_t d = g.direction[v];
    const uint32_t length = g.loop_length[v];
    if (j <= length) return {(g.loop_start[v] + d * j) & kCm32pAddressMask, 0};
    return {(g.loop_end[v] - (j - length - 1) * d) & kCm32pAddressMask, 1};
}

// Walks the preloaded deltas as a ring from index j, with no wave reads or boundary tests.
// preload_count must not be zero, since it is the modulus.
Cm32pDecodeEnd decode_preloaded(Cm32pPcmGenerator& g, int v, uint32_t j, int count, int w, int16_t acc) {
    const uint32_t n = g.preload_count[v];
    const int16_t* deltas = g.loop_deltas[v].data();
    // The running sum is wrapped to 12 bits only where it is stored, off the chain of additions.
    int32_t sum = acc;
    uint32_t at = j;
    for (int i = 0; i < count; ++i) {
        g.scratch_value[size_t(i)] = wrap12(sum);
        g.scratch_delta[size_t(i)] = deltas[at];
        sum += deltas[at];
        if (++at == n) at = 0;
    }
    // The place of sample w follows from its index alone: with 8 preloaded deltas, j = 6 and w = 5
    // give index 3.
    return preload_position(g, v, (j + uint32_t(w)) % n);
}

// The most source samples a block decodes: every later sample's three deltas at the highest pitch.
constexpr uint32_t kMostDecoded = ((kCm32pFractionMask + uint32_t(kCm32pBlock - 1) * 0xFFFF) >> kCm32pFractionBits) + 3;
static_assert(kMostDecoded + 15 <= uint32_t(kCm32pScratch), "the vector decoding's overrun lies in the scratch arrays");

// One run of `k` bytes from `address` stepping by `step`, appended at scratch index `i`.
int16_t decode_run(Cm32pPcmGenerator& g, uint32_t bank, uint32_t address, uint32_t step, int i, int k, int16_t acc) {
    int32_t* values = g.scratch_value.data() + i;
    int32_t* deltas = g.scratch_delta.data() + i;
    int32_t sum = acc;
    // With the whole bank inside the wave space, a masked address can index it directly. Otherwise
    // the second loop goes through wave_byte, which checks the range for each byte.
    if (size_t(bank) + kCm32pBankBytes <= g.wave_space.size()) {
        const uint8_t* bytes = g.wave_space.data() + bank;
        const int whole = cm32p_decode_run_vectors(bytes, address, step != kCm32pForward, k, values, deltas, sum);
        // A backward step is 0x3FFFF, so adding it and masking subtracts one. The product may wrap
        // at 32 bits, because the mask keeps only the low 18.
        address = (address + step * uint32_t(whole)) & kCm32pAddressMask;
        for (int n = whole; n < k; ++n) {
            const int16_t delta = kDeltas[bytes[address]];
            values[n] = wrap12(sum);
            deltas[n] = delta;
            sum += delta;
            address = (address + step) & kCm32pAddressMask;
        }
        return wrap12(sum);
    }
    for (int n = 0; n < k; ++n) {
        const int16_t delta = kDeltas[wave_byte(g, bank, address)];
        values[n] = wrap12(sum);
        deltas[n] = delta;
        sum += delta;
        address = (address + step) & kCm32pAddressMask;
    }
    return wrap12(sum);
}

// Most blocks lie inside one run short of the loop boundary: decoded whole by vectors, the sample w lies `w` steps
// on. Its phase is kCm32pNoDecodeEnd when the block does not fit and nothing is decided.
Cm32pDecodeEnd decode_within_run(Cm32pPcmGenerator& g, uint32_t bank, uint32_t address, uint32_t step,
                                 uint32_t boundary, int count, int w, int16_t acc) {
    // The boundary sample belongs to the run, hence the + 1: forward from 100 to boundary 103 is 4
    // samples.
    const uint32_t run = ((step == kCm32pForward ? boundary - address : address - boundary) & kCm32pAddressMask) + 1;
    if (run < uint32_t(count) || size_t(bank) + kCm32pBankBytes > g.wave_space.size()) return {0, kCm32pNoDecodeEnd};
    int32_t sum = acc;
    const int done = cm32p_decode_run_vectors(g.wave_space.data() + bank, address, step != kCm32pForward, count,
                                              g.scratch_value.data(), g.scratch_delta.data(), sum);
    // A partial decode is abandoned here; the caller's run loop then fills the scratch arrays
    // again from index 0.
    if (done < count) return {0, kCm32pNoDecodeEnd};
    // Phase 0 only signals success, and the caller substitutes the voice's own phase. The address
    // holds only for w below count, which the length test above has covered.
    return {(address + step * uint32_t(w)) & kCm32pAddressMask, 0};
}

// Reports a voice once per countdown: with 40 samples left, one block of 32 leaves 8, and the next
// sets the bit and parks the count at kCm32pNever. A parked count is far above a block's length,
// so it neither ends nor shrinks.
void count_down(Cm32pPcmGenerator& g, int v, int count, uint32_t& ended) {
    if (count >= g.step_count[v]) {
        ended |= 1u << v;
        g.step_count[v] = kCm32pNever;
    } else if (g.step_count[v] != kCm32pNever) {
        g.step_count[v] -= count;
    }
}

// Most voices spend most blocks audible at a level that does not move (held, or on its target) inside one run:
// such a block goes whole to the vector renderer with none of the ramp's arithmetic. False, with nothing changed,
// for any other.
bool render_steady_block(Cm32pPcmGenerator& g, int v, uint32_t* out, size_t stride, uint32_t& ended) {
    const int32_t level = g.level[v];
    const bool holds = g.rate_byte[v] == kCm32pRateHold || g.rate_byte[v] == kCm32pRateHoldHigh;
    // A level equal to its target is steady whatever its rate. The signed comparison with the
    // silent level also sends negative levels to the general path.
    if ((!holds && g.level_rate[v] != 0 && g.target_level[v] != level) || level <= kCm32pSilentLevel ||
        level >= (int32_t(1) << 28)) {
        return false;
    }
    const Cm32pDecodeEnd end = cm32p_render_steady_voice_vectors(g, v, out, stride);
    if (end.phase == kCm32pNoDecodeEnd) return false;
    // The offset is measured from the block's first source sample, so its whole part indexes the
    // value waiting at the next block's start. That value must be saved before another voice
    // overwrites the scratch arrays.
    const uint32_t advanced = (g.position[v] & kCm32pFractionMask) + uint32_t(kCm32pBlock) * g.pitch[v];
    g.accumulator[v] = int16_t(g.scratch_value[advanced >> kCm32pFractionBits]);
    g.audible |= 1u << v;
    g.position[v] = (advanced & kCm32pFractionMask) | end.address << kCm32pFractionBits;
    g.phase[v] = end.phase;
    g.moving[v] = 0;
    count_down(g, v, kCm32pBlock, ended);
    return true;
}

// Limits a level change to the range from down to up. Callers make the bound opposite to the
// ramp's direction zero, so a ramp stops on its target instead of passing it.
int64_t clamp_step(int64_t up, int64_t down, int64_t change) {
    return std::min(up, std::max(down, change));
}

template <typename LevelAt>
void mix(const Cm32pMixRun& run, LevelAt level_at) {
    // The run's fields in locals: the output words could otherwise alias them, and every store would reload them.
    const int32_t* __restrict delta = run.delta;
    const int32_t* __restrict value = run.value;
    uint32_t* __restrict output = run.output;
    const uint32_t pitch = run.pitch;
    const int count = run.count;
    uint32_t x = run.fraction;
    for (int i = 0; i < count; ++i, x += pitch) {
        const uint32_t k = x >> kCm32pFractionBits;
        // The whole part of x picks the source sample and the top 7 fraction bits pick the
        // weights: x = 0x6000 gives k = 1 and row 64.
        const std::array<int32_t, 3>& t = kWeights[(x >> 7) & 127];
        // Each tap is shifted on its own and so rounds down separately; summing before the shift
        // could give a different low bit.
        const int32_t s =
            value[k] + ((delta[k] * t[0]) >> 12) + ((delta[k + 1] * t[1]) >> 12) + ((delta[k + 2] * t[2]) >> 12);
        // The product is formed in 64 bits. A level of 1 << 20 becomes 1024 and leaves the
        // waveform value unchanged.
        output[size_t(i) * kCm32pVoices] = uint32_t(int32_t((int64_t(s) * (level_at(i) >> 10)) >> 10));
    }
}

// The run's samples from `done` on, one at a time, sample i at level_at(i).
template <typename LevelAt>
void mix_rest(const Cm32pMixRun& run, int done, LevelAt level_at) {
    if (done >= run.count) return;
    Cm32pMixRun rest = run;
    // The fraction may now include whole source samples. mix turns those into its index, so the
    // delta and value pointers must stay at their base.
    rest.fraction += uint32_t(done) * run.pitch;
    rest.count -= done;
    rest.output += size_t(done) * kCm32pVoices;
    mix(rest, [&](int i) { return level_at(done + i); });
}

// Any block: the level ramping or clamped to its target, silent, or the samples crossing a loop boundary.
bool render_any_block(Cm32pPcmGenerator& g, int v, int count, std::span<uint32_t> output, uint32_t& ended) {
    const int64_t c = g.level[v];
    const int64_t b = g.target_level[v];
    const bool holds = g.rate_byte[v] == kCm32pRateHold || g.rate_byte[v] == kCm32pRateHoldHigh;
    const int64_t r = holds ? 0 : g.level_rate[v];
    const int64_t l = b - c;
    const int64_t up = std::max<int64_t>(l, 0);
    const int64_t down = std::min<int64_t>(l, 0);
    const int64_t o = l >= 1 ? r : l < 0 ? -r : 0;
    // The levels after the last and first samples. From 1000 toward 1100 at rate 40, a block's
    // total of 1280 is cut to 100, so t is 1100 and first is 1040.
    const int64_t t = c + clamp_step(up, down, int64_t(count) * o);
    const int64_t first = c + clamp_step(up, down, o);
    // A ramp moves one way only, so its first and last levels bound those between. Compared
    // unsigned, a negative level does not count as silent.
    const bool silent = uint32_t(first) <= uint32_t(kCm32pSilentLevel) && uint32_t(t) <= uint32_t(kCm32pSilentLevel);

    const uint32_t u = g.position[v] & kCm32pFractionMask;
    const uint32_t address = g.position[v] >> kCm32pFractionBits;
    const uint32_t pitch = g.pitch[v];
    const uint32_t advanced = u + uint32_t(count) * pitch;
    const int w = int(advanced >> kCm32pFractionBits);
    // Interpolation reads three deltas from the last output sample's index on, hence + 3. Sample
    // w, where the next block starts, is needed too and can lie further: fraction 0, pitch 0xC000
    // and count 32 give w = 96 and a last index of 93, so n rises from 96 to 97. A silent block
    // needs nothing past w.
    int n = int((u + pitch * uint32_t(count - 1)) >> kCm32pFractionBits) + 3;
    if (silent || w + 1 >= n) n = w + 1;

    const Cm32pDecodeEnd end = cm32p_decode_voice_samples(g, v, address, g.phase[v], n, w, g.accumulator[v]);
    g.accumulator[v] = int16_t(g.scratch_value[size_t(w)]);
    // A voice that is not audible writes nothing but still advances below, so it comes back at the
    // right place in its waveform.
    const bool audible = !silent && output.size() >= size_t(count - 1) * kCm32pVoices + size_t(v) + 1;
    if (audible) {
        const Cm32pMixRun run{g.scratch_delta.data(), g.scratch_value.data(), u, pitch, count, output.data() + v};
        // The mixer follows the ramp's shape: no step keeps the level at c, reaching the target
        // within the block needs the clamp, and anything else is a plain ramp.
        if (o == 0) {
            cm32p_mix_voice_flat(run, c);
        } else if (t == b) {
            cm32p_mix_voice_ramp_clamped(run, c, o, up, down);
        } else {
            cm32p_mix_voice_ramp(run, c, o);
        }
        g.audible |= 1u << v;
    }
    g.position[v] = (advanced & kCm32pFractionMask) | end.address << kCm32pFractionBits;
    g.phase[v] = end.phase;
    g.level[v] = int32_t(t);
    g.moving[v] = r != 0 && t != b ? 1 : 0;
    count_down(g, v, count, ended);
    return audible;
}

}  // namespace

int32_t cm32p_delta_of(uint8_t code) {
    return kDeltas[code];
}

const std::array<std::array<int32_t, 3>, 128>& cm32p_interpolation_weights() {
    return kWeights;
}

void cm32p_voice_derive(Cm32pPcmGenerator& g, int v) {
    const uint8_t bank = g.wave_bank[v];
    const uint32_t d = bank & kCm32pWaveBackwardBit ? kCm32pBackward : kCm32pForward;
    const uint32_t end = uint32_t(g.loop_end_reg[v]) * 4 & kCm32pAddressMask;
    const uint32_t start = uint32_t(g.loop_start_reg[v]) * 4 & kCm32pAddressMask;
    g.bank_offset[v] = uint32_t(bank & kCm32pWaveBankBits) * kCm32pBankBytes;
    g.direction[v] = d;
    g.loop_end[v] = end;
    // A straight loop resumes one sample past the start register's address.
    g.loop_start[v] = start == end ? end : (start + d) & kCm32pAddressMask;
    g.alternating[v] = bank & kCm32pWaveAlternatingBit ? 1 : 0;
    // Multiplying by the direction measures the distance in playing order, modulo 18 bits:
    // backward from a loop_start of 103 to an end of 100 gives 3.
    const uint32_t length = (d * (end - g.loop_start[v])) & kCm32pAddressMask;
    g.loop_length[v] = length;
    // An alternating loop plays both boundaries twice per round, so 40 samples count as 80 and
    // exceed the limit of 64. A count of 0 makes the decoder read the wave bytes instead.
    const uint32_t n = (length + 1) << g.alternating[v];
    g.preload_count[v] = n <= kCm32pMaxPreload ? n : 0;
    // preload_position reads the direction, ends and length, so they must be set before this loop.
    for (uint32_t j = 0; j < g.preload_count[v]; ++j) {
        const uint32_t address = preload_position(g, v, j).address;
        g.loop_deltas[v][j] = int16_t(kDeltas[wave_byte(g, g.bank_offset[v], address)]);
    }
}

void cm32p_generator_reset(Cm32pPcmGenerator& g) {
    g.level.fill(0);
    g.target_level.fill(0);
    g.level_rate.fill(0);
    g.position.fill(0);
    g.pitch.fill(0);
    g.loop_end_reg.fill(0);
    g.loop_start_reg.fill(0);
    g.accumulator.fill(0);
    g.wave_bank.fill(0);
    g.phase.fill(0);
    g.moving.fill(0);
    g.target_byte.fill(0);
    g.rate_byte.fill(0);
    g.keyed.fill(0);
    g.key_on = 0;
    g.audible = 0;
    // A count of 0 would make count_down report the voice as ended in its first block.
    g.step_count.fill(kCm32pNever);
    // Derived fields cannot simply be zeroed: a zero wave-bank byte means direction 1, and the
    // resulting one-sample loop has a preload_count of 1.
    for (int v = 0; v < kCm32pVoices; ++v) cm32p_voice_derive(g, v);
}

// Tries the preloaded loop, then a single vector run, then a walk from run to run. w must be below
// count, since the walk records its position only on passing it.
Cm32pDecodeEnd cm32p_decode_voice_samples(Cm32pPcmGenerator& g, int v, uint32_t address, uint8_t phase, int count,
                                          int w, int16_t acc) {
    address &= kCm32pAddressMask;
    phase &= 1;
    if (g.preload_count[v] != 0) {
        const int32_t j = preload_index(g, v, address, phase);
        if (j >= 0) return decode_preloaded(g, v, uint32_t(j), count, w, acc);
    }
    const uint32_t bank = g.bank_offset[v];
    const uint32_t d = g.direction[v] == kCm32pForward ? kCm32pForward : kCm32pBackward;
    const uint32_t end = g.loop_end[v];
    const uint32_t start = g.loop_start[v];
    const uint8_t alt = g.alternating[v] & 1;
    if (alt || !phase) {
        const Cm32pDecodeEnd whole = decode_within_run(g, bank, address, phase ? (0u - d) & kCm32pAddressMask : d,
                                                       phase ? start : end, count, w, acc);
        if (whole.phase != kCm32pNoDecodeEnd) return {whole.address, phase};
    }
    Cm32pDecodeEnd result{address, phase};
    int i = 0;
    while (i < count) {
        if (!alt && phase) {
            // A straight loop caught running backward takes one step against the direction, then turns.
            if (i == w) result = {address, 1};
            acc = decode_run(g, bank, address, d, i, 1, acc);
            if (++i == count) break;
            // On the loop's start the address stays put, so that sample is decoded a second time.
            if (address != start) address = (address - d) & kCm32pAddressMask;
            phase = 0;
            continue;
        }
        const uint32_t step = phase ? (0u - d) & kCm32pAddressMask : d;
        const uint32_t boundary = phase ? start : end;
        const uint32_t run =
            ((step == kCm32pForward ? boundary - address : address - boundary) & kCm32pAddressMask) + 1;
        const int k = int(std::min<uint32_t>(run, uint32_t(count - i)));
        // Sample w falls inside this run, so its place is noted before the address moves on.
        if (w >= i && w < i + k) result = {(address + step * uint32_t(w - i)) & kCm32pAddressMask, phase};
        acc = decode_run(g, bank, address, step, i, k, acc);
        i += k;
        if (i == count) break;
        // An alternating loop turns on its boundary, playing that sample again; a straight one jumps back.
        address = alt ? boundary : start;
        phase = uint8_t((phase ^ 1) & alt);
    }
    return result;
}

void cm32p_mix_voice_flat(const Cm32pMixRun& run, int64_t level) {
    // The vector mixer returns how many samples it finished, and mix_rest does those left over,
    // here and in both ramps.
    mix_rest(run, cm32p_mix_flat_vectors(run, level), [level](int) { return level; });
}

void cm32p_mix_voice_ramp(const Cm32pMixRun& run, int64_t level, int64_t step) {
    // The level steps before its sample is scaled, hence i + 1; the block's last sample then has
    // the level that render_any_block stores.
    mix_rest(run, cm32p_mix_ramp_vectors(run, level, step), [level, step](int i) { return level + step * (i + 1); });
}

void cm32p_mix_voice_ramp_clamped(const Cm32pMixRun& run, int64_t level, int64_t step, int64_t up, int64_t down) {
    mix_rest(run, cm32p_mix_ramp_clamped_vectors(run, level, step, up, down),
             [=](int i) { return level + clamp_step(up, down, step * (i + 1)); });
}

bool cm32p_render_voice(Cm32pPcmGenerator& g, int v, int count, std::span<uint32_t> output, uint32_t& ended) {
    // A count of 0 or less still renders one sample.
    count = std::clamp(count, 1, kCm32pBlock);
    const bool whole = output.size() >= size_t(kCm32pBlock - 1) * kCm32pVoices + size_t(v) + 1;
    if (count == kCm32pBlock && whole && render_steady_block(g, v, output.data() + v, kCm32pVoices, ended)) {
        return true;
    }
    return render_any_block(g, v, count, output, ended);
}

uint32_t cm32p_render_voices(Cm32pPcmGenerator& g, std::span<uint32_t> output) {
    uint32_t ended = 0;
    g.audible = 0;
    // With too little room for all channels, cm32p_render_voice checks the space voice by voice;
    // those that do not fit still advance.
    if (output.size() < size_t(kCm32pBlock) * kCm32pVoices) {
        for (uint32_t keyed = g.key_on; keyed != 0; keyed &= keyed - 1) {
            cm32p_render_voice(g, std::countr_zero(keyed), kCm32pBlock, output, ended);
        }
        return ended;
    }
    // Steady voices render into rows laid into the input together; the others straight into their channels.
    uint32_t rows = 0;
    for (uint32_t keyed = g.key_on; keyed != 0; keyed &= keyed - 1) {
        const int v = std::countr_zero(keyed);
        if (render_steady_block(g, v, g.voice_rows[size_t(v)].data(), 1, ended)) {
            rows |= 1u << v;
        } else {
            render_any_block(g, v, kCm32pBlock, output, ended);
        }
    }
    // Only the rows filled in this block are named, because voice_rows still holds older blocks
    // for the other voices.
    cm32p_interleave_voices(g.voice_rows, rows, output);
    return ended;
}
