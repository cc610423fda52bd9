#include "synth/cm64/pdsp/pdsp_chunk_nodes.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "synth/cm64/pdsp/pdsp_arithmetic.hpp"
#include "synth/cm64/pdsp/pdsp_block_run.hpp"
#include "synth/cm64/pdsp/pdsp_channel_loaders.hpp"
#include "synth/cm64/pdsp/pdsp_chunk_eval.hpp"
#include "synth/cm64/pdsp/pdsp_input_lanes.hpp"
#include "synth/cm64/pdsp/pdsp_lane_build.hpp"

namespace {

using pdsp_chunk_eval::add_terms;
using pdsp_chunk_eval::halved;
using pdsp_chunk_eval::kChunkNodeDirect;
using pdsp_chunk_eval::within_bound;

constexpr uint32_t kRoutedChannels = 0x6FFFFFFF;  // 28 enters through register 4, 31 through steps 254 and 255
constexpr uint32_t kChannels0To24 = 0x01FFFFFF;
constexpr uint32_t kChannel25 = 0x02000000;
constexpr uint32_t kChannels26To31 = 0xFC000000;
constexpr int kChannel28 = 28;
constexpr int kChannel31 = 31;
constexpr uint8_t kNone = 0x80;
constexpr uint8_t kReg4ProductRow = 0xFF;
constexpr int32_t kWindowSumLimit = 0x4000000;

constexpr uint32_t kDirectNodes = 1u << 1 | 1u << 4 | 1u << 6 | 1u << 9;

// Direct per-sample nodes, per program.
constexpr std::array<uint32_t, kPdspFastPrograms> kSampleNodeDirect = {
    1u << 1 | 1u << 6 | 1u << 7 | 1u << 11,
    1u << 1 | 1u << 7 | 1u << 8 | 1u << 9,
    1u << 1 | 1u << 6 | 1u << 7 | 1u << 9,
};

// A send's product on a decoded input: half the product rounded away from zero, or eight times it unshifted.
PDSP_BODY int32_t channel_term(int32_t v, int32_t coefficient, int32_t shift) {
    const int32_t p = v * coefficient;
    return shift ? (p + int32_t(p > 0)) >> 1 : p * 8;
}

struct Send {
    uint8_t node;
    int32_t coefficient;
    int32_t shift;
};

PDSP_BODY std::array<Send, 2> sends_of(const PdspUnit& unit, const std::array<uint8_t, 2>& steps,
                                       const std::array<uint8_t, 2>& nodes) {
    return {Send{nodes[0], unit.coefficients[steps[0]], unit.shifts[steps[0]] ? 4 : 0},
            Send{nodes[1], unit.coefficients[steps[1]], unit.shifts[steps[1]] ? 4 : 0}};
}

PDSP_BODY int32_t decoded(const PdspChunk& chunk, uint32_t i, int channel) {
    return pdsp_decoded_input(chunk.input[size_t(i) * kPdspChannels + size_t(channel)], chunk.zero_level);
}

PDSP_BODY int32_t* acc_row(PdspUnit& unit, int node) {
    unit.node_dirty |= 1u << node;
    return unit.chunk_rows.node_acc[size_t(node)].data();
}

// A node's terms without saturation, for a node whose bound shows that no partial sum leaves 24 bits: then they
// add in any order, node by node with the sums held in registers, eight lanes at a time. The arithmetic wraps,
// so the samples past the run (stale rows) may hold anything.
using PlainLanes = int32_t __attribute__((vector_size(32)));
using PlainSums = uint32_t __attribute__((vector_size(32)));

// A product that takes no rounding: an unshifted term's, or a halved one's whose coefficient is even.
PDSP_BODY void add_exact_lanes(PlainSums& sum, const int32_t* values, int32_t multiplier) {
    PlainLanes x;
    std::memcpy(&x, values, sizeof x);
    sum += PlainSums(x * multiplier);
}

// A halved product on an odd coefficient, rounded away from zero.
PDSP_BODY void add_rounded_lanes(PlainSums& sum, const int32_t* values, int32_t coefficient) {
    PlainLanes x;
    std::memcpy(&x, values, sizeof x);
    const PlainLanes p = x * coefficient;
    sum += PlainSums((p - (p > 0)) >> 1);
}

template <bool Rounded>
PDSP_BODY void add_term_lanes(PlainSums& sum, const int32_t* values, int32_t multiplier) {
    if constexpr (Rounded) {
        add_rounded_lanes(sum, values, multiplier);
    } else {
        add_exact_lanes(sum, values, multiplier);
    }
}

// A node's 32 sums as four named lanes, which the compiler keeps in registers across the term loops (an array or
// a record of them it keeps in memory).
struct PlainRow {
    PlainSums &s0, &s1, &s2, &s3;
};

template <bool Rounded>
PDSP_BODY void add_plain_term(const PlainRow& s, const int32_t* values, int32_t multiplier) {
    add_term_lanes<Rounded>(s.s0, values, multiplier);
    add_term_lanes<Rounded>(s.s1, values + 8, multiplier);
    add_term_lanes<Rounded>(s.s2, values + 16, multiplier);
    add_term_lanes<Rounded>(s.s3, values + 24, multiplier);
}

// One node's terms from `from` to `to` into its sums; with `Rounded` the terms are halved products on odd
// coefficients, else exact products by their multipliers. With `All` every term's channel is decoded, and the
// terms go two at a time.
template <bool Rounded, bool All>
PDSP_BODY void add_plain_terms(const PlainRow& s, const int32_t* rows, const PdspPlainTerm* terms, int32_t from,
                               int32_t to, uint32_t channels) {
    int32_t t = from;
    if constexpr (All) {
        for (; t + 2 <= to; t += 2) {
            add_plain_term<Rounded>(s, rows + terms[t].row, terms[t].multiplier);
            add_plain_term<Rounded>(s, rows + terms[t + 1].row, terms[t + 1].multiplier);
        }
    }
    for (; t < to; ++t) {
        if (!All && !(channels >> (terms[t].row / kPdspMaxRun) & 1)) continue;
        add_plain_term<Rounded>(s, rows + terms[t].row, terms[t].multiplier);
    }
}

template <bool All>
PDSP_BODY void add_plain_kinds(const PlainRow& s, const PdspUnit& unit, int node, uint32_t channels) {
    const PdspPlainTerm* terms = unit.chunk_node_plain[size_t(node)].data();
    const int32_t* rows = unit.chan_values[0].data();
    const int32_t exact = unit.chunk_node_exact_count[size_t(node)];
    add_plain_terms<false, All>(s, rows, terms, 0, exact, channels);
    add_plain_terms<true, All>(s, rows, terms, exact, unit.chunk_node_send_count[size_t(node)], channels);
}

// A plain node's sums added into its row, or with `Fresh` written over it.
template <bool Fresh>
PDSP_BODY void add_plain_node(PdspUnit& unit, int node, uint32_t channels) {
    static_assert(kPdspMaxRun == 32);
    int32_t* row = unit.chunk_rows.node_acc[size_t(node)].data();
    PlainSums s0{}, s1{}, s2{}, s3{};
    if constexpr (!Fresh) {
        std::memcpy(&s0, row, sizeof s0);
        std::memcpy(&s1, row + 8, sizeof s1);
        std::memcpy(&s2, row + 16, sizeof s2);
        std::memcpy(&s3, row + 24, sizeof s3);
    }
    const PlainRow s{s0, s1, s2, s3};
    if (unit.chunk_node_senders[size_t(node)] & ~channels) {
        add_plain_kinds<false>(s, unit, node, channels);
    } else {
        add_plain_kinds<true>(s, unit, node, channels);
    }
    std::memcpy(row, &s0, sizeof s0);
    std::memcpy(row + 8, &s1, sizeof s1);
    std::memcpy(row + 16, &s2, sizeof s2);
    std::memcpy(row + 24, &s3, sizeof s3);
}

// A node's sends split for the plain sums: a halved product on an even coefficient is the product by half of it,
// an unshifted one eight times the product is the product by 8c.
void split_plain_sends(PdspUnit& unit, int node) {
    const PdspNodeTerm* sends = unit.chunk_node_sends[size_t(node)].data();
    const int32_t n = unit.chunk_node_send_count[size_t(node)];
    PdspPlainTerm* plain = unit.chunk_node_plain[size_t(node)].data();
    const auto rounded = [](const PdspNodeTerm& send) { return send.shift && (send.coefficient & 1); };
    int32_t exact = 0;
    for (int32_t t = 0; t < n; ++t) {
        const PdspNodeTerm& send = sends[t];
        if (rounded(send)) continue;
        const int32_t multiplier = send.shift ? send.coefficient / 2 : send.coefficient * 8;
        plain[exact++] = {send.source * kPdspMaxRun, multiplier};
    }
    unit.chunk_node_exact_count[size_t(node)] = exact;
    int32_t at = exact;
    for (int32_t t = 0; t < n; ++t) {
        if (rounded(sends[t])) plain[at++] = {sends[t].source * kPdspMaxRun, sends[t].coefficient};
    }
}

// The node's own list of terms, with its send list copied in where its terms were that list.
PDSP_BODY PdspNodeTerm* own_terms(PdspUnit& unit, int node) {
    PdspNodeTerm* terms = unit.node_terms[size_t(node)].data();
    if (unit.node_send_terms >> node & 1) {
        unit.node_send_terms &= ~(1u << node);
        std::copy_n(unit.chunk_node_sends[size_t(node)].data(), unit.node_term_count[size_t(node)], terms);
    }
    return terms;
}

PDSP_BODY void append_term(PdspUnit& unit, int node, uint8_t source, uint8_t shift, int32_t coefficient) {
    int32_t& count = unit.node_term_count[size_t(node)];
    own_terms(unit, node)[size_t(count)] = {source, shift, {0, 0}, coefficient};
    ++count;
}

// The chunk path's sends, taken again from the step words and the routing when either has changed.
void refresh_chunk_sends(PdspUnit& unit) {
    const PdspSendSteps& steps = pdsp_send_coefficient_steps();
    unit.chunk_sending = 0;
    unit.chunk_node_senders.fill(0);
    unit.chunk_node_send_count.fill(0);
    for (auto& weights : unit.chunk_node_weights) weights.fill(0);
    for (uint32_t bits = kRoutedChannels; bits; bits &= bits - 1) {
        const int b = std::countr_zero(bits);
        const std::array<uint8_t, 2>& nodes = unit.channel_block_bus[size_t(b)];
        for (int s = 0; s < 2; ++s) {
            const uint8_t k = steps[size_t(b)][size_t(s)];
            const int32_t c = unit.coefficients[k];
            const bool halved = unit.shifts[k] != 0;
            const int32_t weight = std::abs(c) * (halved ? 1 : 16);
            unit.chunk_sends[size_t(b)][size_t(s)] = {nodes[size_t(s)], uint8_t(halved ? 4 : 0), {0, 0}, c, weight};
            const uint8_t node = nodes[size_t(s)];
            if (node & kNone) continue;
            unit.chunk_node_senders[node] |= 1u << b;
            unit.chunk_node_weights[node][size_t(b)] += weight;
            int32_t& count = unit.chunk_node_send_count[node];
            unit.chunk_node_sends[node][size_t(count++)] = {uint8_t(b), uint8_t(halved ? 4 : 0), {0, 0}, c};
        }
        if (!(nodes[0] & nodes[1] & kNone)) unit.chunk_sending |= 1u << b;
    }
    for (int node = 0; node < kPdspChunkNodes; ++node) split_plain_sends(unit, node);
    unit.chunk_sends_stale = 0;
}

// The live channels of `mask` that send anywhere, their inputs' largest magnitudes and the nodes whose terms
// cannot leave 24 bits.
struct Routing {
    std::array<int32_t, kPdspChannels> peaks;
    uint32_t channels;
    uint32_t plain;
    uint32_t reached;
};

PDSP_BODY void find_sends(const PdspChunk& chunk, uint32_t mask, Routing& r) {
    if (chunk.unit.chunk_sends_stale) refresh_chunk_sends(chunk.unit);
    r.channels = chunk.unit.chunk_sending & mask & chunk.live;
}

// A deferred node's terms from the channels of `channels`, in channel order. Each send is written and kept only
// where its channel counts: a node has at most 62 sends and one row term, within its room of 64.
PDSP_BODY void append_node_sends(PdspUnit& unit, int node, uint32_t channels) {
    const PdspNodeTerm* sends = unit.chunk_node_sends[size_t(node)].data();
    const int32_t n = unit.chunk_node_send_count[size_t(node)];
    PdspNodeTerm* terms = own_terms(unit, node);
    int32_t count = unit.node_term_count[size_t(node)];
    for (int32_t t = 0; t < n; ++t) {
        terms[count] = sends[t];
        count += int32_t(channels >> sends[t].source & 1);
    }
    unit.node_term_count[size_t(node)] = count;
}

// The sends of the decoded channels of `mask` in channel order, each channel's first send before its second, as
// terms of the deferred nodes.
PDSP_BODY void add_deferred_terms(PdspUnit& unit, const Routing& r, uint32_t mask) {
    const uint32_t channels = r.channels & mask;
    for (uint32_t nodes = r.reached & ~kDirectNodes; nodes; nodes &= nodes - 1) {
        const int node = std::countr_zero(nodes);
        const uint32_t senders = unit.chunk_node_senders[size_t(node)];
        if (!(senders & channels)) continue;
        if (senders & ~channels || unit.node_term_count[size_t(node)] != 0) {
            append_node_sends(unit, node, channels);
            continue;
        }
        // Every sender decoded and no term before them: the terms are the send list, taken where it stands.
        unit.node_send_terms |= 1u << node;
        unit.node_term_count[size_t(node)] = unit.chunk_node_send_count[size_t(node)];
    }
}

// The same sends added with saturation into the direct nodes that need it (the plain ones have their sums). A
// node's row takes all 32 terms: the rows are whole, and the samples past the chunk are never read.
PDSP_BODY void add_direct_sends(const PdspChunk& chunk, const Routing& r, uint32_t mask) {
    PdspUnit& unit = chunk.unit;
    const uint32_t channels = r.channels & mask;
    if (!(r.reached & kDirectNodes & ~r.plain)) return;
    for (uint32_t bits = channels; bits; bits &= bits - 1) {
        const int b = std::countr_zero(bits);
        const int32_t* values = unit.chan_values[size_t(b)].data();
        for (const PdspChunkSend& send : unit.chunk_sends[size_t(b)]) {
            if (send.node & kNone || !kChunkNodeDirect[send.node] || r.plain >> send.node & 1) continue;
            add_terms(unit.chunk_rows.node_acc[send.node].data(), values, kPdspMaxRun, send.coefficient, send.shift);
        }
    }
}

PDSP_BODY void add_sends(const PdspChunk& chunk, const Routing& r, uint32_t mask) {
    add_deferred_terms(chunk.unit, r, mask);
    add_direct_sends(chunk, r, mask);
}

// One group of channels around the register-4 products: the deferred terms too where a row term splits them.
PDSP_BODY void add_group(const PdspChunk& chunk, const Routing& r, uint32_t mask, bool row_term) {
    if (row_term) add_deferred_terms(chunk.unit, r, mask);
    add_direct_sends(chunk, r, mask);
}

// Decodes the sending channels, adds their terms' bounds to their nodes' and marks (and returns) the nodes they
// reach. A term on inputs up to p is at most (p * weight + 1) / 2; with p taken in steps of 16 (which keeps the sums
// within 32 bits) the bound stays above the sum of those.
PDSP_BODY uint32_t decode_sending(const PdspChunk& chunk, Routing& r) {
    PdspUnit& unit = chunk.unit;
    const int32_t* peaks = r.peaks.data();
    if (chunk.input == unit.decoded_input && chunk.count == unit.decoded_count) {
        peaks = unit.decoded_peaks.data();
        ++unit.fast_trace.entry_decodes;
    } else {
        pdsp_lanes_decode_rows(chunk.input, chunk.count, chunk.zero_level, r.channels, unit.chan_values, r.peaks);
    }
    PlainLanes coarse[kPdspChannels / 8];
    for (int g = 0; g < kPdspChannels / 8; ++g) {
        const PlainLanes bits = {1, 2, 4, 8, 16, 32, 64, 128};
        const PlainLanes sending = (int32_t(r.channels >> (8 * g) & 0xFF) & bits) != 0;
        PlainLanes p;
        std::memcpy(&p, peaks + 8 * g, sizeof p);
        // A channel that does not send may hold any peak: masked first, it cannot overflow the rounding.
        coarse[g] = ((p & sending) + 15) >> 4;
    }
    uint32_t reached = 0;
    for (int node = 0; node < kPdspChunkNodes; ++node) {
        reached |= uint32_t((unit.chunk_node_senders[size_t(node)] & r.channels) != 0) << node;
    }
    for (uint32_t nodes = reached; nodes; nodes &= nodes - 1) {
        const int node = std::countr_zero(nodes);
        const int32_t* weights = unit.chunk_node_weights[size_t(node)].data();
        PlainLanes sum{};
        for (int g = 0; g < kPdspChannels / 8; ++g) {
            PlainLanes w;
            std::memcpy(&w, weights + 8 * g, sizeof w);
            sum += coarse[g] * w;
        }
        sum += __builtin_shuffle(sum, PlainLanes{4, 5, 6, 7, 0, 1, 2, 3});
        sum += __builtin_shuffle(sum, PlainLanes{2, 3, 0, 1, 6, 7, 4, 5});
        sum += __builtin_shuffle(sum, PlainLanes{1, 0, 3, 2, 5, 4, 7, 6});
        unit.node_bound[size_t(node)] += 8 * int64_t(sum[0]) + kPdspChannels;
    }
    r.plain = 0;
    for (int node = 0; node < kPdspChunkNodes; ++node) {
        r.plain |= uint32_t(within_bound(unit.node_bound[size_t(node)])) << node;
    }
    unit.node_dirty |= reached;
    r.reached = reached;
    unit.fast_trace.plain_nodes += uint64_t(std::popcount(reached & r.plain));
    unit.fast_trace.saturating_nodes += uint64_t(std::popcount(reached & ~r.plain));
    return reached;
}

template <bool Fresh>
PDSP_BODY void add_plain_nodes(const PdspChunk& chunk, const Routing& r, uint32_t reached) {
    for (uint32_t nodes = reached & r.plain; nodes; nodes &= nodes - 1) {
        add_plain_node<Fresh>(chunk.unit, std::countr_zero(nodes), r.channels);
    }
}

PDSP_BODY void route_body(const PdspChunk& chunk, uint32_t mask) {
    Routing r;
    find_sends(chunk, mask, r);
    add_plain_nodes<false>(chunk, r, decode_sending(chunk, r));
    add_sends(chunk, r, mask);
}

// Eight lanes of zeros at a time: a row is too short for a string store to pay.
PDSP_BODY void zero_row(int32_t* row) {
    using Lanes = int32_t __attribute__((vector_size(32)));
    for (int i = 0; i < kPdspMaxRun; i += 8) {
        const Lanes zero{};
        std::memcpy(row + i, &zero, sizeof zero);
    }
}

// Starts a run's nodes and returns the rows the last run left dirty.
PDSP_BODY uint32_t reset_chunk_nodes(PdspUnit& unit) {
    const uint32_t stale = unit.node_dirty;
    unit.node_dirty = 0;
    unit.node_term_count.fill(0);
    unit.node_send_terms = 0;
    unit.node_bound.fill(0);
    return stale;
}

PDSP_BODY void clear_rows(PdspUnit& unit, uint32_t rows) {
    for (; rows; rows &= rows - 1) zero_row(unit.chunk_rows.node_acc[size_t(std::countr_zero(rows))].data());
}

// Channel 31 enters only through the products of steps 254 and 255, which land with the pending results.
PDSP_BODY void form_ch31_products(const PdspChunk& chunk) {
    PdspUnit& unit = chunk.unit;
    for (int row = 0; row < 2; ++row) {
        const int step = 254 + row;
        const int32_t c = unit.coefficients[size_t(step)];
        const int32_t shift = unit.shifts[size_t(step)];
        int32_t* out = unit.ch31_products[size_t(row)].data();
        for (uint32_t i = 0; i < chunk.count; ++i) out[i] = channel_term(decoded(chunk, i, kChannel31), c, shift);
    }
}

PDSP_BODY int32_t ch28_input(const PdspChunk& chunk, uint32_t i) {
    return chunk.live >> kChannel28 & 1 ? decoded(chunk, i, kChannel28) * 64 : 0;
}

// Register 4 as steps 200 and 212 read it: what it holds at the run's start, then channel 28 a sample late.
PDSP_BODY void build_reg4_series(const PdspChunk& chunk) {
    PdspUnit& unit = chunk.unit;
    unit.reg4_series[0] = pdsp_effective_register(unit, 4);
    for (uint32_t i = 0; i < chunk.count; ++i) unit.reg4_series[i + 1] = ch28_input(chunk, i);
}

PDSP_BODY void form_reg4_products(PdspUnit& unit, int row, int step, uint32_t n) {
    const int32_t c = unit.coefficients[size_t(step)];
    int32_t* out = unit.chunk_rows.reg4_products[size_t(row)].data();
    for (uint32_t i = 0; i < n; ++i) out[i] = pdsp_product(c, 4, unit.reg4_series[i]);
}

PDSP_BODY void add_row_into(PdspUnit& unit, int node, const int32_t* row, uint32_t n) {
    int32_t* acc = acc_row(unit, node);
    for (uint32_t i = 0; i < n; ++i) acc[i] = pdsp_saturate(acc[i] + row[i]);
}

// Where steps 200 and 212 send their products of register 4.
struct Reg4Routing {
    bool formed;
    int step200_acc;   // a direct node taking the step-200 product, or -1
    int step200_term;  // a deferred node taking it as a row term, or -1
    int step212_acc;
};

constexpr std::array<Reg4Routing, kPdspFastPrograms> kReg4Routing = {{
    {true, 4, -1, 6},
    {true, -1, 2, 9},
    {false, -1, -1, -1},
}};

PDSP_BODY void begin_block(int program, const PdspChunk& chunk, bool state, bool ch31) {
    PdspUnit& unit = chunk.unit;
    const uint32_t n = chunk.count;
    const Reg4Routing& r4 = kReg4Routing[size_t(program)];
    const uint32_t stale = reset_chunk_nodes(unit);
    if (state) build_reg4_series(chunk);
    const bool products = state && r4.formed;
    if (products) {
        for (int node : {r4.step200_acc, r4.step200_term, r4.step212_acc}) {
            if (node >= 0) unit.node_bound[size_t(node)] = kPdspUnbounded;
        }
    }
    Routing routing;
    find_sends(chunk, kRoutedChannels, routing);
    const uint32_t reached = decode_sending(chunk, routing);
    // The plain sums write their rows whole; every other row of the last run starts again at zero.
    clear_rows(unit, stale & ~(reached & routing.plain));
    add_plain_nodes<true>(chunk, routing, reached);
    // Only a row term between channels 24 and 25 splits the deferred terms' pass; the direct nodes take their
    // sends around the products in any case.
    const bool row_term = products && r4.step200_term >= 0;
    if (!row_term) add_deferred_terms(unit, routing, kRoutedChannels);
    add_group(chunk, routing, kChannels0To24, row_term);
    if (products) {
        form_reg4_products(unit, 0, 200, n);
        int32_t* p = unit.chunk_rows.reg4_products[0].data();
        // A shift-4 term can only pass the upper bound; the program saturates it before it joins a register.
        for (uint32_t i = 0; i < n; ++i) p[i] = std::min(p[i], kPdspMax);
        if (r4.step200_acc >= 0) add_row_into(unit, r4.step200_acc, p, n);
        if (r4.step200_term >= 0) append_term(unit, r4.step200_term, kReg4ProductRow, 0, 0);
    }
    add_group(chunk, routing, kChannel25, row_term);
    if (products) {
        form_reg4_products(unit, 1, 212, n);
        add_row_into(unit, r4.step212_acc, unit.chunk_rows.reg4_products[1].data(), n);
    }
    add_group(chunk, routing, kChannels26To31, row_term);
    if (ch31) form_ch31_products(chunk);
}

PDSP_BODY void reset_sample_nodes(PdspUnit& unit, uint32_t n) {
    const int32_t old = unit.sample_nodes_len;
    for (uint32_t dirty = unit.sample_nodes_dirty; dirty && old > 0; dirty &= dirty - 1) {
        PdspSampleNode& node = unit.sample_nodes[size_t(std::countr_zero(dirty))];
        std::fill_n(node.sum.begin(), old, 0);
        std::fill_n(node.lower.begin(), old, kPdspMin);
        std::fill_n(node.upper.begin(), old, kPdspMax);
    }
    unit.sample_nodes_dirty = 0;
    unit.sample_nodes_len = int32_t(n);
}

// A direct node keeps the saturated sum; a window node the plain sum (an unshifted term's kept within 2^26,
// past which every base saturates alike) and the chains from both bounds.
template <bool Halved>
PDSP_BODY void add_to_sample_node(PdspSampleNode& node, bool direct, const int32_t* __restrict values, uint32_t n,
                                  int32_t coefficient) {
    const auto term = [&](uint32_t i) { return Halved ? halved(values[i], coefficient) : values[i] * coefficient * 8; };
    if (direct) {
        for (uint32_t i = 0; i < n; ++i) node.sum[i] = pdsp_saturate(node.sum[i] + term(i));
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t d = term(i);
        const int32_t sum = node.sum[i] + d;
        node.sum[i] = Halved ? sum : std::clamp(sum, -kWindowSumLimit, kWindowSumLimit);
        node.lower[i] = pdsp_saturate(node.lower[i] + d);
        node.upper[i] = pdsp_saturate(node.upper[i] + d);
    }
}

PDSP_BODY void prepare_steps(int program, const PdspChunk& block, bool state, bool ch31) {
    PdspUnit& unit = block.unit;
    const uint32_t n = block.count;
    const uint32_t direct = kSampleNodeDirect[size_t(program)];
    reset_sample_nodes(unit, n);
    const PdspSendSteps& steps = pdsp_send_coefficient_steps();
    std::array<std::array<Send, 2>, kPdspChannels> sends;
    uint32_t channels = 0;
    for (uint32_t bits = block.live & kRoutedChannels; bits; bits &= bits - 1) {
        const int b = std::countr_zero(bits);
        sends[size_t(b)] = sends_of(unit, steps[size_t(b)], unit.channel_bus[size_t(b)]);
        if (sends[size_t(b)][0].node < kPdspSampleNodes || sends[size_t(b)][1].node < kPdspSampleNodes) {
            channels |= 1u << b;
        }
    }
    std::array<int32_t, kPdspChannels> peaks;
    unit.decoded_count = 0;
    pdsp_lanes_decode_rows(block.input, n, block.zero_level, channels, unit.chan_values, peaks);
    for (uint32_t bits = channels; bits; bits &= bits - 1) {
        const int b = std::countr_zero(bits);
        const int32_t* values = unit.chan_values[size_t(b)].data();
        // Per sample and node the sends arrive in channel order and the first send before the second.
        for (const Send& send : sends[size_t(b)]) {
            if (send.node >= kPdspSampleNodes) continue;
            unit.sample_nodes_dirty |= 1u << send.node;
            PdspSampleNode& node = unit.sample_nodes[send.node];
            const bool is_direct = direct >> send.node & 1;
            if (send.shift) {
                add_to_sample_node<true>(node, is_direct, values, n, send.coefficient);
            } else {
                add_to_sample_node<false>(node, is_direct, values, n, send.coefficient);
            }
        }
    }
    if (state) {
        for (uint32_t i = 0; i < n; ++i) unit.ch28_inputs[i] = ch28_input(block, i);
    }
    if (ch31) form_ch31_products(block);
}

// Each stage for both instruction sets, and the choice between them.
PDSP_AVX2 void route_wide(const PdspChunk& chunk, uint32_t mask) {
    route_body(chunk, mask);
}
void route_base(const PdspChunk& chunk, uint32_t mask) {
    route_body(chunk, mask);
}
PDSP_AVX2 void eval_wide(const PdspChunk& chunk, int node, const int32_t* base, int32_t* out) {
    pdsp_chunk_eval::eval(chunk, node, base, out);
}
void eval_base(const PdspChunk& chunk, int node, const int32_t* base, int32_t* out) {
    pdsp_chunk_eval::eval(chunk, node, base, out);
}
template <int Program>
PDSP_AVX2 void begin_wide(const PdspChunk& chunk, bool state, bool ch31) {
    begin_block(Program, chunk, state, ch31);
}
template <int Program>
void begin_base(const PdspChunk& chunk, bool state, bool ch31) {
    begin_block(Program, chunk, state, ch31);
}
template <int Program>
PDSP_AVX2 void prepare_wide(const PdspChunk& block, bool state, bool ch31) {
    prepare_steps(Program, block, state, ch31);
}
template <int Program>
void prepare_base(const PdspChunk& block, bool state, bool ch31) {
    prepare_steps(Program, block, state, ch31);
}

template <int Program>
void begin_chosen(const PdspChunk& chunk, bool state, bool ch31) {
    (pdsp_have_avx2() ? begin_wide<Program> : begin_base<Program>)(chunk, state, ch31);
}

template <int Program>
void prepare_chosen(const PdspChunk& block, bool state, bool ch31) {
    (pdsp_have_avx2() ? prepare_wide<Program> : prepare_base<Program>)(block, state, ch31);
}

}  // namespace

