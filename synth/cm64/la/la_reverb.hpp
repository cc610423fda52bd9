#pragma once
// The LA part's reverb: the reverb ROM's microprograms, executed once symbolically per setting at build time
// into data-flow descriptions, compiled into block programs, and run over whole blocks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

inline constexpr size_t kLaReverbRomSize = 32768;
inline constexpr size_t kLaReverbSettingCount = 256;
inline constexpr size_t kLaReverbMemoryWords = 16384;
inline constexpr uint32_t kLaReverbAddressMask = 0x3FFF;
inline constexpr uint64_t kLaReverbDefaultSetting = 29;
inline constexpr uint32_t kLaReverbQuietLimit = 32768;

// Term kinds of the linear forms: the two inputs, a tap (a word written in an earlier sample) and a write of
// the same sample period.
enum LaReverbTermKind : uint8_t { kLaTermInput0 = 0, kLaTermInput1 = 1, kLaTermTap = 2, kLaTermWrite = 3 };

struct LaReverbWrite {
    uint16_t address;
    uint32_t first_term;
    uint32_t term_count;
};

struct LaReverbTerm {
    uint8_t kind;
    uint16_t index;
    float weight;
};

struct LaReverbSetting {
    std::vector<uint16_t> taps;
    std::vector<LaReverbWrite> writes;
    std::vector<LaReverbTerm> terms;
    uint32_t out_1_first = 0;  // the accumulator at the start of step 56
    uint32_t out_1_count = 0;
    uint32_t out_2_first = 0;  // the accumulator at the start of step 47
    uint32_t out_2_count = 0;
};

struct LaReverbAccess {
    uint32_t row;
    uint32_t offset;
};

struct LaReverbNode {
    uint32_t row;
    uint32_t first_term;
    uint32_t term_count;
    uint32_t first_copy;
    uint32_t copy_count;
};

enum LaReverbEntryKind : uint8_t { kLaEntryNode = 0, kLaEntryGroup = 1 };

struct LaReverbScheduleEntry {
    uint8_t kind;
    uint32_t index;
};

struct LaReverbSection {
    uint32_t a;
    uint32_t b;
    uint32_t c;
    uint32_t state;
    float g1;
    float g2;
};

struct LaReverbGroup {
    LaReverbSection sections[4];
    uint8_t two_stage;
    uint32_t first_node;
    uint32_t node_count;
};

struct LaReverbRowTerm {
    uint32_t row;
    float weight;
};

struct LaReverbCopy {
    uint32_t row;
    int32_t shift;  // 1..31
};

struct LaReverbProgram {
    std::vector<LaReverbAccess> reads;
    std::vector<LaReverbAccess> writes;
    std::vector<LaReverbNode> nodes;
    std::vector<LaReverbScheduleEntry> schedule;
    std::vector<LaReverbGroup> groups;
    std::vector<LaReverbRowTerm> row_terms;
    std::vector<LaReverbCopy> copies;
    uint32_t out_1_first = 0;
    uint32_t out_1_count = 0;
    uint32_t out_2_first = 0;
    uint32_t out_2_count = 0;
    uint8_t compiled = 0;  // 0: the setting did not compile and runs with the reverb off
};

struct LaReverb {
    std::vector<LaReverbProgram> programs;
    std::vector<float> work;
    uint64_t max_taps = 0;
    uint64_t max_writes = 0;
    uint64_t setting = 0;
    float memory[kLaReverbMemoryWords] = {};
    uint32_t position = 0;  // cleared with `memory`: the two are contiguous
    uint8_t silent = 1;
    uint32_t quiet_samples = 0;
    uint64_t samples_run = 0;
};
static_assert(offsetof(LaReverb, position) == offsetof(LaReverb, memory) + sizeof(float) * kLaReverbMemoryWords);

// A linear form of the symbolic execution: (kind << 16 | index, weight) pairs with distinct keys.
using LaLinearForm = std::vector<std::pair<uint32_t, double>>;

// Appends the form's non-zero pairs, sorted by key then weight, as terms; returns how many it appended.
uint32_t la_reverb_append_terms(const LaLinearForm& form, std::vector<LaReverbTerm>& terms);

// Symbolic execution of one setting's sample period.
LaReverbSetting la_reverb_parse_setting(std::span<const uint8_t> image, uint32_t mode, uint32_t level, uint32_t time);

// The 256 settings in index order; false for an image of the wrong size or a setting without a write.
bool la_reverb_rom_parse(std::span<const uint8_t> image, std::vector<LaReverbSetting>& settings);

// Parses, sizes and compiles every setting and clears the run-time state. A setting that does not compile is
// logged once and keeps its reverb off; a ROM that does not parse leaves the reverb unbuilt and returns false.
bool la_reverb_build(LaReverb& reverb, std::span<const uint8_t> image);

// Delay memory and position cleared, silent, default setting; the programs stay.
void la_reverb_reset(LaReverb& reverb);

// Work-buffer rows (float indexes of their first sample) for a reverb of the given largest tap and write counts.
struct LaReverbRows {
    uint32_t taps;
    uint32_t writes;
    uint32_t tap(uint32_t k) const { return 64 + 32 * k; }
    uint32_t write(uint32_t w) const { return 64 + 32 * (taps + w); }
    uint32_t zero() const { return 64 + 32 * (taps + writes); }
    uint32_t discard() const { return zero() + 32; }
    uint32_t filler() const { return zero() + 64; }
    uint32_t work_size() const { return zero() + 96; }
};
inline constexpr uint32_t kLaReverbInput0Row = 0;
inline constexpr uint32_t kLaReverbInput1Row = 32;
