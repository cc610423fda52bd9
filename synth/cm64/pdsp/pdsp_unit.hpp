#pragma once
// One CM-32P effect DSP: a fixed pipeline of 256 steps run once per sample over 32 input channels, whose
// coefficients, shifts, register selectors and delay offsets come from 256 host-written 18-bit step words.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr int kPdspSteps = 256;
inline constexpr int kPdspRegisters = 32;
inline constexpr int kPdspChannels = 32;
inline constexpr int kPdspOutputs = 8;
inline constexpr int kPdspMaxRun = 32;
inline constexpr uint32_t kPdspDelayWords = 0x4000;
inline constexpr uint32_t kPdspDelayMask = 0x3FFF;
inline constexpr uint16_t kPdspResetBase = 0xBBBB;
inline constexpr uint32_t kPdspQuietLimit = 0x8000;
inline constexpr uint32_t kPdspAllChannels = 0xFFFFFFFF;

// Mode bits.
inline constexpr uint8_t kPdspModeHalted = 0x01;
inline constexpr uint8_t kPdspModeTwosComplement = 0x04;
inline constexpr uint8_t kPdspModeOutputsOn = 0x40;

// Why samples went to the generic runner instead of a recognised program's renderer.
enum PdspFallback : int {
    kPdspFallbackUnrecognised = 0,
    kPdspFallbackIrregularRouting = 1,
    kPdspFallbackUnsupportedChannel = 2,
    kPdspFallbackCarriedState = 3,
};

// A unit's output for one sample.
using PdspOutputRecord = std::array<int16_t, kPdspOutputs>;

// Which renderer takes the blocks a recognised program's fast path would take: a hook for comparing the fast
// paths with the reference.
enum class PdspRunnerSwitch : uint8_t {
    fast = 0,        // chunks where the run length allows, else one step runner per block
    generic = 1,     // always the generic runner
    per_sample = 2,  // the fast path, but always through the step runners
};

inline constexpr int kPdspChunkNodes = 10;
inline constexpr int kPdspNodeTermRoom = 64;
inline constexpr int kPdspSampleNodes = 24;
inline constexpr int kPdspFastPrograms = 3;
inline constexpr int kPdspHandlerIndexes = 32;

// One deferred input term of a chunk node: a channel's send (source 0-31) or, with bit 7 of the source set, the
// row 0xFF - source of the unit's chunk rows, added as it stands.
struct PdspNodeTerm {
    uint8_t source;
    uint8_t shift;
    uint8_t reserved[2];
    int32_t coefficient;
};
static_assert(sizeof(PdspNodeTerm) == 8);

// One term of a plain sum: the product of the row at word `row` of the channel rows by `multiplier`.
struct PdspPlainTerm {
    int32_t row;
    int32_t multiplier;
};
static_assert(sizeof(PdspPlainTerm) == 8);

// One input send as the chunk path adds it: into chunk node `node` (bit 7 set: none) with the step's coefficient
// and shift. A term's magnitude on inputs up to p is at most (p * weight + 1) / 2: `weight` is the coefficient's
// magnitude for a halved term and 16 times it for an unshifted one.
struct PdspChunkSend {
    uint8_t node;
    uint8_t shift;
    uint8_t reserved[2];
    int32_t coefficient;
    int32_t weight;
};
static_assert(sizeof(PdspChunkSend) == 12);

// The chunk rows a row source indexes: the two register-4 product rows, then the ten direct-node accumulators.
struct PdspChunkRows {
    std::array<std::array<int32_t, kPdspMaxRun>, 2> reg4_products;
    std::array<std::array<int32_t, kPdspMaxRun>, kPdspChunkNodes> node_acc;
};
static_assert(offsetof(PdspChunkRows, node_acc) == 2 * kPdspMaxRun * sizeof(int32_t));

// Per sample of a block, one stretch of an accumulator's input sends: as a window x -> clamp(x + sum, lower,
// upper), or, for a direct node, the saturated sum alone.
struct PdspSampleNode {
    std::array<int32_t, kPdspMaxRun> sum;
    std::array<int32_t, kPdspMaxRun> lower;
    std::array<int32_t, kPdspMaxRun> upper;
};

