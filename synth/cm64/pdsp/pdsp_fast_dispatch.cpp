/*
 * Takes a block of one of the three programs and either cuts it into chunks for a whole-run
 * variant or hands it to a step runner that goes sample by sample. Silence and the state bit are
 * worked out first from the unit and the live channels, then a variant and a run length are
 * chosen, and a length too short for the block falls back to the step runner. The length comes
 * from constant tables of delay accesses, compared pairwise at the unit's present addresses. It is
 * cached in the unit until `address_changed` is set, so code that alters an address word has to
 * set that flag.
 */
#include "synth/cm64/pdsp/pdsp_fast_dispatch.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "synth/cm64/pdsp/pdsp_block_run.hpp"
#include "synth/cm64/pdsp/pdsp_chunk_nodes.hpp"
#include "synth/cm64/pdsp/pdsp_fast0_steps.hpp"
#include "synth/cm64/pdsp/pdsp_fast12_steps.hpp"
#include "synth/cm64/pdsp/pdsp_fast_blocks.hpp"

namespace {

// One delay access of a chunk variant: its address word, the program step that makes it, the variant's stage
// that performs it, whether that stage runs sample by sample, and whether it writes.
struct PdspDelayAccess {
    int8_t slot;
    uint8_t reserved;
    int16_t step;
    uint8_t stage;
    uint8_t sample_major;
    uint8_t write;
    uint8_t reserved2;
};
static_assert(sizeof(PdspDelayAccess) == 8);

// A write the variant leaves out: allowed only onto the word that step 251 clears every sample.
struct PdspSkippedWrite {
    int8_t slot;
    uint8_t reserved;
    int16_t step;
};
static_assert(sizeof(PdspSkippedWrite) == 4);

// Packs one table row: `access(16, 85, 4, 0, 0)` says that step 85 reads through address word 16
// in stage 4, which runs step by step over the whole run.
constexpr PdspDelayAccess access(int slot, int step, int stage, int sample_major, int write) {
    return {int8_t(slot), 0, int16_t(step), uint8_t(stage), uint8_t(sample_major), uint8_t(write), 0};
}

constexpr PdspSkippedWrite skipped(int slot, int step) {
    return {int8_t(slot), 0, int16_t(step)};
}

// The stage numbers have to follow the order in which the variant really runs its stages, because
// the run length is derived from them alone. An access that moves to another stage, or a new one,
// needs its row changed here, or a clash of order goes unnoticed.
constexpr PdspDelayAccess kFullAccesses[] = {
    access(0, 31, 0, 0, 0),   access(1, 32, 0, 0, 0),   access(2, 33, 0, 0, 0),   access(3, 34, 0, 0, 0),
    access(4, 35, 0, 0, 0),   access(5, 56, 1, 0, 0),   access(6, 57, 1, 0, 0),   access(7, 58, 1, 0, 0),
    access(8, 59, 1, 0, 0),   access(9, 60, 1, 0, 0),   access(26, 138, 2, 0, 0), access(12, 67, 3, 1, 0),
    access(11, 69, 3, 1, 0),  access(15, 76, 3, 1, 1),  access(17, 87, 3, 1, 1),  access(25, 136, 3, 1, 0),
    access(29, 146, 3, 1, 1), access(53, 251, 3, 1, 1), access(16, 85, 4, 0, 0),  access(18, 99, 4, 0, 0),
    access(19, 100, 4, 0, 0), access(20, 105, 4, 0, 1), access(21, 106, 4, 0, 1), access(22, 113, 4, 0, 0),
    access(24, 116, 4, 0, 1), access(27, 141, 5, 0, 0), access(30, 147, 5, 0, 1), access(31, 148, 5, 0, 1),
    access(32, 178, 6, 0, 0), access(33, 179, 6, 0, 0), access(34, 180, 6, 0, 0), access(35, 181, 6, 0, 0),
    access(36, 186, 6, 0, 1), access(37, 187, 6, 0, 1), access(38, 188, 6, 0, 1), access(39, 190, 6, 0, 1),
};
constexpr PdspSkippedWrite kFullSkipped[] = {skipped(13, 73), skipped(28, 145), skipped(43, 215), skipped(44, 217)};

// The same step can sit in another stage than in the full variant: step 113 is in stage 4 there
// but in the sample-by-sample stage 3 here, so the two rows can give different lengths for the
// same addresses.
constexpr PdspDelayAccess kReducedAccesses[] = {
    access(0, 31, 0, 0, 0),   access(5, 56, 1, 0, 0),   access(26, 138, 2, 0, 0), access(12, 67, 3, 1, 0),
    access(11, 69, 3, 1, 0),  access(15, 76, 3, 1, 1),  access(17, 87, 3, 1, 1),  access(22, 113, 3, 1, 0),
    access(27, 141, 3, 1, 0), access(29, 146, 3, 1, 1), access(30, 147, 3, 1, 1), access(53, 251, 3, 1, 1),
};
constexpr PdspSkippedWrite kReducedSkipped[] = {
    skipped(13, 73),  skipped(20, 105), skipped(21, 106), skipped(24, 116), skipped(28, 145), skipped(31, 148),
    skipped(36, 186), skipped(37, 187), skipped(38, 188), skipped(39, 190), skipped(43, 215), skipped(44, 217),
};

struct PdspAccessPlan {
    std::span<const PdspDelayAccess> accesses;
    std::span<const PdspSkippedWrite> skipped;
};

// Indexed by the `row` of `pdsp_hazard_free_length`, which is also the index into the unit's
// length cache.
constexpr std::array<PdspAccessPlan, 2> kPdspDelayAccessPlan = {{
    {kFullAccesses, kFullSkipped},
    {kReducedAccesses, kReducedSkipped},
}};

// Negative because 0 is a real result, meaning that no chunk is possible, and has to be cached
// like the others.
constexpr int32_t kNoRunLength = -1;
// A block longer than this takes a chunk variant only if runs of at least 8 samples are possible;
// a shorter block needs a run that covers it whole.
constexpr uint32_t kMinimumRun = 8;

// Whether the stage order of the variant meets the word that accesses i and j share `f` samples apart in the
// order the program meets it.
bool orders_agree(const PdspDelayAccess& i, const PdspDelayAccess& j, int f) {
    // The base falls by one per sample, so a word reached through address A now is reached through
    // A + f after f samples. A positive f therefore means that j meets the word later than i; with
    // f zero both meet it in the same sample and the step number decides.
    const bool program_i_first = f > 0 || (f == 0 && i.step < j.step);
    bool block_i_first;
    if (i.stage != j.stage) {
        block_i_first = i.stage < j.stage;
    } else if (i.sample_major) {
        // A stage that runs sample by sample keeps the program's order by itself.
        block_i_first = program_i_first;
    } else {
        // Here one step covers the whole run before the next step starts, so the lower step comes
        // first whatever the distance in samples.
        block_i_first = i.step < j.step;
    }
    return program_i_first == block_i_first;
}

int32_t compute_run_length(const PdspUnit& unit, const PdspAccessPlan& plan) {
    const auto a = [&](int slot) { return int(unit.address_words[size_t(slot)]); };
    int32_t length = kPdspMaxRun;
    for (size_t x = 0; x < plan.accesses.size(); ++x) {
        for (size_t y = x + 1; y < plan.accesses.size(); ++y) {
            const PdspDelayAccess& i = plan.accesses[x];
            const PdspDelayAccess& j = plan.accesses[y];
            // Two reads of a word can change places without effect, so only pairs with a write
            // count.
            if (!i.write && !j.write) continue;
            // The distance is taken around the ring and brought to the nearer side: from address 2
            // to address 16380 the masked difference is 16378, which becomes -6.
            int f = (a(j.slot) - a(i.slot)) & int(kPdspDelayMask);
            if (f > 8192) f -= 16384;
            const int32_t g = std::abs(f);
            // A run of g samples holds no two samples that are g apart, so cutting to g keeps the
            // clashing pair out of one run. With word 15 at 105 and word 16 at 100, f is -5: the
            // program reads the word in step 85 five samples before step 76 writes it, but stage 3
            // writes before stage 4 reads, so the run is cut to 5. A clash within one sample gives
            // 0.
            if (g < length && !orders_agree(i, j, f)) length = g;
        }
    }
    const int a53 = a(53) & int(kPdspDelayMask);
    for (const PdspSkippedWrite& w : plan.skipped) {
        // Elsewhere than on the word of step 251 the left-out value would stay in memory for later
        // samples to read, so no chunk is allowed.
        if ((a(w.slot) & int(kPdspDelayMask)) != a53) return 0;
        for (const PdspDelayAccess& r : plan.accesses) {
            // Even on that word, a read after the left-out write and before step 251 would have
            // seen the value in the same sample.
            if (!r.write && r.step <= 250 && r.step > w.step && (a(r.slot) & int(kPdspDelayMask)) == a53) return 0;
        }
    }
    return length;
}

// A recognised program's fast path: its chunk start, variants, per-sample preparation and step runners.
struct PdspFastPath {
    int program;
    void (*begin_block)(const PdspChunk&, bool, bool);
    std::array<PdspChunkBlock, 3> variants;  // by PdspChunkVariant
    void (*prepare_steps)(const PdspChunk&, bool, bool);
};

// The position has to equal the program number, since the drivers pick their entry by it. The
// variants are shared; the chunk start and the preparation are what differ.
constexpr std::array<PdspFastPath, kPdspFastPrograms> kPaths = {{
    {0,
     pdsp_fast0_begin_block,
     {pdsp_fast_block_silent, pdsp_fast_block_reduced, pdsp_fast_block_full},
     pdsp_fast0_prepare_steps},
    {1,
     pdsp_fast1_begin_block,
     {pdsp_fast_block_silent, pdsp_fast_block_reduced, pdsp_fast_block_full},
     pdsp_fast1_prepare_steps},
    {2,
     pdsp_fast2_begin_block,
     {pdsp_fast_block_silent, pdsp_fast_block_reduced, pdsp_fast_block_full},
     pdsp_fast2_prepare_steps},
}};

bool state_bit(const PdspUnit& unit, uint32_t live) {
    if (live >> 28 & 1 || pdsp_effective_register(unit, 4) != 0) return true;
    return !unit.state0_valid;
}

// Nothing reaches the delay network and the network holds nothing: only the direct paths sound.
bool block_silent(PdspUnit& unit, uint32_t live, bool state) {
    const uint8_t quiet_ok = state ? unit.quiet_ok_state1 : unit.quiet_ok_state0;
    if (!quiet_ok || (live & unit.channels_into_5_6)) return false;
    // Values still held in registers 5 and 6 count as well as live channels, as they can feed the
    // network without any new input. The memory is asked about last, once the other conditions
    // hold.
    if (pdsp_effective_register(unit, 5) != 0 || pdsp_effective_register(unit, 6) != 0) return false;
    return pdsp_memory_is_silent(unit);
}

struct RunChoice {
    int32_t length;
    PdspChunkVariant variant;
};

RunChoice choose_run(PdspUnit& unit, uint32_t count, bool silent) {
    // The silent variant makes no delay accesses, so the addresses set no limit.
    if (silent) return {kPdspMaxRun, kPdspVariantSilent};
    // The program's first delay read takes its top bits from the latched page, a chunk from the word itself.
    if ((unit.address_words[0] & 0xF000) != unit.latched_h0) {
        ++unit.fast_trace.paged_calls;
        return {0, kPdspVariantFull};
    }
    // With 32 samples asked for, a reduced length of 6 is refused and the full variant is tried;
    // with 5 asked for, the same 6 is enough.
    const int32_t needed = int32_t(std::min(count, kMinimumRun));
    if (unit.reduced) {
        const int32_t reduced = pdsp_hazard_free_length(unit, 1);
        if (reduced >= needed) return {reduced, kPdspVariantReduced};
    }
    return {pdsp_hazard_free_length(unit, 0), kPdspVariantFull};
}

uint32_t group_bits(const PdspUnit& unit, uint32_t live) {
    uint32_t groups = 0;
    for (int c = 0; c < kPdspChannels; ++c) {
        if (live >> c & 1) groups |= unit.channel_group[size_t(c)];
    }
    return groups;
}

void run_per_sample(const PdspFastPath& path, PdspUnit& unit, const PdspChunk& block, bool silent, bool state,
                    bool ch31, std::span<PdspOutputRecord> outputs) {
    path.prepare_steps(block, state, ch31);
    // The two group bits move to bits 3 and 4. For example, group bits 2, no channel 31, not
    // silent and state set give 16 + 4 + 1 = 21.
    const uint32_t index =
        (group_bits(unit, block.live) << 3 & 0x18) | uint32_t(ch31) << 1 | uint32_t(!silent) << 2 | uint32_t(state);
    ++unit.fast_trace.handler_calls[size_t(path.program * kPdspHandlerIndexes) + index];
    pdsp_step_handler(path.program, int(index))(unit, block.count, outputs.data());
}

void run_fast_path(const PdspFastPath& path, PdspUnit& unit, uint32_t count, std::span<const uint32_t> inputs,
                   std::span<PdspOutputRecord> outputs, uint32_t live) {
    if (count == 0) return;
    const bool state = state_bit(unit, live);
    const bool silent = block_silent(unit, live, state);
    const RunChoice choice = choose_run(unit, count, silent);
    const uint32_t zero_level = unit.mode & kPdspModeTwosComplement ? 0 : 0x20000;
    const bool ch31 = live >> 31 & 1;
    // This also catches length 0, so the loop below has a length of at least 1 and moves forward
    // on each pass.
    if (choice.length < int32_t(std::min(count, kMinimumRun)) || unit.runner_switch == PdspRunnerSwitch::per_sample) {
        run_per_sample(path, unit, PdspChunk{unit, count, live, inputs.data(), zero_level}, silent, state, ch31,
                       outputs);
        return;
    }
    ++unit.fast_trace.variant_calls[size_t(choice.variant)];
    if (uint32_t(choice.length) < count) ++unit.fast_trace.split_calls;
    const PdspChunkBlock variant = path.variants[size_t(choice.variant)];
    for (uint32_t e = 0; e < count;) {
        // A length of 12 splits 32 samples into chunks of 12, 12 and 8. Inputs, outputs and
        // activity all advance by the same e, the inputs by a whole row of channels per sample.
        const uint32_t n = std::min(uint32_t(choice.length), count - e);
        const PdspChunk chunk{unit, n, live, inputs.data() + size_t(e) * kPdspChannels, zero_level};
        // Runs once per chunk, ahead of the variant, not once per block.
        path.begin_block(chunk, state, ch31);
        variant(chunk, outputs.data() + e, unit.input_or.data() + e, state, ch31);
        unit.chunk_samples += n;
        e += n;
    }
}

}  // namespace

