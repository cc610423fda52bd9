#include "synth/cm64/la/la_block_render.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "synth/cm64/la/la_mixer.hpp"
#include "synth/cm64/la/la_partial_events.hpp"
#include "synth/cm64/la/la_partial_render.hpp"
#include "synth/cm64/la/la_registers.hpp"
#include "synth/common/cpu_features.hpp"

namespace {

constexpr uint8_t kFirstNonPartialCommand = kLaCommandGroupWrite;

LaSynthCommand commandOf(const LaSynthItem& item) {
    LaSynthCommand c{};
    std::memcpy(c.payload, item.payload, sizeof c.payload);
    c.alternative = item.alternative;
    c.spare = item.spare;
    return c;
}

// Applies the items due by now, keeps the rest in order, and rebuilds the mask of partials whose deferred
// commands still wait.
void applyDueItems(LaSynth& synth) {
    synth.deferred_mask = 0;
    uint64_t kept = 0;
    for (uint64_t i = 0; i < synth.item_count; ++i) {
        const LaSynthItem& item = synth.items[i];
        if (item.due <= synth.sample_clock) {
            la_synth_apply_command(synth, commandOf(item));
            continue;
        }
        if (item.deferred && item.alternative < kFirstNonPartialCommand) {
            synth.deferred_mask |= uint64_t(1) << (item.payload[0] & 63);
        }
        synth.items[kept++] = item;
    }
    synth.item_count = kept;
}

int16_t saturate16(int32_t x) {
    return int16_t(std::clamp(x, -32768, 32767));
}

int32_t low14(int32_t x) {
    return int32_t(uint32_t(x) << 18) >> 18;
}

// Ring modulation of x by q: the partner's 14-bit sample split into a signed high part and a low part.
void ringModulate(const int32_t* x, const int32_t* q, int n, int32_t* v) {
    for (int k = 0; k < n; ++k) {
        const int32_t qk = low14(q[k]);
        const int32_t high = int32_t(uint32_t(x[k]) << 18) >> 25;
        v[k] = ((high * qk) >> 6) + (((x[k] & 0x7F) * qk) >> 13);
    }
}

// (w * low14(x) + 64) >> 7 of four samples; low14(x) and w both fit 16 bits, so one multiply-add forms the
// product exactly.
__m128i panShare(__m128i x, __m128i w) {
    const __m128i low = _mm_srai_epi32(_mm_slli_epi32(x, 18), 18);
    return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(low, w), _mm_set1_epi32(64)), 7);
}

__m128i load4(const int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

void store4(int32_t* p, __m128i x) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
}

#define LA_PAN_AVX2 __attribute__((target("avx2")))

// The same of eight samples.
LA_PAN_AVX2 __m256i panShare8(__m256i x, __m256i w) {
    const __m256i low = _mm256_srai_epi32(_mm256_slli_epi32(x, 18), 18);
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(low, w), _mm256_set1_epi32(64)), 7);
}

LA_PAN_AVX2 __m256i load8(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

LA_PAN_AVX2 void store8(int32_t* p, __m256i x) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
}

// The whole groups of eight samples of a pan from k; returns where the rest starts.
LA_PAN_AVX2 int panEights(int32_t* __restrict first, int32_t* __restrict second, int32_t w,
                          const int32_t* __restrict v, int n) {
    const __m256i wv = _mm256_set1_epi32(w);
    int k = 0;
    if (second == nullptr) {
        for (; k + 8 <= n; k += 8) store8(first + k, _mm256_add_epi32(load8(first + k), panShare8(load8(v + k), wv)));
        return k;
    }
    for (; k + 8 <= n; k += 8) {
        const __m256i x = load8(v + k);
        const __m256i share = panShare8(x, wv);
        store8(first + k, _mm256_add_epi32(load8(first + k), share));
        store8(second + k, _mm256_add_epi32(load8(second + k), _mm256_sub_epi32(x, share)));
    }
    return k;
}