constexpr std::array<PdspSampleNode, kPdspSampleNodes> pdsp_reset_sample_nodes() {
    std::array<PdspSampleNode, kPdspSampleNodes> nodes{};
    for (PdspSampleNode& node : nodes) {
        node.sum.fill(0);
        node.lower.fill(-0x800000);
        node.upper.fill(0x7FFFFF);
    }
    return nodes;
}

inline constexpr int64_t kPdspUnbounded = int64_t(1) << 40;

constexpr std::array<int64_t, kPdspChunkNodes> pdsp_unbounded_nodes() {
    std::array<int64_t, kPdspChunkNodes> bounds{};
    bounds.fill(kPdspUnbounded);
    return bounds;
}

enum PdspChunkVariant : int {
    kPdspVariantSilent = 0,
    kPdspVariantReduced = 1,
    kPdspVariantFull = 2,
};

// What the fast paths did, for tests and benchmarks.
struct PdspFastTrace {
    std::array<uint64_t, 3> variant_calls{};  // block-path calls by PdspChunkVariant
    uint64_t split_calls = 0;                 // block-path calls cut into more than one run
    uint64_t paged_calls = 0;                 // calls sent sample by sample by a new page of address word 0
    std::array<uint64_t, kPdspFastPrograms * kPdspHandlerIndexes> handler_calls{};
    uint64_t plain_nodes = 0;       // chunk nodes whose terms summed without saturating
    uint64_t saturating_nodes = 0;  // and with saturation after each term
    uint64_t one_pass_nodes = 0;    // deferred nodes evaluated on their base in one pass
    uint64_t term_nodes = 0;        // and term by term
    uint64_t scratch_closes = 0;    // program-2 runs whose last sample read a non-zero register 4
    uint64_t entry_decodes = 0;     // chunks that took their channel rows from the block entry
};

struct PdspUnit {
    std::array<int32_t, kPdspRegisters> registers{};  // 24-bit values, sign-extended
    std::array<uint32_t, kPdspSteps> step_words{};
    std::array<int32_t, kPdspSteps> coefficients{};  // -128..127
    std::array<int32_t, kPdspSteps> shifts{};        // 0 or 4
    std::array<uint8_t, kPdspSteps> selectors{};     // 0..31
    std::array<uint16_t, kPdspSteps / 4> address_words{};
    // 0x8000 words: every write also lands at index + 0x4000, so a run of reads from one address needs no wrap.
    std::vector<int32_t> delay_memory;
    uint16_t base = 0;
    int32_t pending0 = 0;  // results of steps 254 and 255, landing at the next sample's steps 0 and 1
    int32_t pending1 = 0;
    int32_t latch1 = 0;
    int32_t latch0 = 0;
    int32_t latch2 = 0;
    int32_t latch3 = 0;
    uint8_t latched_r0 = 0;
    uint16_t latched_h0 = 0;
    uint16_t latched_a0 = 0;
    uint8_t running = 0;
    uint8_t mode = 0;
    uint8_t auto_clear = 0;
    uint32_t quiet_count = 0;
    uint8_t memory_silent = 0;
    uint32_t scan_position = 0;
    uint64_t samples_run = 0;
    std::array<uint64_t, 4> fallback_samples{};  // indexed by PdspFallback

    // Program analysis.
    uint8_t program_changed = 0;
    uint8_t recheck_on_change = 0;
    uint32_t changed_channels = 0;
    int32_t program_index = -1;
    uint32_t irregular_channels = 0;
    uint32_t unsupported_channels = 0;
    uint32_t zero_channels = 0;
    uint32_t channels_into_5_6 = 0;
    uint8_t state0_valid = 0;
    uint8_t quiet_ok_state0 = 0;
    uint8_t quiet_ok_state1 = 0;
    // Program 2 only: register 0 is scratch and register 4 and input channel 28 may carry while the fast paths
    // run, which then form what register 4's products leave in register 0 and latches 2 and 3.
    uint8_t reg4_to_scratch = 0;
    // Per channel and send: the fast path's per-sample bus and block bus (255 = none); per channel the group
    // (bit 0: a send into register 5 or 6, bit 1: into 16 or 18).
    std::array<std::array<uint8_t, 2>, kPdspChannels> channel_bus{};
    std::array<std::array<uint8_t, 2>, kPdspChannels> channel_block_bus{};
    std::array<uint8_t, kPdspChannels> channel_group{};
    uint8_t address_changed = 0;
    uint8_t reduced = 0;
    PdspRunnerSwitch runner_switch = PdspRunnerSwitch::fast;
    std::array<int32_t, 2> run_length_cache{-1, -1};  // hazard-free run of the full and the reduced variant

