#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>

#include "synth/gs88/voice/filter_lanes.hpp"
#include "synth/gs88/voice/mix_lanes.hpp"
#include "synth/gs88/voice/row_transposes.hpp"
#include "synth/gs88/voice/voice_generator.hpp"

namespace gs88 {

namespace {

__m128i loadFour(const int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// p[0..4) = v in the lanes of keep, the others kept.
void storeKept(int32_t* p, __m128i keep, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, loadFour(p))));
}

// Every bit up to the top one set in each lane: 2^k - 1 for the values of 2^(k - 1) .. 2^k - 1, 0 for 0.
__m128i allBitsBelowTop(__m128i v) {
    v = _mm_or_si128(v, _mm_srli_epi32(v, 1));
    v = _mm_or_si128(v, _mm_srli_epi32(v, 2));
    v = _mm_or_si128(v, _mm_srli_epi32(v, 4));
    v = _mm_or_si128(v, _mm_srli_epi32(v, 8));
    return _mm_or_si128(v, _mm_srli_epi32(v, 16));
}

}  // namespace

bool VoiceGenerator::groupIsLive(int group) {
    // A lane found with its wave end behind it, or stopped, leaves the lanes whose wave end may come.
    uint8_t& waveEnds = waveEndLanes_[group];
    for (uint32_t left = waveEnds; left != 0; left &= left - 1) {
        const int j = __builtin_ctz(left);
        const VoiceSlot& voice = voices_[group * kLanes + j];
        if (voice.active && !voice.waveEnded && voice.waveEndIsEvent) return true;
        waveEnds &= static_cast<uint8_t>(~(1u << j));
    }
    const GroupState& g = groups_[group];
    int reporting = 0;
    for (int h = 0; h < 2; ++h) {
        const __m128i notify = _mm_cmpeq_epi32(loadFour(g.notifyAtEnd.data() + 4 * h), _mm_setzero_si128());
        const __m128i done = _mm_cmpeq_epi32(loadFour(g.segmentDone.data() + 4 * h), _mm_setzero_si128());
        reporting |= _mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(notify, done))) << (4 * h);
    }
    for (uint32_t left = static_cast<uint32_t>(reporting); left != 0; left &= left - 1) {
        if (voices_[group * kLanes + __builtin_ctz(left)].active) return true;
    }
    return false;
}

