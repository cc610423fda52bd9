#include "synth/gs88/voice/wave_fetch.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/common/three_tap_weights.hpp"
#include "synth/gs88/voice/loop_lanes.hpp"
#include "synth/gs88/voice/phase_lanes.hpp"
#include "synth/gs88/voice/voice_generator.hpp"
#include "synth/gs88/voice/wave_lanes.hpp"
#include "synth/gs88/voice/wave_runs.hpp"

namespace gs88 {

namespace {

constexpr const std::array<std::array<int32_t, 3>, 128>& kWeights = synth::kThreeTapWeights;

}  // namespace

const std::array<std::array<int32_t, 3>, 128>& interpolationWeights() {
    return kWeights;
}

WaveRead readWaveSample(const uint8_t* image, uint64_t size, uint64_t waveBase, uint32_t p) {
    const uint64_t at = waveBase + p;
    const uint64_t word = waveBase + 2 * uint64_t{p / 64};
    if (at >= size || word + 1 >= size) return {0, 0};
    const uint32_t exponents = image[word] | (uint32_t{image[word + 1]} << 8);
    const int32_t nibble = static_cast<int32_t>((exponents >> (4 * ((p / 16) % 4))) & 0xF);
    if (nibble > 10) return {0, 0};
    return {static_cast<int8_t>(image[at]), nibble};
}

namespace {

// One weighted delta: the product's two low bits cleared, scaled from 2^-10 by the exponent.
int32_t weighted(int32_t w, int32_t d, int32_t e) {
    return static_cast<int32_t>(static_cast<uint32_t>(w * d) & ~3u) >> (10 - e);
}

}  // namespace

int32_t interpolateWave(int32_t acc, int32_t d0, int32_t d1, int32_t d2, int32_t e0, int32_t e1, int32_t e2, int32_t w0,
                        int32_t w1, int32_t w2, int32_t waveShift) {
    const uint32_t x =
        static_cast<uint32_t>(4 * acc + weighted(w0, d0, e0) + weighted(w1, d1, e1) + weighted(w2, d2, e2));
    // Read as 20-bit two's complement.
    const int32_t wrapped = static_cast<int32_t>((x & 0xFFFFF) ^ 0x80000) - 0x80000;
    return wrapped >> (3 - waveShift);
}

void VoiceGenerator::singleFetch(VoiceSlot& voice, int32_t& delta, int32_t& exponent) const {
    const uint32_t p = voice.position;
    const WaveRead read = readWaveSample(waveRom_, waveRomSize_, voice.waveBase, p);
    delta = read.delta;
    exponent = read.exponent;
    const uint32_t step = static_cast<uint32_t>(voice.direction);
    if (p == voice.loopEnd) {
        voice.waveEnded = true;
        if (!voice.alternateLoop) {
            voice.position = voice.loopStart;
        } else if (voice.direction > 0) {
            voice.direction = -1;
        } else if (p == voice.loopStart) {
            voice.direction = 1;
        } else {
            voice.position = p + step;
        }
    } else if (voice.alternateLoop && voice.direction <= 0 && p == voice.loopStart) {
        voice.direction = 1;
    } else {
        voice.position = p + step;
    }
}

void VoiceGenerator::advanceWave(int v) {
    VoiceSlot& voice = voices_[v];
    GroupState& g = groupOf(v);
    const int j = voice.lane;
    g.accumulator[j] = static_cast<int32_t>(
        (static_cast<uint32_t>(g.accumulator[j]) + (static_cast<uint32_t>(g.delta[0][j]) << g.exponent[0][j])) &
        0x3FFFF);
    g.delta[0][j] = g.delta[1][j];
    g.delta[1][j] = g.delta[2][j];
    g.exponent[0][j] = g.exponent[1][j];
    g.exponent[1][j] = g.exponent[2][j];
    singleFetch(voice, g.delta[2][j], g.exponent[2][j]);
}

namespace {

// The exponent nibble of the 16-sample group holding p: the exponent words are little-endian, so it lies in byte
// p / 32 of them.
int32_t groupNibble(const uint8_t* bank, uint32_t p) {
    return static_cast<int32_t>((uint32_t{bank[p / 32]} >> ((p / 4) & 4)) & 0xF);
}

// The rows of one lane's wave work as they are fetched after the three carried over: the step row and the
// accumulator track (the accumulator before the row's advance, x 4). The lane's pending samples after the block are
// its last three rows: their positions are kept and read once at the end.
class RowWriter {
public:
    // `accumulator` is the one after the carried samples `deltas` and `exponents`.
    RowWriter(int32_t* steps, int32_t* track, int32_t accumulator, const std::array<int32_t, 3>& deltas,
              const std::array<int32_t, 3>& exponents)
        : steps_(steps),
          track_(track),
          accumulator_(static_cast<uint32_t>(accumulator)),
          carriedDeltas_(deltas),
          carriedExponents_(exponents) {}