// The groups of four samples, from k; returns where the rest starts.
int panFours(int32_t* __restrict first, int32_t* __restrict second, int32_t w, const int32_t* __restrict v,
             int k, int n) {
    const __m128i wv = _mm_set1_epi32(w);
    if (second == nullptr) {
        for (; k + 4 <= n; k += 4) store4(first + k, _mm_add_epi32(load4(first + k), panShare(load4(v + k), wv)));
        return k;
    }
    for (; k + 4 <= n; k += 4) {
        const __m128i x = load4(v + k);
        const __m128i share = panShare(x, wv);
        store4(first + k, _mm_add_epi32(load4(first + k), share));
        store4(second + k, _mm_add_epi32(load4(second + k), _mm_sub_epi32(x, share)));
    }
    return k;
}

// v is one of the bank's work rows, never an accumulator. Pan 7 sends everything to the first channel.
void panInto(LaPartialBank& bank, uint8_t wave, const int32_t* __restrict v, int n) {
    const int u = (wave >> 3) & 3;
    const int pan = wave & 7;
    int32_t* __restrict first = bank.acc[u];
    int32_t* __restrict second = pan == 7 ? nullptr : bank.acc[u + 4];
    const int32_t w = pan == 7 ? 127 : (73 * pan) >> 2;
    int k = synth::hasAvx2() ? panEights(first, second, w, v, n) : 0;
    k = panFours(first, second, w, v, k, n);
    for (; k < n; ++k) {
        const int32_t share = (w * low14(v[k]) + 64) >> 7;
        first[k] += share;
        if (second != nullptr) second[k] += v[k] - share;
    }
}

// Four samples of the eight accumulators from sample j, saturated, as four frames of eight channels.
void writeFourFrames(const LaPartialBank& bank, int j, int16_t (*out)[kLaBankChannels]) {
    __m128i half[2][4];
    for (int h = 0; h < 2; ++h) {
        __m128 r[4];
        for (int c = 0; c < 4; ++c)
            r[c] = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bank.acc[4 * h + c] + j)));
        _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
        for (int k = 0; k < 4; ++k) half[h][k] = _mm_castps_si128(r[k]);
    }
    for (int k = 0; k < 4; ++k) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[k]), _mm_packs_epi32(half[0][k], half[1][k]));
    }
}

// Frame 0 is the carry of the last block; frame k is sample k - 1 of this one, whose last sample is the next
// block's carry.
void writeBlock(LaPartialBank& bank, int n, int16_t (*out)[kLaBankChannels]) {
    for (int c = 0; c < kLaBankChannels; ++c) out[0][c] = saturate16(bank.carry[c]);
    int k = 1;
    for (; k + 4 <= n; k += 4) writeFourFrames(bank, k - 1, out + k);
    for (; k < n; ++k) {
        for (int c = 0; c < kLaBankChannels; ++c) out[k][c] = saturate16(bank.acc[c][k - 1]);
    }
    for (int c = 0; c < kLaBankChannels; ++c) bank.carry[c] = bank.acc[c][n - 1];
}

void writeQuietBlock(LaPartialBank& bank, int n, int16_t (*out)[kLaBankChannels]) {
    for (int c = 0; c < kLaBankChannels; ++c) {
        out[0][c] = saturate16(bank.carry[c]);
        bank.carry[c] = 0;
    }
    for (int k = 1; k < n; ++k) std::fill_n(out[k], kLaBankChannels, int16_t(0));
    bank.ring_carry = 0;
    bank.clock += uint64_t(n);
}

// The partner signal of a ring partner p: the previous rendered partial's output when that is p - 1; partial 0
// takes partial 31's output delayed by one sample.
const int32_t* ringSource(LaPartialBank& bank, int p, int previous, uint32_t sounding, int n, int32_t* y,
                          int32_t* scratch) {
    if (p != 0) {
        if (previous != p - 1) std::fill_n(y, n, 0);
        return y;
    }
    bank.delayed[0] = bank.ring_carry;
    if (sounding >> 31 & 1) {
        la_render_partial(bank, 31, n, scratch);
        std::copy_n(scratch, n - 1, bank.delayed + 1);
    } else {
        std::fill_n(bank.delayed + 1, n - 1, 0);
    }
    return bank.delayed;
}