void VoiceGenerator::filterPass(const int* list, int count, int n) {
    filter_lanes::GroupJob jobs[2];
    // Each group's voice rows (lanes that are not block lanes write the spare row, whose held count nothing reads).
    std::array<std::array<int32_t*, kLanes>, 2> rows;
    for (int k = 0; k < count; ++k) {
        const GroupState& g = groups_[list[k]];
        const FilterPlanes& planes = filterInput_[k];
        // Lanes that are not block lanes are computed on whatever their planes hold and dropped.
        filterOutput_[k][0] = g.output;
        // Set field by field: the state rows are copied over, and only the peaks start from zero.
        filter_lanes::GroupJob& job = jobs[k];
        job.waveSample = planes.waveSample[0].data();
        job.amplitude = planes.amplitude[0].data();
        job.cutoff = planes.cutoff[0].data();
        job.damping = planes.damping[0].data();
        job.amplitudeStep = steadyPlanes_[k].amplitude ? 0 : kLanes;
        job.coefficientStep = steadyPlanes_[k].coefficients ? 0 : kLanes;
        job.out = filterOutput_[k][0].data();
        job.bounds = &filterBounds_[list[k]];
        job.inputBound = kInterpolatedBound;
        std::fill(std::begin(job.peak), std::end(job.peak), 0);
        std::copy(g.lowPass.begin(), g.lowPass.end(), job.lowPass);
        std::copy(g.bandPass.begin(), g.bandPass.end(), job.bandPass);
        std::copy(g.filterOutput.begin(), g.filterOutput.end(), job.filterOutput);
        std::copy(g.filterMode.begin(), g.filterMode.end(), job.mode);
        // A one-sample block's mix reads row 0 only, which its lanes take one by one.
        job.rows = nullptr;
        job.rowsWritten = 0;
        if (n > 1) {
            int32_t* const first = voiceOut_[list[k] * kLanes].data();
            int32_t* const spare = voiceOut_[kVoiceCount].data();
            const Lanes& mask = laneMask_[list[k]];
            for (int j = 0; j < kLanes; ++j) rows[k][j] = mask[j] != 0 ? first + j * kVoiceRow : spare;
            job.rows = rows[k].data();
        }
    }
    filter_lanes::run(jobs, count, n);
    for (int k = 0; k < count; ++k) {
        const int group = list[k];
        GroupState& g = groups_[group];
        const Lanes* out = filterOutput_[k].data();
        if (n == 1) {
            // The mix reads a one-sample block's rows at sample 0 only: the transpose's set-up would cost more.
            for (int j = 0; j < kLanes; ++j) {
                if (laneMask_[group][j] == 0) continue;
                voiceOut_[group * kLanes + j][0] = out[0][j];
                heldSamples_[group * kLanes + j] = 0;
            }
        } else {
            const Lanes& mask = laneMask_[group];
            for (int h = 0; h < 2; ++h) {
                int32_t* const held = heldSamples_.data() + group * kLanes + 4 * h;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(held),
                                 _mm_andnot_si128(loadFour(mask.data() + 4 * h), loadFour(held)));
            }
            // The mix reads rows 0..n - 1; row n is the next block's row 0. The pass may have moved the first ones,
            // whole eights of them. The rows past n are read by no one: the transpose takes whole blocks of eight
            // samples, which the planes and rows hold.
            static_assert(kBlockLength % 8 == 0 && sizeof(filterOutput_[0]) / sizeof(Lanes) >= kBlockLength &&
                          sizeof(voiceOut_[0]) / sizeof(int32_t) >= kBlockLength);
            row_transposes::planesToRows(out, rows[k], jobs[k].rowsWritten, (n + 7) & ~7);
        }
        // The block lanes take the pass's states and last output.
        for (int h = 0; h < 2; ++h) {
            const __m128i keep = loadFour(laneMask_[group].data() + 4 * h);
            // Most halves at full polyphony hold four block lanes, which take everything without a merge.
            const bool whole = _mm_movemask_epi8(keep) == 0xFFFF;
            const auto take = [&](int32_t* to, __m128i v) {
                if (whole) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
                } else {
                    storeKept(to, keep, v);
                }
            };
            take(g.lowPass.data() + 4 * h, loadFour(jobs[k].lowPass + 4 * h));
            take(g.bandPass.data() + 4 * h, loadFour(jobs[k].bandPass + 4 * h));
            take(g.filterOutput.data() + 4 * h, loadFour(jobs[k].filterOutput + 4 * h));
            take(g.output.data() + 4 * h, loadFour(out[n].data() + 4 * h));
            // A one-sample block's mix reads no peak.
            if (n == 1) continue;
            // Row 0 holds the output of the block before; the pass's peak covers rows 1..n.
            const __m128i before = loadFour(out[0].data() + 4 * h);
            const __m128i sign = _mm_srai_epi32(before, 31);
            const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(before, sign), sign);
            const __m128i peak = loadFour(jobs[k].peak + 4 * h);
            const __m128i larger = _mm_cmpgt_epi32(magnitude, peak);
            const __m128i blockPeak =
                allBitsBelowTop(_mm_or_si128(_mm_and_si128(larger, magnitude), _mm_andnot_si128(larger, peak)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(voicePeak_.data() + group * kLanes + 4 * h),
                             _mm_or_si128(blockPeak, _mm_xor_si128(keep, _mm_set1_epi32(-1))));
        }
    }
}