    // The k-th of the last three rows, oldest first, by the read rule at its position.
    WaveRead last(int k, const uint8_t* image, uint64_t size, uint64_t waveBase) const {
        const int carried = 3 - fetched_;
        if (k < carried) return {carriedDeltas_[k + fetched_], carriedExponents_[k + fetched_]};
        return readWaveSample(image, size, waveBase, positions_[k]);
    }

    // Not 0 when a row written has a finishing shift.
    int32_t finishing() const { return finishing_; }

    // The sample read at position p.
    void add(int32_t delta, int32_t exponent, uint32_t p) {
        finishing_ |= exponent > 8 ? 1 : 0;
        write(row_, delta, exponent);
        ++row_;
        keep(p);
    }

    // `count` samples of the bank read from p in `direction`, whose bytes up to 15 beyond the stretch and
    // exponent words lie in the image.
    void addStretch(const uint8_t* bank, uint32_t p, int count, int32_t direction) {
        const wave_runs::RecordStretch record = direction > 0 ? wave_runs::record() : wave_runs::recordBackward();
        accumulator_ = record(bank, p, count, accumulator_, steps_ + row_, track_ + row_, finishing_);
        row_ += count;
        const uint32_t last = p + static_cast<uint32_t>(direction * (count - 1));
        const auto step = static_cast<uint32_t>(direction);
        if (count >= 3) {
            positions_ = {last - 2 * step, last - step, last};
            fetched_ = 3;
            return;
        }
        for (int i = 0; i < count; ++i) keep(p + static_cast<uint32_t>(direction * i));
    }

    // `count` samples of a damaged exponent group read from p in `direction`: delta 0, exponent 0.
    void addSilent(uint32_t p, int count, int32_t direction) {
        for (int i = 0; i < count; ++i) add(0, 0, p + static_cast<uint32_t>(direction * i));
    }

private:
    void write(int row, int32_t delta, int32_t exponent) {
        steps_[row] = wave_runs::stepRow(delta, exponent);
        track_[row] = static_cast<int32_t>((accumulator_ & 0x3FFFF) << 2);
        accumulator_ += static_cast<uint32_t>(delta) << exponent;
    }

    // Shifts a read position into the last three.
    void keep(uint32_t p) {
        positions_ = {positions_[1], positions_[2], p};
        fetched_ = fetched_ < 3 ? fetched_ + 1 : 3;
    }