void pdsp_chunk_route_inputs(const PdspChunk& chunk, uint32_t mask) {
    (pdsp_have_avx2() ? route_wide : route_base)(chunk, mask);
}

void pdsp_chunk_eval_node(const PdspChunk& chunk, int node, const int32_t* base, int32_t* out) {
    (pdsp_have_avx2() ? eval_wide : eval_base)(chunk, node, base, out);
}

void pdsp_fast0_begin_block(const PdspChunk& chunk, bool state, bool ch31) {
    begin_chosen<0>(chunk, state, ch31);
}

void pdsp_fast1_begin_block(const PdspChunk& chunk, bool state, bool ch31) {
    begin_chosen<1>(chunk, state, ch31);
}

void pdsp_fast2_begin_block(const PdspChunk& chunk, bool state, bool ch31) {
    begin_chosen<2>(chunk, state, ch31);
}

void pdsp_fast0_prepare_steps(const PdspChunk& block, bool state, bool ch31) {
    prepare_chosen<0>(block, state, ch31);
}

void pdsp_fast1_prepare_steps(const PdspChunk& block, bool state, bool ch31) {
    prepare_chosen<1>(block, state, ch31);
}

void pdsp_fast2_prepare_steps(const PdspChunk& block, bool state, bool ch31) {
    prepare_chosen<2>(block, state, ch31);
}