namespace {

__m128i loadRow(const int32_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

// The bits of every sample's magnitude, or-ed over x[0..n) (and the samples up to the next multiple of 4).
uint32_t magnitudeBound(const int32_t* x, int n) {
    __m128i magnitudes = _mm_setzero_si128();
    for (int s = 0; s < n; s += 4) {
        const __m128i xv = loadRow(x + s);
        const __m128i sign = _mm_srai_epi32(xv, 31);
        magnitudes = _mm_or_si128(magnitudes, _mm_sub_epi32(_mm_xor_si128(xv, sign), sign));
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), magnitudes);
    return lanes[0] | lanes[1] | lanes[2] | lanes[3];
}

// level x x / 512 rounded toward zero for each of the four levels, split as the mixing kernels split it: x = 512 xh
// + xl (0 <= xl < 512), level x xh + (level x xl + 511 [x < 0]) >> 9, as two 16-bit multiply-adds (x within 24 bits).
__m128i scaledSends(int32_t x, const std::array<int32_t, 4>& levels) {
    const __m128i level = _mm_load_si128(reinterpret_cast<const __m128i*>(levels.data()));
    const __m128i xv = _mm_set1_epi32(x);
    const __m128i high = _mm_srai_epi32(xv, 9);
    const __m128i low =
        _mm_or_si128(_mm_and_si128(xv, _mm_set1_epi32(511)), _mm_slli_epi32(_mm_srli_epi32(xv, 31), 16));
    const __m128i lowLevel = _mm_or_si128(level, _mm_set1_epi32(511 << 16));
    return _mm_add_epi32(_mm_madd_epi16(high, level), _mm_srli_epi32(_mm_madd_epi16(low, lowLevel), 9));
}

}  // namespace

int64_t VoiceGenerator::largestOutput(int v, int n) const {
    // An all-zero block adds nothing. Lanes past n add to columns nothing reads. A block lane's bound comes from its
    // filter pass and may take in one sample more: a larger bound only clamps sums that stay inside the limits.
    if (voicePeak_[v] >= 0) return voicePeak_[v];
    const uint32_t magnitude = magnitudeBound(voiceOut_[v].data(), n);
    return magnitude == 0 ? 0 : (int64_t{1} << (32 - __builtin_clz(magnitude))) - 1;
}

VoiceGenerator::UnclampedMix VoiceGenerator::mixUnclamped(int n) {
    const int rounded = (n + 7) & ~7;
    uint64_t rowsUsed = 0;
    int64_t bound = 0;
    // A voice waits for another on the same rows, and the two take one pass over them. Waiting voices are kept in
    // places by a hash of their rows; a voice whose place holds a voice on other rows goes alone.
    std::array<uint8_t, 64> waiting;
    uint64_t waitingPlaces = 0;
    std::array<bool, kVoiceCount> narrowVoice;
    const auto placeOf = [](uint32_t rowKey) { return (rowKey * 0x9E3779B1u) >> 26; };
    int v = 0;
    for (; v < voiceCount_; ++v) {
        const MixSends& mix = mixSends_[v];
        if (mix.count == 0) continue;
        const int64_t largest = largestOutput(v, n);
        if (largest == 0) continue;
        const int64_t reach = bound + ((mix.levelSum * largest) >> 9);
        if (reach > 0x7FFFFE) break;
        bound = reach;
        rowsUsed |= mix.rows;
        const bool narrow = mix.loudest * largest + 511 < (int64_t{1} << 31);
        const uint32_t place = placeOf(mix.rowKey);
        const uint64_t placeBit = uint64_t{1} << place;
        if ((waitingPlaces & placeBit) == 0) {
            waiting[place] = static_cast<uint8_t>(v);
            waitingPlaces |= placeBit;
            narrowVoice[v] = narrow;
            continue;
        }
        const int partner = waiting[place];
        const MixSends& first = mixSends_[partner];
        if (first.rowKey == mix.rowKey) {
            waitingPlaces &= ~placeBit;
            addPairForms_[mix.count - 1][narrow && narrowVoice[partner]](voiceOut_[partner].data(), voiceOut_[v].data(),
                                                                         rounded, first.send.data(), mix.send.data());
        } else {
            addForms_[mix.count - 1][0][narrow](voiceOut_[v].data(), rounded, mix.send.data());
        }
    }
    for (uint64_t left = waitingPlaces; left != 0; left &= left - 1) {
        const int alone = waiting[static_cast<size_t>(__builtin_ctzll(left))];
        const MixSends& mix = mixSends_[alone];
        addForms_[mix.count - 1][0][narrowVoice[alone]](voiceOut_[alone].data(), rounded, mix.send.data());
    }
    return {v, rowsUsed, bound};
}