int32_t pdsp_hazard_free_length(PdspUnit& unit, int row) {
    if (unit.address_changed) {
        unit.address_changed = 0;
        // Both rows are dropped together because they share the one flag: clearing it for the
        // asked row alone would leave the other with a length for old addresses.
        unit.run_length_cache.fill(kNoRunLength);
    }
    int32_t& cached = unit.run_length_cache[size_t(row)];
    if (cached < 0) cached = compute_run_length(unit, kPdspDelayAccessPlan[size_t(row)]);
    return cached;
}

void pdsp_fast0_run(PdspUnit& unit, uint32_t count, std::span<const uint32_t> inputs,
                    std::span<PdspOutputRecord> outputs, uint32_t live) {
    run_fast_path(kPaths[0], unit, count, inputs, outputs, live);
}

void pdsp_fast1_run(PdspUnit& unit, uint32_t count, std::span<const uint32_t> inputs,
                    std::span<PdspOutputRecord> outputs, uint32_t live) {
    run_fast_path(kPaths[1], unit, count, inputs, outputs, live);
}

void pdsp_fast2_run(PdspUnit& unit, uint32_t count, std::span<const uint32_t> inputs,
                    std::span<PdspOutputRecord> outputs, uint32_t live) {
    run_fast_path(kPaths[2], unit, count, inputs, outputs, live);
}

PdspStepRunner pdsp_step_handler(int program, int index) {
    using Row = const std::array<PdspStepRunner, kPdspHandlerIndexes>& (*)();
    constexpr std::array<Row, kPdspFastPrograms> kRows = {pdsp_fast0_step_runners, pdsp_fast1_step_runners,
                                                          pdsp_fast2_step_runners};
    // Neither index is checked, so `program` has to be 0 to 2 and `index` below
    // `kPdspHandlerIndexes`.
    return kRows[size_t(program)]()[size_t(index)];
}

PdspFastRun pdsp_fast_driver(int program) {
    constexpr std::array<PdspFastRun, kPdspFastPrograms> kDrivers = {pdsp_fast0_run, pdsp_fast1_run, pdsp_fast2_run};
    return kDrivers[size_t(program)];
}