    // Fast-path statistics: samples run by live fast-path code, by silent fast-path code, and in chunks.
    uint64_t block_samples = 0;
    uint64_t silent_samples = 0;
    uint64_t chunk_samples = 0;
    PdspFastTrace fast_trace{};

    // The chunk path's sends per input channel, taken again after any step write or new routing, and the
    // channels with a send.
    std::array<std::array<PdspChunkSend, 2>, kPdspChannels> chunk_sends{};
    uint32_t chunk_sending = 0;
    // Per chunk node, the channels that send into it, each one's weight (its two sends' added) and the sends in
    // channel order.
    std::array<uint32_t, kPdspChunkNodes> chunk_node_senders{};
    std::array<std::array<int32_t, kPdspChannels>, kPdspChunkNodes> chunk_node_weights{};
    std::array<std::array<PdspNodeTerm, kPdspNodeTermRoom>, kPdspChunkNodes> chunk_node_sends{};
    std::array<int32_t, kPdspChunkNodes> chunk_node_send_count{};
    // The same sends as a plain sum takes them, in any order: first those whose product needs no rounding, with
    // the product's multiplier, then the halved ones on odd coefficients, with the coefficient.
    std::array<std::array<PdspPlainTerm, kPdspNodeTermRoom>, kPdspChunkNodes> chunk_node_plain{};
    std::array<int32_t, kPdspChunkNodes> chunk_node_exact_count{};
    uint8_t chunk_sends_stale = 1;

    // Chunk nodes of the current run. The rows start on cache lines, so that no load of eight lanes splits one.
    alignas(64) PdspChunkRows chunk_rows{};
    uint32_t node_dirty = 0;
    std::array<std::array<PdspNodeTerm, kPdspNodeTermRoom>, kPdspChunkNodes> node_terms{};
    std::array<int32_t, kPdspChunkNodes> node_term_count{};
    uint32_t node_send_terms = 0;  // nodes whose terms are their send list in `chunk_node_sends` as it stands
    // Per chunk node, the largest magnitude its terms can sum to over the run; while a direct node's stays within
    // 24 bits its row is a plain sum, and a deferred node's row holds its terms' plain sum beside the terms.
    std::array<int64_t, kPdspChunkNodes> node_bound = pdsp_unbounded_nodes();
    alignas(64) std::array<std::array<int32_t, kPdspMaxRun>, kPdspChannels> chan_values{};
    std::array<int32_t, kPdspMaxRun + 1> reg4_series{};  // register 4 at the run's start, then channel 28
    std::array<std::array<int32_t, kPdspMaxRun>, 2> ch31_products{};

    // Per-sample nodes of the current block.
    std::array<PdspSampleNode, kPdspSampleNodes> sample_nodes = pdsp_reset_sample_nodes();
    uint32_t sample_nodes_dirty = 0;
    int32_t sample_nodes_len = 0;
    std::array<int32_t, kPdspMaxRun> ch28_inputs{};

    // The current block. Where the block entry decoded every channel with its activity test, the rows are in
    // `chan_values` for `decoded_count` samples from `decoded_input`, with their peaks; the entry does so while
    // the last block carried signal in most channel groups.
    std::array<uint32_t, kPdspMaxRun> input_or{};
    const uint32_t* decoded_input = nullptr;
    uint32_t decoded_count = 0;
    std::array<int32_t, kPdspChannels> decoded_peaks{};
    uint8_t decode_at_entry = 0;
    std::array<std::array<uint32_t, kPdspChannels>, kPdspMaxRun> input_copy{};
};

void pdsp_unit_init(PdspUnit& unit);