void VoiceGenerator::mixVoices(int n) {
    // From the first voice that may reach the limits on, each addition is clamped in voice order.
    auto [first, rowsUsed, bound] = mixUnclamped(n);
    const int rounded = (n + 7) & ~7;
    for (int v = first; v < voiceCount_; ++v) {
        const MixSends& mix = mixSends_[v];
        if (mix.count == 0) continue;
        const int64_t largest = largestOutput(v, n);
        if (largest == 0) continue;
        bound += (mix.levelSum * largest) >> 9;
        const bool clamp = bound > 0x7FFFFE;
        const bool narrow = mix.loudest * largest + 511 < (int64_t{1} << 31);
        rowsUsed |= mix.rows;
        addForms_[mix.count - 1][clamp][narrow](voiceOut_[v].data(), rounded, mix.send.data());
    }
    rowsUsed_ = rowsUsed;
}

void VoiceGenerator::mixOneSample(std::array<int32_t, kMixRows>& cell) const {
    cell.fill(0);
    // While the bound of all rows stays inside the limits (as the block mix keeps it) the clamp is left out, and a
    // voice's sends are scaled together, four to a vector.
    int64_t bound = 0;
    int v = 0;
    for (; v < voiceCount_; ++v) {
        const MixSends& mix = mixSends_[v];
        const int32_t x = voiceOut_[v][0];
        if (mix.count == 0 || x == 0) continue;
        bound += (mix.levelSum * std::abs(int64_t{x})) >> 9;
        if (bound > 0x7FFFFE) break;
        alignas(16) std::array<int32_t, 4> scaled;
        _mm_store_si128(reinterpret_cast<__m128i*>(scaled.data()), scaledSends(x, sendLevels_[v]));
        // Sends past the count have level 0 and row 0: they add nothing.
        for (size_t k = 0; k < 4; ++k) cell[mix.row[k]] += scaled[k];
    }
    // From there each addition is clamped in voice order.
    for (; v < voiceCount_; ++v) {
        const MixSends& mix = mixSends_[v];
        const int64_t x = voiceOut_[v][0];
        if (mix.count == 0 || x == 0) continue;
        for (int k = 0; k < mix.count; ++k) {
            int32_t& sum = cell[mix.row[k]];
            sum = static_cast<int32_t>(std::clamp<int64_t>(sum + mix.send[k].level * x / 512, -0x800000, 0x7FFFFF));
        }
    }
}

void VoiceGenerator::renderGroups(const int* list, int count, int& n, std::array<int, kGroupCount>& rendered,
                                  bool cut) {
    int pair[2];
    int held = 0;
    for (int i = 0; i < count; ++i) {
        const int group = list[i];
        rendered[group] = n;
        int index = renderGroup(group, n, held, cut);
        if (cut && index + 1 < n) {
            // Cut by its own event: rendered again up to it, the rest of the first render left undone.
            restoreGroup(group);
            n = index + 1;
            rendered[group] = n;
            index = renderGroup(group, n, held, false);
        }
        if (cut) n = std::min(n, index + 1);
        if (std::any_of(laneMask_[group].begin(), laneMask_[group].end(), [](int32_t m) { return m != 0; })) {
            pair[held++] = group;
            if (held == 2) {
                filterPass(pair, 2, n);
                held = 0;
            }
        } else {
            std::fill_n(voicePeak_.begin() + group * kLanes, kLanes, -1);
        }
    }
    if (held == 1) filterPass(pair, 1, n);
}

