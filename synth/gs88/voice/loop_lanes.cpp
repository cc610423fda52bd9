#include "synth/gs88/voice/loop_lanes.hpp"

#include <cstddef>

#include "synth/common/cpu_features.hpp"

namespace gs88::loop_lanes {

namespace {

// Sample row r of a record: delta in the low byte, exponent in the high one.
int32_t deltaOf(int16_t sample) {
    return static_cast<int8_t>(sample & 0xFF);
}

int32_t exponentOf(int16_t sample) {
    return sample >> 8;
}

int32_t loopRowsOf(int32_t loopRows, int j) {
    return loopRows + 4 * loop_rows::kRecordRows * j;
}

// The record row a block placed at loop row `from` starts from: the three rows before it, the loop's last three
// ahead of row 0.
int firstRowOf(int from, int length) {
    return from < 3 ? from - 3 + length : from - 3;
}

}  // namespace

uint8_t placeScalar(const Placing& job, Lanes& firstRows) {
    uint8_t lanes = 0;
    for (int j = 0; j < 8; ++j) {
        firstRows[j] = job.ownRows[j];
        const loop_rows::LoopRows& loop = job.loops[j];
        const int from = job.from[j];
        if (from < 0 || loop.length == 0) continue;
        const int first = firstRowOf(from, loop.length);
        if (first + job.reach > loop.length + loop_rows::kRepeatRows) continue;
        // The sample array holds row r at r + 3: the three rows before `from` start at `from`.
        bool pending = true;
        for (int k = 0; k < 3; ++k) {
            const int16_t sample = loop.sample[static_cast<size_t>(from + k)];
            pending = pending && (*job.delta)[k][j] == deltaOf(sample) && (*job.exponent)[k][j] == exponentOf(sample);
        }
        if (!pending) continue;
        firstRows[j] = loopRowsOf(job.loopRows, j) + 4 * first;
        lanes |= static_cast<uint8_t>(1u << j);
    }
    return lanes;
}

uint8_t readScalar(const Reading& job, const State& state, const ReadOut& out) {
    out.pass = {};
    out.next = {};
    out.placing.firstRows = {};
    out.placing.room = {};
    out.nextPass = {};
    uint8_t ends = 0;
    for (int j = 0; j < 8; ++j) {
        if (((job.lanes >> j) & 1) == 0) continue;
        const loop_rows::LoopRows& loop = job.loops[j];
        const int first = ((*job.firstRows)[j] - loopRowsOf(job.loopRows, j)) >> 2;
        const int advances = ((*job.lastRows)[j] - (*job.firstRows)[j]) >> 2;
        // The lane's row 3 holds the accumulator after its pending samples.
        uint32_t carried = static_cast<uint32_t>(state.accumulator[j]);
        for (int k = 0; k < 3; ++k) carried += static_cast<uint32_t>(state.delta[k][j]) << state.exponent[k][j];
        const uint32_t pass = (carried << 2) - static_cast<uint32_t>(loop.track[first + 3]);
        out.pass[j] = static_cast<int32_t>(pass);
        const int row = first + advances;
        state.accumulator[j] = static_cast<int32_t>(((static_cast<uint32_t>(loop.track[row]) + pass) >> 2) & 0x3FFFF);
        const int next = (row + 3) % loop.length;
        out.next[j] = next;
        const int nextFirst = firstRowOf(next, loop.length);
        out.placing.firstRows[j] = loopRowsOf(job.loopRows, j) + 4 * nextFirst;
        out.placing.room[j] = loop.length + loop_rows::kRepeatRows - nextFirst;
        uint32_t nextCarried = static_cast<uint32_t>(state.accumulator[j]);
        for (int k = 0; k < 3; ++k) {
            const int16_t sample = loop.sample[static_cast<size_t>(next + k)];
            state.delta[k][j] = deltaOf(sample);
            state.exponent[k][j] = exponentOf(sample);
            nextCarried += static_cast<uint32_t>(state.delta[k][j]) << state.exponent[k][j];
        }
        out.nextPass[j] = static_cast<int32_t>((nextCarried << 2) - static_cast<uint32_t>(loop.track[nextFirst + 3]));
        const int from = first + 3 < loop.length ? first + 3 : first + 3 - loop.length;
        if (advances >= loop.length - from) ends |= static_cast<uint8_t>(1u << j);
    }
    return ends;
}

namespace {

// Chosen once, at start, so that each call goes straight to its kernel.
const auto kPlace = synth::hasAvx2() ? placeAvx2 : placeScalar;
const auto kRead = synth::hasAvx2() ? readAvx2 : readScalar;

}  // namespace

uint8_t place(const Placing& job, Lanes& firstRows) {
    return kPlace(job, firstRows);
}

uint8_t read(const Reading& job, const State& state, const ReadOut& out) {
    return kRead(job, state, out);
}

}  // namespace gs88::loop_lanes
