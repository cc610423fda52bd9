/*
 * Turns XG effect type numbers (MSB and LSB) into the contexts that the effect blocks are
 * configured from. A type is resolved to a kind, from a few fixed exceptions or a ROM byte table,
 * and to a type index from the ROM's group tables; kind and index then select a program number
 * from a table held here. make_block_context joins these with common words and with default
 * parameters read from the ROM, and set_context_word later changes single words and refreshes the
 * held copies tied to them. Reverb and chorus take a separate path through their own ROM tables,
 * ending in a system_effect_context.
 */
#include "synth/mu2000/parameters/effect_contexts.hpp"

#include <algorithm>
#include <initializer_list>
#include <span>

namespace smu2000 {
namespace {

// Kind bytes indexed by type MSB, one table per class. The insertion table lies 2144 bytes after
// the variation table, the same distance as between the two class columns of index_groups.
constexpr int64_t variation_kind_table = 0x162FF8;
constexpr int64_t insertion_kind_table = 0x163858;

// A range of type MSBs that share one table layout: a row per MSB, row_length bytes long, with one
// byte per LSB. The valid byte tells whether an LSB has its own entry; the index byte at the same
// position is the type index.
struct index_group {
    int32_t first_msb;
    int32_t last_msb;
    int32_t row_length;
    std::array<int64_t, 2> valid;  // class 0, class 1
    std::array<int64_t, 2> index;
};

// Each valid table starts where its index table ends: the first group has 6 MSBs of 20 bytes, and
// 1454200 + 120 = 1454320. The ranges do not overlap, and an MSB between them, such as 0x0C,
// matches no group.
constexpr std::array<index_group, 7> index_groups = {{
    {0x00, 0x05, 20, {1454320, 1456464}, {1454200, 1456344}},
    {0x06, 0x0B, 17, {1454542, 1456686}, {1454440, 1456584}},
    {0x10, 0x16, 9, {1454707, 1456851}, {1454644, 1456788}},
    {0x40, 0x4E, 22, {1455100, 1457244}, {1454770, 1456914}},
    {0x50, 0x58, 20, {1455610, 1457754}, {1455430, 1457574}},
    {0x5D, 0x67, 18, {1455988, 1458132}, {1455790, 1457934}},
    {0x68, 0x76, 1, {1456201, 1458345}, {1456186, 1458330}},
}};

// Kind 0 sets this width, as its row fills all 35 entries; shorter rows end in zeros.
constexpr int32_t program_indexes = 35;
using program_row = std::array<uint8_t, program_indexes>;

// Entries past the list stay 0. A list longer than the row cannot compile, since the table is
// evaluated as a constant expression.
constexpr program_row row_of(std::initializer_list<uint8_t> values) {
    program_row row{};
    size_t i = 0;
    for (uint8_t v : values) row[i++] = v;
    return row;
}

constexpr program_row row_at_one(uint8_t program) {
    program_row row{};
    row[1] = program;
    return row;
}

// Indexes 1-8 and 13-29 give program 40 and 9-12 give 41; index 0 and indexes 30-34 stay 0.
constexpr program_row reverb_family_row() {
    program_row row{};
    for (size_t i = 1; i < 30; ++i) row[i] = i >= 9 && i <= 12 ? 41 : 40;
    return row;
}

// The row is the kind and the column the type index. Kinds 8 and 12 have no programs, in step with
// their zero offsets in the tables below. Programs 50-63 occur only in kinds 19-31;
// make_block_context tests for that range.
constexpr std::array<program_row, 32> program_table = {
    row_of({0, 0, 18, 18, 0, 18, 18, 18, 18, 18, 19, 19, 19, 20, 21, 22, 23, 24, 25, 25, 26, 18, 18, 18, 18, 18, 19, 21, 18,
            18, 18, 19, 19, 20, 19}),
    row_of({0, 27, 28, 29, 30, 31, 27, 29, 30, 30, 29, 30, 30, 29, 29, 30, 30}),
    row_of({0, 38, 39, 38, 38, 38, 39}),
    row_of({0, 15, 15, 15, 15, 16, 16, 16}),
    row_of({0, 47, 48, 47, 47, 48, 48, 48, 47, 47, 47, 48, 48, 48, 48}),
    row_of({0, 3, 3, 4, 5, 6, 7, 8, 6, 4, 4, 7}),
    reverb_family_row(),
    row_of({0, 33, 33, 34, 35, 36, 37, 37, 37, 33}),
    row_of({}),
    row_of({0, 42, 43}),
    row_of({0, 46}),
    row_of({0, 17}),
    row_of({}),
    row_of({0, 49, 49, 0, 0, 49, 49}),
    row_of({0, 1, 1, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1}),
    row_of({0, 9, 9, 10, 10}),
    row_of({0, 44, 44, 45, 45, 45, 45, 45}),
    row_of({0, 11, 11, 12, 13, 13, 14}),
    row_of({0, 32}),
    row_at_one(50),
    row_at_one(51),
    row_at_one(52),
    row_at_one(53),
    row_at_one(54),
    row_at_one(55),
    row_at_one(56),
    row_at_one(57),
    row_of({0, 58, 59}),
    row_at_one(60),
    row_at_one(61),
    row_at_one(62),
    row_at_one(63),
};

// Per kind: the type-index byte table, the program records and the default-parameter records.
using offset_row = std::array<int64_t, 3>;
using offset_table = std::array<offset_row, 32>;

// Serves block numbers other than 0. The third offset of a row is where make_block_context finds
// the default parameters, 32 bytes per type index; a 0 there means the kind has none to load.
constexpr offset_table insertion_2_4_offsets = {{
    {0x1B4078, 0x1B33B8, 0x169770}, {0x1B4904, 0x1B409C, 0x1B46E4}, {0x1B5964, 0x1B5560, 0x1B5884},
    {0x1B3154, 0x1B2D30, 0x1B3054}, {0x1B71E0, 0x1B6CDC, 0x1B7000}, {0x1B20DC, 0x1B1914, 0x1B1F5C},
    {0x1B615C, 0x1B596C, 0x1B5D9C}, {0x1B5554, 0x1B4B74, 0x1B53D4}, {0, 0, 0},
    {0x1B6500, 0x1B617C, 0x1B64A0}, {0x1B6A7C, 0x1B6824, 0x1B6A3C}, {0x1B33B4, 0x1B315C, 0x1B3374},
    {0, 0, 0},                      {0x1B74E8, 0x1B71F0, 0x1B7408}, {0x1B1904, 0x1B1440, 0x1B1764},
    {0x1B291C, 0x1B20E8, 0x1B283C}, {0x1B681C, 0x1B6504, 0x1B671C}, {0x1B2D28, 0x1B2924, 0x169ED0},
    {0x1B4B70, 0x1B4918, 0x1B4B30}, {0x1B7748, 0x1B74F0, 0x1B7708}, {0x1B79A4, 0x1B774C, 0x1B7964},
    {0x1B7C00, 0x1B79A8, 0x1B7BC0}, {0x1B7E5C, 0x1B7C04, 0x1B7E1C}, {0x1B80B8, 0x1B7E60, 0x1B8078},
    {0x1B8314, 0x1B80BC, 0x1B82D4}, {0x1B8570, 0x1B8318, 0x1B8530}, {0x1B87CC, 0x1B8574, 0x1B878C},
    {0x1B8A48, 0x1B87D0, 0x1B89E8}, {0x1B8CA4, 0x1B8A4C, 0x1B8C64}, {0x1B8F00, 0x1B8CA8, 0x1B8EC0},
    {0x1B915C, 0x1B8F04, 0x1B911C}, {0x1B93B8, 0x1B9160, 0x1B9378},
}};

constexpr offset_table variation_offsets = {{
    {0x1847B0, 0x183AF0, 0x168CF0}, {0x18503C, 0x1847D4, 0x184E1C}, {0x185E44, 0x185A40, 0x185D64},
    {0x18388C, 0x183468, 0x18378C}, {0x1876C0, 0x1871BC, 0x1874E0}, {0x182D50, 0x182588, 0x182BD0},
    {0x18663C, 0x185E4C, 0x18627C}, {0x185A34, 0x1852AC, 0x1858F4}, {0, 0, 0},
    {0x1869E0, 0x18665C, 0x186980}, {0x186F5C, 0x186D04, 0x186F1C}, {0x183AEC, 0x183894, 0x183AAC},
    {0, 0, 0},                      {0x1879C8, 0x1876D0, 0x1878E8}, {0x182578, 0x1820B4, 0x1823D8},
    {0x183054, 0x182D5C, 0x182F74}, {0x186CFC, 0x1869E4, 0x186BFC}, {0x183460, 0x18305C, 0x1695B0},
    {0x1852A8, 0x185050, 0x185268}, {0x187C28, 0x1879D0, 0x187BE8}, {0x187E84, 0x187C2C, 0x187E44},
    {0x1880E0, 0x187E88, 0x1880A0}, {0x18833C, 0x1880E4, 0x1882FC}, {0x188598, 0x188340, 0x188558},
    {0x1887F4, 0x18859C, 0x1887B4}, {0x188A50, 0x1887F8, 0x188A10}, {0x188CAC, 0x188A54, 0x188C6C},
    {0x188F28, 0x188CB0, 0x188EC8}, {0x189184, 0x188F2C, 0x189144}, {0x1893E0, 0x189188, 0x1893A0},
    {0x18963C, 0x1893E4, 0x1895FC}, {0x189898, 0x189640, 0x189858},
}};

constexpr offset_table insertion_1_offsets = {{
    {0x17C1E8, 0x17B528, 0x169150}, {0x17CA74, 0x17C20C, 0x17C854}, {0x17DAD4, 0x17D6D0, 0x17D9F4},
    {0x17B2C0, 0x17AD70, 0x17B1A0}, {0x17F350, 0x17EE4C, 0x17F170}, {0x17A658, 0x179E90, 0x17A4D8},
    {0x17E2CC, 0x17DADC, 0x17DF0C}, {0x17D6C4, 0x17CCE4, 0x17D544}, {0, 0, 0},
    {0x17E670, 0x17E2EC, 0x17E610}, {0x17EBEC, 0x17E994, 0x17EBAC}, {0x17B524, 0x17B2CC, 0x17B4E4},
    {0, 0, 0},                      {0x17F658, 0x17F360, 0x17F578}, {0x179E80, 0x1799BC, 0x179CE0},
    {0x17A95C, 0x17A664, 0x17A87C}, {0x17E98C, 0x17E674, 0x17E88C}, {0x17AD68, 0x17A964, 0x169690},
    {0x17CCE0, 0x17CA88, 0x17CCA0}, {0x17F8B8, 0x17F660, 0x17F878}, {0x17FB14, 0x17F8BC, 0x17FAD4},
    {0x17FD70, 0x17FB18, 0x17FD30}, {0x17FFCC, 0x17FD74, 0x17FF8C}, {0x180228, 0x17FFD0, 0x1801E8},
    {0x180484, 0x18022C, 0x180444}, {0x1806E0, 0x180488, 0x1806A0}, {0x18093C, 0x1806E4, 0x1808FC},
    {0x180CC4, 0x180940, 0x180C64}, {0x180F20, 0x180CC8, 0x180EE0}, {0x18117C, 0x180F24, 0x18113C},
    {0x1813D8, 0x181180, 0x181398}, {0x181634, 0x1813DC, 0x1815F4},
}};

// Starting values of context words 17-32, set before the caller's pairs replace some of them.
// Entry 6, for example, is context word 23 and starts at 127.
constexpr std::array<int16_t, 16> common_word_defaults = {64, 64, 64, 64, 0, 0, 127, 0, 0, 0, 0, 0, 64, 64, 0, 0};

// The block number decides first; the class matters only for block 0.
const offset_table& offsets_for(int32_t block_number, bool variation) {
    if (block_number != 0) return insertion_2_4_offsets;
    return variation ? variation_offsets : insertion_1_offsets;
}

// Types whose kind depends on the LSB as well, which a table indexed by MSB alone cannot express.
// The result -1 sends the caller to that table: MSB 0x41 gives kind 18 at LSB 2 and -1 at any
// other LSB.
int32_t fixed_kind(int32_t msb, int32_t lsb) {
    if (msb == 0x41 && lsb == 2) return 18;
    if ((msb == 0x45 || msb == 0x56) && lsb >= 1 && lsb <= 3) return 17;
    if (msb == 0x47 && lsb == 1) return 26;
    if ((msb == 0x49 || msb == 0x4A) && lsb == 8) return 16;
    if (msb == 0x4B && (lsb == 8 || (lsb >= 18 && lsb <= 21))) return 16;
    if (msb == 0x4B && lsb == 1) return 19;
    return -1;
}

int32_t group_index(const native_fx::program_rom& rom, effect_class c, int32_t msb, int32_t lsb) {
    const auto cls = size_t(c);
    for (const index_group& g : index_groups) {
        if (msb < g.first_msb || msb > g.last_msb) continue;
        const int64_t row = int64_t(msb - g.first_msb) * g.row_length;
        // An LSB beyond the row, or one whose valid byte is 0, falls back to column 0 of the same
        // MSB. For MSB 0x42 and LSB 3 the row starts at 2 * 22 = 44, so both tables are read at
        // offset 47. The length test must come first, or the read would run into the next MSB's
        // row.
        const int32_t j = lsb < g.row_length && rom.u8(g.valid[cls] + row + lsb) != 0 ? lsb : 0;
        return rom.u8(g.index[cls] + row + j);
    }
    // An MSB outside the groups gets index 1, the first column that holds a program in most rows
    // of program_table.
    return 1;
}

// Which context word each program keeps a held copy of, and on a change of which words.
void refresh_held_words(native_fx::effect_block_context& c, int32_t n, int16_t value) {
    // The copies follow the listed trigger words, not the word they copy. In program 26, writing
    // word 4 leaves param4_copy alone until word 1, 2 or 6 is written.
    switch (c.variant) {
        case 13:
        case 14:
            if (n == 14 || n == 16) c.saved_block_word_9 = c.block_word[9];
            break;
        case 26:
            if (n == 1 || n == 2 || n == 6) c.param4_copy = c.param[3];
            break;
        case 34:
            // A 64 is not recorded, so after 100 and then 64 the held value is still 100.
            if (n == 1 && value != 64) c.param1_default = uint16_t(value);
            break;
        case 51:
            if (n == 5 || n == 10) c.param14_default = c.param[13];
            break;
        case 57:
            // This only sets the flag; raising word 4 to 5 or more later does not clear it here.
            if ((n == 4 || n == 5) && c.param[3] < 5) c.p4_default_small = 1;
            break;
        default:
            break;
    }
}

// The mask keeps the index within the four tables; make_system_effect_context assigns kinds 0-3.
int64_t chorus_default_table(uint32_t kind) {
    constexpr std::array<int64_t, 4> tables = {0x179314, 0x179978, 0x179854, 0x179730};
    return tables[kind & 3];
}

}  // namespace

// A 0 can also come from inside the table, from a padded entry or an empty kind. Kind 0 with index
// 20 gives program 26.
int32_t effect_program(int32_t kind, int32_t index) {
    if (kind < 0 || kind >= 32 || index < 0 || index >= program_indexes) return 0;
    return program_table[size_t(kind)][size_t(index)];
}

resolved_effect_type resolve_effect_type(const native_fx::program_rom& rom, effect_class c, int32_t msb, int32_t lsb) {
    // LSBs from 32 up skip the ROM and become kind 0, index 1, whose program is 0.
    if (lsb >= 32) return {0, 1};
    const int32_t fixed = fixed_kind(msb, lsb);
    const int64_t table = c == effect_class::variation ? variation_kind_table : insertion_kind_table;
    const int32_t kind = fixed >= 0 ? fixed : rom.u8(table + (msb & 0x7F));
    // MSBs 100-103 take index 1 whatever the LSB. This has to precede group_index, because the
    // group 0x5D-0x67 covers them and would look up a row.
    if (fixed < 0 && msb >= 100 && msb <= 103) return {kind, 1};
    return {kind, group_index(rom, c, msb, lsb)};
}

// Words count from 1: 16 is param[15] and 17 is block_word[0]. The caller must keep n within 1-32.
int16_t context_word(const native_fx::effect_block_context& context, int32_t n) {
    return n <= 16 ? int16_t(context.param[size_t(n - 1)]) : int16_t(context.block_word[size_t(n - 17)]);
}

void set_context_word(native_fx::effect_block_context& context, int32_t n, int16_t value) {
    if (n < 1 || n > 32) return;
    if (n <= 16) {
        context.param[size_t(n - 1)] = uint16_t(value);
    } else {
        context.block_word[size_t(n - 17)] = uint16_t(value);
    }
    // The refresh has to follow the store, because it may copy the word just written: for program
    // 57, a write of word 4 is judged by its new value.
    refresh_held_words(context, n, value);
}

native_fx::effect_block_context make_block_context(const native_fx::program_rom& rom, effect_class c, int32_t msb,
                                                   int32_t lsb, std::span<const common_word_pair> pairs,
                                                   int32_t block_number, int32_t alt_msb, int32_t alt_lsb) {
    native_fx::effect_block_context context;
    context.rom = rom;
    context.selector = c == effect_class::variation ? 1 : 0;
    context.block_class = block_number;
    for (size_t i = 0; i < common_word_defaults.size(); ++i) context.block_word[i] = uint16_t(common_word_defaults[i]);
    // Pairs override the defaults in order, so the last of two with the same index wins; an index
    // outside 0-15 is skipped.
    for (const common_word_pair& pair : pairs) {
        if (pair.index >= 0 && pair.index < 16) context.block_word[size_t(pair.index)] = uint16_t(pair.value);
    }
    const resolved_effect_type type = resolve_effect_type(rom, c, msb, lsb);
    context.kind = type.kind;
    context.type_index = type.index;
    context.variant = effect_program(type.kind, type.index);
    context.alt_kind = type.kind;
    context.alt_type_index = type.index;
    // For programs 50-63 in a block other than 0, the alternative kind and index come from another
    // insertion type: the one passed in, or MSB 0x49, LSB 0 when alt_msb is negative. In other
    // cases they repeat the block's own type.
    if (block_number != 0 && context.variant >= 50 && context.variant <= 63) {
        const resolved_effect_type alt = alt_msb < 0 ? resolve_effect_type(rom, effect_class::insertion, 0x49, 0)
                                                     : resolve_effect_type(rom, effect_class::insertion, alt_msb, alt_lsb);
        context.alt_kind = alt.kind;
        context.alt_type_index = alt.index;
    }
    if (type.kind >= 0 && type.kind < 32) {
        const int64_t defaults = offsets_for(block_number, context.selector == 1)[size_t(type.kind)][2];
        if (defaults != 0) {
            // A record is sixteen big steps of 2 bytes, 32 in all, so type index 3 starts 96 bytes
            // after the kind's offset.
            for (size_t i = 0; i < 16; ++i) context.param[i] = rom.u16(defaults + int64_t(type.index) * 32 + 2 * int64_t(i));
        }
    }
    // Taken only now, after the ROM defaults and the caller's pairs are in place; earlier, the
    // copies would miss them.
    context.param4_copy = context.param[3];
    context.saved_block_word_9 = context.block_word[9];
    context.param14_default = context.param[13];
    context.p4_default_small = context.param[3] < 5 ? 1 : 0;
    context.param1_default = context.param[0];
    return context;
}

system_effect_context make_system_effect_context(const native_fx::program_rom& rom, const effect_type_setting& reverb,
                                                 const effect_type_setting& chorus, const eq_state& eq) {
    system_effect_context s;
    s.rom = rom;
    if (reverb.lsb < 32) {
        if (reverb.msb <= 4) {
            // Five rows of 20 index bytes are followed by the valid bytes 100 further on. An LSB
            // without a valid entry uses column 0 of its row.
            const int64_t row = int64_t(reverb.msb) * 20;
            const int32_t j = reverb.lsb < 20 && rom.u8(0x162ED8 + row + reverb.lsb) != 0 ? reverb.lsb : 0;
            s.reverb_index = rom.u8(0x162E74 + row + j);
        } else if (reverb.msb >= 0x10 && reverb.msb <= 0x13) {
            // The OR acts as an addition, since these MSBs share no set bits with the base:
            // 0x10-0x13 read 0x162F3C-0x162F3F.
            s.reverb_index = rom.u8(0x162F2C | reverb.msb);
        }
    }
    if (chorus.lsb < 32) {
        if (chorus.msb == 0x48 || chorus.msb == 0x57) {
            s.chorus_kind = chorus.msb == 0x48 ? 1 : 2;
            s.chorus_index = 1;
        } else if (chorus.msb >= 0x40 && chorus.msb <= 0x44) {
            s.chorus_kind = chorus.msb == 0x41 && chorus.lsb == 2 ? 3 : 0;
            // The MSB is not reduced by 0x40 here, so the bases lie 0x40 * 18 = 1152 bytes before
            // the first row; MSB 0x40 reads its indexes from 0x162F44.
            const int64_t row = int64_t(chorus.msb) * 18;
            const int32_t j = chorus.lsb < 18 && rom.u8(0x162B1E + row + chorus.lsb) != 0 ? chorus.lsb : 0;
            s.chorus_index = rom.u8(0x162AC4 + row + j);
        }
    }
    for (size_t i = 0; i < 16; ++i) {
        // A word of -1 stands for the type's default, read from the 32-byte record of the resolved
        // index. Both types must be resolved before this loop, and an unresolved type reads record
        // 0.
        s.reverb_words[i] = reverb.words[i] != -1 ? reverb.words[i]
                                                  : rom.s16(0x181B88 + int64_t(s.reverb_index) * 32 + 2 * int64_t(i));
        s.chorus_words[i] = chorus.words[i] != -1
                                ? chorus.words[i]
                                : rom.s16(chorus_default_table(s.chorus_kind) + int64_t(s.chorus_index) * 32 +
                                          2 * int64_t(i));
    }
    s.eq_bands = eq.bands;
    s.effect_returns = eq.effect_returns;
    return s;
}

// The words change from signed to unsigned with their bits intact: -2 becomes 0xFFFE.
native_fx::system_block_context chorus_block_context(const system_effect_context& context) {
    native_fx::system_block_context c;
    c.rom = context.rom;
    c.system_kind = int32_t(context.chorus_kind);
    c.type_index = int32_t(context.chorus_index);
    for (size_t i = 0; i < 16; ++i) c.param[i] = uint16_t(context.chorus_words[i]);
    return c;
}

}  // namespace smu2000
