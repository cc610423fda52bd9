#pragma once
// One chunk node's evaluation, inlined into both builds of the block variants and of the chunk node face: a
// direct node's sums, or a base with the deferred terms added, in one pass where no partial sum can leave 24 bits.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "synth/cm64/pdsp/pdsp_arithmetic.hpp"
#include "synth/cm64/pdsp/pdsp_chunk_nodes.hpp"
#include "synth/cm64/pdsp/pdsp_lane_build.hpp"

namespace pdsp_chunk_eval {

// Direct chunk nodes start every chunk at zero; the others wait for a base.
inline constexpr std::array<uint8_t, kPdspChunkNodes> kChunkNodeDirect = {0, 1, 0, 0, 1, 0, 1, 0, 0, 1};

PDSP_BODY int32_t halved(int32_t v, int32_t coefficient) {
    const int32_t p = v * coefficient;
    return (p + int32_t(p > 0)) >> 1;
}

// Adds a send's terms on `values` into `acc` with saturation after each; the shift chosen once per row.
PDSP_BODY void add_terms(int32_t* __restrict acc, const int32_t* __restrict values, uint32_t n, int32_t coefficient,
                         int32_t shift) {
    if (shift) {
        for (uint32_t i = 0; i < n; ++i) acc[i] = pdsp_saturate(acc[i] + halved(values[i], coefficient));
    } else {
        for (uint32_t i = 0; i < n; ++i) acc[i] = pdsp_saturate(acc[i] + values[i] * coefficient * 8);
    }
}

PDSP_BODY bool within_bound(int64_t bound) {
    return bound <= kPdspMax;
}

PDSP_BODY int32_t peak_of(const int32_t* values, uint32_t n) {
    int32_t peak = 0;
    for (uint32_t i = 0; i < n; ++i) peak = std::max(peak, std::abs(values[i]));
    return peak;
}

// The node's row over a run of `n` (a constant where the run is whole): a direct node's accumulator, the base
// where no term joins it, else `out` filled.
PDSP_BODY const int32_t* eval_run_row(PdspUnit& unit, uint32_t n, int node, const int32_t* base, int32_t* out) {
    const int32_t count = unit.node_term_count[size_t(node)];
    if (kChunkNodeDirect[size_t(node)]) return unit.chunk_rows.node_acc[size_t(node)].data();
    if (count == 0) return base;
    if (within_bound(unit.node_bound[size_t(node)] + peak_of(base, n))) {
        const int32_t* sum = unit.chunk_rows.node_acc[size_t(node)].data();
        for (uint32_t i = 0; i < n; ++i) out[i] = base[i] + sum[i];
        ++unit.fast_trace.one_pass_nodes;
        return out;
    }
    ++unit.fast_trace.term_nodes;
    pdsp_copy_lanes(base, n, out);
    const bool sends = unit.node_send_terms >> node & 1;
    const PdspNodeTerm* terms = sends ? unit.chunk_node_sends[size_t(node)].data() : unit.node_terms[size_t(node)].data();
    for (int32_t t = 0; t < count; ++t) {
        const PdspNodeTerm& term = terms[t];
        if (term.source & 0x80) {
            const int32_t* row = unit.chunk_rows.reg4_products[0].data() + (0xFF - term.source) * kPdspMaxRun;
            for (uint32_t i = 0; i < n; ++i) out[i] = pdsp_saturate(out[i] + row[i]);
            continue;
        }
        add_terms(out, unit.chan_values[term.source].data(), n, term.coefficient, term.shift);
    }
    return out;
}

// The node's row as eval_run_row gives it; `out` may be unused, and the row lives as long as the run's nodes.
PDSP_BODY const int32_t* eval_row(const PdspChunk& chunk, int node, const int32_t* base, int32_t* out) {
    if (chunk.count == kPdspMaxRun) return eval_run_row(chunk.unit, kPdspMaxRun, node, base, out);
    return eval_run_row(chunk.unit, chunk.count, node, base, out);
}

// The node's row written into `out`.
PDSP_BODY void eval(const PdspChunk& chunk, int node, const int32_t* base, int32_t* out) {
    const int32_t* row = eval_row(chunk, node, base, out);
    if (row != out) pdsp_copy_lanes(row, chunk.count, out);
}

}  // namespace pdsp_chunk_eval