    int32_t* steps_;
    int32_t* track_;
    uint32_t accumulator_;
    int row_ = 3;
    std::array<int32_t, 3> carriedDeltas_;
    std::array<int32_t, 3> carriedExponents_;
    std::array<uint32_t, 3> positions_{};
    int fetched_ = 0;
    int32_t finishing_ = 0;
};

// The three samples before `end` read forward, whose bytes and exponent words lie in the image.
void forwardTail(const uint8_t* bank, uint32_t end, std::array<Lanes, 3>& delta, std::array<Lanes, 3>& exponent,
                 int j) {
    const uint32_t last = end - 1;
    const int32_t lastNibble = groupNibble(bank, last);
    const int32_t firstNibble = (end - 3) / 16 == last / 16 ? lastNibble : groupNibble(bank, end - 3);
    for (int k = 0; k < 3; ++k) {
        const uint32_t p = end - 3 + static_cast<uint32_t>(k);
        const int32_t nibble = p / 16 == last / 16 ? lastNibble : firstNibble;
        delta[k][j] = nibble > 10 ? 0 : static_cast<int8_t>(bank[p]);
        exponent[k][j] = nibble > 10 ? 0 : nibble;
    }
}

// Rows of `count` samples read forward from p, whose bytes and exponent words lie in the image, written one at a time:
// cheaper than the vector kernel's start for a few samples. Returns the accumulator after them.
uint32_t recordFew(const uint8_t* bank, uint32_t p, int count, uint32_t accumulator, int32_t* steps, int32_t* track,
                   int32_t& finishing) {
    for (int i = 0; i < count; ++i, ++p) {
        const int32_t nibble = groupNibble(bank, p);
        const int32_t delta = nibble > 10 ? 0 : static_cast<int8_t>(bank[p]);
        const int32_t exponent = nibble > 10 ? 0 : nibble;
        finishing |= exponent > 8 ? 1 : 0;
        steps[i] = wave_runs::stepRow(delta, exponent);
        track[i] = static_cast<int32_t>(accumulator << 2);
        accumulator += static_cast<uint32_t>(delta) << exponent;
    }
    return accumulator;
}

// The sample at p read forward, whose byte and exponent word lie in the image.
WaveRead readInside(const uint8_t* bank, uint32_t p) {
    const int32_t nibble = groupNibble(bank, p);
    if (nibble > 10) return {0, 0};
    return {static_cast<int8_t>(bank[p]), nibble};
}

}  // namespace

// Inlined into the fetch pass, which takes most lanes of a group here.
[[gnu::always_inline]] inline int VoiceGenerator::replayRecordedLoop(int group, int j, int advances, int32_t carried,
                                                                     int32_t& finishing) {
    GroupState& g = groups_[group];
    const int v = group * kLanes + j;
    VoiceSlot& voice = voices_[v];
    const loop_rows::LoopRows& loop = loopRows_[v];
    finishing |= loop.finishing;
    const int from = static_cast<int>(voice.position - voice.loopStart);
    const int to = replayLoop_(loop, from, advances, static_cast<uint32_t>(carried), waveSteps_.lane[j].data() + 3,
                               accumulatorTrack_.lane[j].data() + 3);
    voice.position = voice.loopStart + static_cast<uint32_t>(to);
    g.accumulator[j] = (accumulatorTrack_.lane[j][advances] >> 2) & 0x3FFFF;
    // The pending samples: the carried ones the block did not take, then the loop's rows before the position.
    const int16_t* before = loop.sample.data() + to;
    for (int k = 0; k < 3; ++k) {
        const bool carriedOver = advances + k < 3;
        g.delta[k][j] = carriedOver ? g.delta[advances + k][j] : static_cast<int8_t>(before[k] & 0xFF);
        g.exponent[k][j] = carriedOver ? g.exponent[advances + k][j] : before[k] >> 8;
    }
    int endingFetch = -1;
    if (advances >= loop.length - from) {
        if (!voice.waveEnded) endingFetch = loop.length - from - 1;
        voice.waveEnded = true;
    }
    return endingFetch;
}

void VoiceGenerator::combineLoopRows(int v) {
    static_assert(sizeof(CombinedHistory) == 4 * sizeof(HistoryRows));
    static_assert(sizeof(CombinedRecord) == 4 * sizeof(loop_rows::RecordRows));
    static_assert(offsetof(CombinedRows, loop) == 4 * offsetof(StepRows, loop));
    if (!combinesRows_) return;
    // A block reads in place only rows whose three steps lie in the record (loop_lanes::place).
    const int length = loopRows_[v].length;
    loop_rows::combineRowsAvx2(waveSteps_.loop[v].data(), accumulatorTrack_.loop[v].data(), length,
                               length + loop_rows::kRepeatRows - 3, combinedRows_.loop[v].data());
}

void VoiceGenerator::takeLoopRecord(int v, const uint8_t* bank, uint32_t start, int length, ForwardRecord record) {
    loop_rows::LoopRows& loop = loopRows_[v];
    RecordSource& source = recordSources_[v];
    // A voice started again on the loop it played last (a repeated note) finds its rows as it left them: a start only
    // clears the length, and nothing else writes a voice's record rows. A bank lies on a 1 MiB boundary and a loop
    // starts within it, so the loop's first sample tells both.
    const uint8_t* const first = bank + start;
    if (source.first != first || source.length != length) {
        loop_rows::recordLoop(loop, waveSteps_.loop[v].data(), accumulatorTrack_.loop[v].data(), bank, start, length,
                              record);
        combineLoopRows(v);
        source = {first, length};
    }
    loop.length = length;
    recordLengths_[v / kLanes][v % kLanes] = length;
    recordTotals_[v / kLanes][v % kLanes] = loop.track[length];
    const auto bit = static_cast<uint8_t>(1u << (v % kLanes));
    uint8_t& lanes = finishingLanes_[v / kLanes];
    lanes = static_cast<uint8_t>(loop.finishing != 0 ? lanes | bit : lanes & ~bit);
}

int VoiceGenerator::fetchForwardLoop(int group, int j, int advances, int32_t carried, ForwardRecord record,
                                     int32_t& finishing) {
    GroupState& g = groups_[group];
    const int v = group * kLanes + j;
    VoiceSlot& voice = voices_[v];
    const uint8_t* bank = waveRom_ + voice.waveBase;
    const uint32_t start = voice.loopStart;
    const uint32_t end = voice.loopEnd;
    int32_t* steps = waveSteps_.lane[j].data() + 3;
    int32_t* track = accumulatorTrack_.lane[j].data() + 3;
    uint32_t p = voice.position;
    const int64_t length = int64_t{end} - start + 1;
    if (length >= loop_rows::kMinLength && length <= loop_rows::kMaxLength) {
        // A short loop goes round often: recorded once (here, the first time the lane is read inside it),
        // replayed for every pass.
        takeLoopRecord(v, bank, start, static_cast<int>(length), record);
        recordedLanes_[group] |= static_cast<uint8_t>(1u << j);
        return replayRecordedLoop(group, j, advances, carried, finishing);
    }
    uint32_t accumulator = static_cast<uint32_t>(carried);
    int endingFetch = -1;
    int q = 0;
    while (q < advances) {
        const int k = static_cast<int>(std::min<int64_t>(int64_t{end} - p + 1, advances - q));
        accumulator = k < 4 ? recordFew(bank, p, k, accumulator, steps + q, track + q, finishing)
                            : record(bank, p, k, accumulator, steps + q, track + q, finishing);
        q += k;
        p += static_cast<uint32_t>(k);
        if (p - 1 == end) {
            p = start;
            if (endingFetch < 0 && !voice.waveEnded) endingFetch = q - 1;
            voice.waveEnded = true;
        }
    }
    voice.position = p;
    g.accumulator[j] = (accumulatorTrack_.lane[j][advances] >> 2) & 0x3FFFF;
    // The pending samples: the carried ones the block did not take, then the last rows fetched, newest last.
    for (int k = 0; k < 3 && advances + k < 3; ++k) {
        g.delta[k][j] = g.delta[advances + k][j];
        g.exponent[k][j] = g.exponent[advances + k][j];
    }
    for (int k = 2; k >= 0 && advances + k >= 3; --k) {
        p = p == start ? end : p - 1;
        const WaveRead read = readInside(bank, p);
        g.delta[k][j] = read.delta;
        g.exponent[k][j] = read.exponent;
    }
    return endingFetch;
}

int VoiceGenerator::fetchPass(int group, uint8_t lanes, int n, int cut, int32_t& finishing) {
    GroupState& g = groups_[group];

    // Lanes handed over since their placing are not read; the others read their loops in place, not their own rows.
    loopLanes_ &= lanes;
    const uint8_t fetched = lanes & ~loopLanes_;
    // The pending samples of every lane as its first rows, all lanes at once, where a lane reads its own rows.
    static_assert(sizeof(HistoryRows) == kHistoryRows * sizeof(int32_t));
    wave_runs::Carried carried{};
    if (fetched != 0) {
        carried = wave_runs::carryPending({g.delta, g.exponent, g.accumulator}, waveSteps_.lane[0].data(),
                                          accumulatorTrack_.lane[0].data(), kHistoryRows);
    }
    // The kernel chosen once for the group's lanes, not per stretch.
    const wave_runs::RecordStretch record = wave_runs::record();
    for (uint32_t left = fetched; left != 0; left &= left - 1) {
        const int j = __builtin_ctz(left);
        const int v = group * kLanes + j;
        const VoiceSlot& voice = voices_[v];
        // A recorded short loop read from inside it, where its rows cannot be read in place, replays them.
        if (loopRows_[v].length != 0 && voice.loopStart <= voice.position && voice.position <= voice.loopEnd) {
            const int endingFetch =
                replayRecordedLoop(group, j, advancesBefore(n, j), carried.accumulator[j], finishing);
            if (endingFetch >= 0 && voice.waveEndIsEvent) cut = eventSample(endingFetch, j, cut);
            continue;
        }
        cut = fetchLane(group, j, n, cut, carried.accumulator[j], record, finishing);
    }
    // A loop's rows carry their finishing shifts in its record.
    finishing |= carried.finishing & fetched;
    if (loopLanes_ != 0) {
        readLoopsInPlace(group, n, cut, finishing);
    } else {
        knownPlacings_[group].lanes = 0;
    }
    return cut;
}

namespace {

// The byte offset of voice v's loop row 0 from the lanes' first rows, in the track as in the step rows.
constexpr int32_t loopRowBase(int v) {
    return wave_lanes::rowOffset(kLanes, 0) + 4 * loop_rows::kRecordRows * v;
}

// A block's rows lie in the lanes' own rows or in a record: every row offset is below the end of the last record.
static_assert(loopRowBase(kVoiceCount) <= phase_lanes::kRowOffsetBound);

constexpr Lanes kOwnRows = {wave_lanes::rowOffset(0, 0), wave_lanes::rowOffset(1, 0), wave_lanes::rowOffset(2, 0),
                            wave_lanes::rowOffset(3, 0), wave_lanes::rowOffset(4, 0), wave_lanes::rowOffset(5, 0),
                            wave_lanes::rowOffset(6, 0), wave_lanes::rowOffset(7, 0)};

}  // namespace

void VoiceGenerator::placeLoopLanes(int group, uint8_t lanes, int n) {
    static_assert(offsetof(StepRows, loop) == offsetof(TrackRows, loop) - offsetof(TrackRows, lane));
    if ((recordedLanes_[group] & lanes) == 0) {
        rowBase_ = kOwnRows;
        loopLanes_ = 0;
        return;
    }
    // A block may read four rows a sample past a lane's first, and the three pending ones.
    const int32_t reach = 4 * n + 4;
    // Lanes whose state is as the last block's read left it are placed as it found: no record needs reading where
    // no other lane holds one.
    const loop_lanes::KnownPlacing& known = knownPlacings_[group];
    if ((lanes & recordedLanes_[group] & ~known.lanes) == 0) {
        loopLanes_ = loop_lanes::placeKnown(known, lanes, reach, kOwnRows, rowBase_);
        return;
    }
    const GroupState& g = groups_[group];
    loop_lanes::Placing job{&loopRows_[group * kLanes],  {},   &g.delta, &g.exponent, kOwnRows,
                            loopRowBase(group * kLanes), reach};
    for (int j = 0; j < kLanes; ++j) {
        const VoiceSlot& voice = voices_[group * kLanes + j];
        const bool inside =
            ((lanes >> j) & 1) != 0 && voice.loopStart <= voice.position && voice.position <= voice.loopEnd;
        job.from[j] = inside ? static_cast<int32_t>(voice.position - voice.loopStart) : -1;
    }
    loopLanes_ = loop_lanes::place(job, rowBase_);
}

void VoiceGenerator::readLoopsInPlace(int group, int n, int& cut, int32_t& finishing) {
    GroupState& g = groups_[group];
    loop_lanes::KnownPlacing& known = knownPlacings_[group];
    const loop_lanes::Reading job{&loopRows_[group * kLanes],
                                  &recordLengths_[group],
                                  &recordTotals_[group],
                                  accumulatorTrack_.lane[0].data(),
                                  loopLanes_,
                                  loopRowBase(group * kLanes),
                                  &rowBase_,
                                  &rowOffsets_[n]};
    // The pass offsets and the next placing go straight where they are kept.
    alignas(32) Lanes next;
    const uint32_t ends =
        loop_lanes::read(job, {g.accumulator, g.delta, g.exponent}, {loopPass_, next, known, placedPasses_[group]});
    known.lanes = loopLanes_;
    finishing |= finishingLanes_[group] & loopLanes_;
    // Nearly every lane reads in place: all eight are stepped, the others keeping their positions. The masks are held
    // in locals, which the stores to the slots would otherwise reload.
    VoiceSlot* const slots = &voices_[group * kLanes];
    const uint32_t lanes = loopLanes_;
#pragma GCC unroll 8
    for (int j = 0; j < kLanes; ++j) {
        VoiceSlot& voice = slots[j];
        // The first pass through the loop end is the wave's end.
        if (((ends >> j) & 1) != 0 && !voice.waveEnded) {
            voice.waveEnded = true;
            const int from = static_cast<int>(voice.position - voice.loopStart);
            if (voice.waveEndIsEvent) cut = eventSample(loopRows_[group * kLanes + j].length - from - 1, j, cut);
        }
        const uint32_t position = voice.loopStart + static_cast<uint32_t>(next[j]);
        voice.position = ((lanes >> j) & 1) != 0 ? position : voice.position;
    }
}

int VoiceGenerator::fetchLane(int group, int j, int n, int cut, int32_t carried, ForwardRecord record,
                              int32_t& finishing) {
    GroupState& g = groups_[group];
    VoiceSlot& voice = voices_[group * kLanes + j];
    const int advances = advancesBefore(n, j);
    const uint32_t from = voice.position;
    // Most blocks read forward short of the loop end, well inside the image: one stretch, its last three samples
    // the lane's pending ones.
    if (voice.direction > 0 && advances >= 3 && int64_t{voice.loopEnd} - from >= advances &&
        voice.waveBase + from + static_cast<uint64_t>(advances) + 14 < waveRomSize_) {
        const uint8_t* bank = waveRom_ + voice.waveBase;
        record(bank, from, advances, static_cast<uint32_t>(carried), waveSteps_.lane[j].data() + 3,
               accumulatorTrack_.lane[j].data() + 3, finishing);
        voice.position = from + static_cast<uint32_t>(advances);
        g.accumulator[j] = (accumulatorTrack_.lane[j][advances] >> 2) & 0x3FFFF;
        forwardTail(bank, voice.position, g.delta, g.exponent, j);
        return cut;
    }
    // A forward loop wholly inside the image, read from a position inside it: stretches that go round, no loop
    // rule per sample; a short one replayed from its recording.
    if (voice.direction > 0 && !voice.alternateLoop && voice.loopStart <= from && from <= voice.loopEnd &&
        voice.waveBase + voice.loopEnd + 15 < waveRomSize_) {
        const int endingFetch = fetchForwardLoop(group, j, advances, carried, record, finishing);
        if (endingFetch < 0 || !voice.waveEndIsEvent) return cut;
        return eventSample(endingFetch, j, cut);
    }
    RowWriter rows(waveSteps_.lane[j].data(), accumulatorTrack_.lane[j].data(), carried,
                   {g.delta[0][j], g.delta[1][j], g.delta[2][j]},
                   {g.exponent[0][j], g.exponent[1][j], g.exponent[2][j]});
    const bool endedBefore = voice.waveEnded;
    int endingFetch = -1;
    int q = 0;
    while (q < advances) {
        // Samples before the loop bound need no loop rule: they are read in runs inside one 16-sample exponent
        // group, the group's nibble once, as long as the whole stretch lies in the image. A forward loop's run takes
        // in the sample at its end and then goes round.
        const int32_t direction = voice.direction;
        const bool wraps = direction > 0 && !voice.alternateLoop;
        const uint32_t bound = direction < 0 && voice.alternateLoop ? voice.loopStart : voice.loopEnd;
        const int64_t toBound = (int64_t{bound} - int64_t{voice.position}) * direction + (wraps ? 1 : 0);
        int64_t k = std::min<int64_t>(toBound, advances - q);
        if (k > 0) {
            const bool reachesEnd = wraps && k == toBound;
            const uint64_t last = static_cast<uint32_t>(static_cast<int64_t>(voice.position) + direction * (k - 1));
            const uint64_t m = std::max<uint64_t>(voice.position, last);
            if (voice.waveBase + m < waveRomSize_ && voice.waveBase + 2 * (m / 64) + 1 < waveRomSize_) {
                const uint8_t* bank = waveRom_ + voice.waveBase;
                uint32_t p = voice.position;
                // Vector reads need the bytes up to 15 beyond the stretch in the image too.
                const bool vectors =
                    direction > 0 ? voice.waveBase + m + 15 < waveRomSize_ : voice.waveBase + last >= 15;
                if (vectors) {
                    rows.addStretch(bank, p, static_cast<int>(k), direction);
                    p += static_cast<uint32_t>(direction * k);
                    q += static_cast<int>(k);
                    k = 0;
                }
                while (k > 0) {
                    const int run =
                        static_cast<int>(std::min<int64_t>(direction > 0 ? 16 - (p % 16) : (p % 16) + 1, k));
                    const int32_t nibble = groupNibble(bank, p);
                    if (nibble > 10) {
                        rows.addSilent(p, run, direction);
                    } else {
                        for (int r = 0; r < run; ++r) {
                            const uint32_t at = p + static_cast<uint32_t>(direction * r);
                            rows.add(static_cast<int8_t>(bank[at]), nibble, at);
                        }
                    }
                    q += run;
                    p += static_cast<uint32_t>(direction * run);
                    k -= run;
                }
                voice.position = p;
                if (reachesEnd) {
                    voice.waveEnded = true;
                    voice.position = voice.loopStart;
                    if (endingFetch < 0 && !endedBefore) endingFetch = q - 1;
                }
                continue;
            }
        }
        const uint32_t p = voice.position;
        int32_t delta;
        int32_t exponent;
        singleFetch(voice, delta, exponent);
        rows.add(delta, exponent, p);
        if (endingFetch < 0 && !endedBefore && voice.waveEnded) endingFetch = q;
        ++q;
    }
    finishing |= rows.finishing();
    // The state write-back: the accumulator after the block's advances and the three samples still pending.
    g.accumulator[j] = (accumulatorTrack_.lane[j][advances] >> 2) & 0x3FFFF;
    for (int k = 0; k < 3; ++k) {
        const WaveRead pending = rows.last(k, waveRom_, waveRomSize_, voice.waveBase);
        g.delta[k][j] = pending.delta;
        g.exponent[k][j] = pending.exponent;
    }
    if (endingFetch < 0 || !voice.waveEndIsEvent) return cut;
    return eventSample(endingFetch, j, cut);
}

int VoiceGenerator::eventSample(int endingFetch, int j, int cut) const {
    // The event falls on the output sample whose advances contain the ending fetch.
    for (int s = 0; s < cut; ++s) {
        if (endingFetch < advancesBefore(s + 1, j)) return s;
    }
    return cut;
}

const int32_t* VoiceGenerator::combinedRowsFor(uint8_t lanes) const {
    // Where every block lane reads its recorded loop in place, its rows are all combined.
    return combinesRows_ && loopLanes_ == lanes ? combinedRows_.lane[0].data() : nullptr;
}

void VoiceGenerator::interpolationPass(int group, uint8_t lanes, int n, FilterPlanes& planes, bool plainSteps) {
    GroupState& g = groups_[group];
    static_assert(kHistoryRows == wave_lanes::kLaneRows);
    static_assert(offsetof(TrackRows, lane) == sizeof(int32_t) * (wave_lanes::kTrackLead + 1));
    wave_lanes::InterpolationJob job{rowOffsets_.data(),
                                     weightOffsets_.data(),
                                     accumulatorTrack_.spare.data() + 1,
                                     waveSteps_.lane[0].data(),
                                     {((lanes & 0xF) != 0), ((lanes >> 4) != 0)},
                                     plainSteps,
                                     &g.weight,
                                     &g.waveShift,
                                     planes.waveSample.data(),
                                     loopLanes_ != 0 ? &loopPass_ : nullptr,
                                     combinedRowsFor(lanes)};
    wave_lanes::interpolate(job, n);
    // The block lanes keep their last wave sample and the weights of their phase.
    Lanes keep;
    const __m128i bits = _mm_set1_epi32(lanes);
    for (int h = 0; h < kLanes; h += 4) {
        const __m128i bit = _mm_setr_epi32(1 << h, 2 << h, 4 << h, 8 << h);
        const __m128i kept = _mm_cmpeq_epi32(_mm_and_si128(bits, bit), bit);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&keep[h]), kept);
        auto* sample = reinterpret_cast<__m128i*>(&g.waveSample[h]);
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&planes.waveSample[n - 1][h]));
        _mm_storeu_si128(sample,
                         _mm_or_si128(_mm_and_si128(kept, last), _mm_andnot_si128(kept, _mm_loadu_si128(sample))));
    }
    wave_lanes::setWeights(g.weight, g.phase, keep);
}

}  // namespace gs88