uint32_t renderedPartials(LaPartialBank& bank, int n) {
    const uint32_t candidates = (bank.test_level != 0 ? ~uint32_t(0) : bank.mode_mask) & ~bank.silent_mask;
    uint32_t rendered = 0;
    for (uint32_t m = candidates; m != 0; m &= m - 1) {
        const int p = std::countr_zero(m);
        if (la_partial_prepare(bank, p, n)) rendered |= uint32_t(1) << p;
    }
    return rendered;
}

}  // namespace

void la_bank_render(LaPartialBank& bank, int n, int16_t (*out)[kLaBankChannels]) {
    n = std::clamp(n, 1, kLaBlockSamples);
    la_bank_scan_events(bank, (bank.clock + uint64_t(n)) * 32);
    la_bank_track_groups(bank, n);
    const uint32_t rendered = renderedPartials(bank, n);
    uint32_t partners = 0;
    uint32_t leaders = 0;
    for (uint32_t m = rendered; m != 0; m &= m - 1) {
        const int p = std::countr_zero(m);
        const uint8_t wave = bank.wave[p];
        if (wave < 0xC0 && (wave & 0x20)) partners |= uint32_t(1) << p;
        if (bank.pair_enable && (p & 1) == 0 && (wave & 0x20)) leaders |= uint32_t(1) << p;
    }
    partners &= ~leaders;
    // A leader is rendered only to feed the partner after it.
    const uint32_t sounding = rendered & (~leaders | std::rotr(partners, 1));
    bank.sounding_mask = sounding;
    if (sounding == 0) {
        writeQuietBlock(bank, n, out);
        return;
    }
    for (auto& channel : bank.acc) std::fill_n(channel, n, 0);
    int32_t* x = bank.work[0];
    int32_t* y = bank.work[1];
    int32_t* v = bank.work[2];
    int previous = -1;
    for (uint32_t m = sounding; m != 0; m &= m - 1) {
        const int p = std::countr_zero(m);
        la_render_partial(bank, p, n, x);
        const int32_t* heard = x;
        if (partners >> p & 1) {
            int32_t scratch[kLaBlockSamples];
            ringModulate(x, ringSource(bank, p, previous, sounding, n, y, scratch), n, v);
            heard = v;
        }
        if (!(leaders >> p & 1)) panInto(bank, bank.wave[p], heard, n);
        if (p == 31) bank.ring_carry = x[n - 1];
        std::swap(x, y);
        previous = p;
    }
    if (!(sounding >> 31 & 1)) bank.ring_carry = 0;
    writeBlock(bank, n, out);
    bank.clock += uint64_t(n);
}

LaBlockEvents la_synth_render_block(LaSynth& synth) {
    applyDueItems(synth);
    const uint64_t unblocked = ~synth.deferred_mask;
    for (int b = 0; b < kLaBankCount; ++b) {
        synth.bank[b].event_mask = 0;
        la_bank_render(synth.bank[b], kLaBlockSamples, synth.bank_out[b]);
    }
    synth.sample_clock += kLaBlockSamples;
    la_synth_mix_block(synth);
    applyDueItems(synth);

    const uint64_t pending = (uint64_t(synth.bank[1].event_mask) << 32 | synth.bank[0].event_mask) & unblocked;
    int count = 0;
    for (uint64_t m = pending; m != 0; m &= m - 1) {
        const int d = std::countr_zero(m);
        const LaPartialBank& bank = synth.bank[d >> 5];
        const int p = d & 31;
        const uint64_t key = bank.event_key[p];
        const uint8_t code = bank.event_code[p];
        // A ramp rewritten after its event fired: the event no longer stands.
        if ((code & 0x80) && 32 * synth.ramp_issue[(code >> 5) & 1][d] > 125 * key) continue;
        int at = count;
        while (at > 0 && synth.events[at - 1].key > key) {
            synth.events[at] = synth.events[at - 1];
            --at;
        }
        synth.events[at] = {key, code, uint8_t(d)};
        ++count;
    }
    return {synth.events, count};
}