void VoiceGenerator::restoreGroup(int group) {
    groups_[group] = groupBackup_[group];
    std::copy_n(voiceBackup_.begin() + group * kLanes, kLanes, voices_.begin() + group * kLanes);
    for (int j = 0; j < kLanes; ++j) noteRunning(group * kLanes + j);
    resyncLanes_[group] = 0xFF;
    knownPlacings_[group].lanes = 0;
}

int VoiceGenerator::render(std::array<int32_t, kMixRows>* cells, int length, bool cutAtEvents) {
    if (length < 1) return 0;
    int n = std::min(length, kBlockLength);
    const int groups = voiceCount_ / kLanes;
    std::array<int, kGroupCount> live{};
    std::array<int, kGroupCount> rest{};
    std::array<int, kGroupCount> rendered{};
    int liveCount = 0;
    int restCount = 0;
    for (int group = 0; group < groups; ++group) {
        if (cutAtEvents && groupIsLive(group)) {
            live[liveCount++] = group;
            groupBackup_[group] = groups_[group];
            std::copy_n(voices_.begin() + group * kLanes, kLanes, voiceBackup_.begin() + group * kLanes);
        } else {
            rest[restCount++] = group;
        }
    }
    if (liveCount > 0) {
        renderGroups(live.data(), liveCount, n, rendered, true);
        for (;;) {
            std::array<int, kGroupCount> again{};
            int againCount = 0;
            for (int i = 0; i < liveCount; ++i) {
                const int group = live[i];
                if (n >= rendered[group]) continue;
                restoreGroup(group);
                again[againCount++] = group;
            }
            if (againCount == 0) break;
            renderGroups(again.data(), againCount, n, rendered, true);
        }
    }
    renderGroups(rest.data(), restCount, n, rendered, false);

    if (n == 1) {
        mixOneSample(cells[0]);
    } else {
        mixVoices(n);
        writeCells(cells, n);
        clearUsedRows(n);
    }
    sampleTime_ += static_cast<uint32_t>(n);
    lastFrame_ = cells[n - 1];
    outputSilent_ = eventStepping_ && std::all_of(lastFrame_.begin(), lastFrame_.end(), [](int32_t x) { return !x; });
    return n;
}

void VoiceGenerator::writeCells(std::array<int32_t, kMixRows>* cells, int n) const {
    // The blocks of eight rows with none written take zeros.
    static_assert(kMixRows == row_transposes::kCellChannels && kBlockLength % 8 == 0);
    uint8_t written = 0;
    for (int b = 0; b < kMixRows / 8; ++b) {
        if (((rowsUsed_ >> (8 * b)) & 0xFF) != 0) written |= static_cast<uint8_t>(1u << b);
    }
    row_transposes::rowsToCells(mixRows_[0].data(), kBlockLength, written, cells[0].data(), n);
}

void VoiceGenerator::clearUsedRows(int n) {
    const int rounded = (n + 7) & ~7;
    for (uint64_t left = rowsUsed_; left != 0; left &= left - 1) {
        int32_t* row = mixRows_[static_cast<size_t>(__builtin_ctzll(left))].data();
        for (int s = 0; s < rounded; s += 4) _mm_store_si128(reinterpret_cast<__m128i*>(row + s), _mm_setzero_si128());
    }
}

int32_t VoiceGenerator::nextEventDistance() const {
    if (!eventStepping_ || !outputSilent_) return 0;
    uint32_t nearest = 0x7FFFFFFF;
    for (int v = 0; v < voiceCount_; ++v) {
        const VoiceSlot& voice = voices_[v];
        if (!voice.asleep || groupOf(v).output[voice.lane] != 0) return 0;
        if (voice.hasWakeTime) nearest = std::min(nearest, static_cast<uint32_t>(voice.wakeTime) - sampleTime_);
    }
    return static_cast<int32_t>(nearest);
}

void VoiceGenerator::setEventStepping(bool on) {
    eventStepping_ = on;
    if (on) return;
    for (int v = 0; v < voiceCount_; ++v) {
        if (voices_[v].asleep) wake(v, sampleTime_);
    }
}

}  // namespace gs88
