/*
 * Sorts the input channels of a recognised program by what their two sends do, leaving the result
 * as per-channel bits and bus numbers in the PdspUnit. A loader per program calls load_channels,
 * which clears the bits of each changed channel and sets them anew through load_channel and
 * load_send, or load_channel_31. The step table and the block buses are the same for the three
 * programs; only the sample buses differ. The block entry reads the irregular, unsupported and
 * zero masks when it decides whether the fast driver may run.
 */
#include "synth/cm64/pdsp/pdsp_channel_loaders.hpp"

#include <array>
#include <cstddef>

namespace {

constexpr uint8_t kNoBus = 255;

struct ChannelRow {
    int8_t channel;
    PdspChannelSend sends[2];
};

// The coefficient step is mostly the read step, but has to be kept apart: channel 7's second send
// reads at 63 and takes its coefficient from step 64.
constexpr ChannelRow kChannels[] = {
    {0, {{4, 6, 4, 6, 4}, {5, 7, 5, 7, 5}}},
    {1, {{11, 13, 12, 14, 12}, {12, 14, 13, 15, 13}}},
    {2, {{19, 21, 21, 23, 21}, {20, 22, 22, 24, 22}}},
    {3, {{28, 30, 32, 34, 32}, {29, 31, 33, 35, 33}}},
    {4, {{32, 34, 36, 38, 36}, {33, 35, 37, 39, 37}}},
    {5, {{36, 38, 42, 44, 42}, {37, 39, 43, 45, 43}}},
    {6, {{45, 47, 52, 54, 52}, {46, 48, 53, 55, 53}}},
    {7, {{54, 55, 62, 64, 62}, {53, 57, 63, 66, 64}}},
    {8, {{58, 60, 68, 70, 68}, {59, 61, 69, 71, 69}}},
    {9, {{65, 68, 75, 78, 76}, {70, 71, 80, 82, 80}}},
    {10, {{72, 74, 85, 87, 85}, {73, 75, 86, 88, 86}}},
    {11, {{79, 81, 94, 96, 94}, {80, 82, 95, 98, 96}}},
    {12, {{83, 85, 100, 102, 100}, {84, 86, 101, 103, 101}}},
    {13, {{92, 95, 112, 115, 113}, {94, 96, 114, 116, 114}}},
    {14, {{97, 99, 118, 120, 118}, {98, 100, 119, 121, 119}}},
    {15, {{104, 106, 125, 127, 125}, {105, 107, 126, 128, 126}}},
    {16, {{112, 113, 133, 135, 133}, {116, 117, 137, 139, 137}}},
    {17, {{118, 120, 140, 142, 140}, {122, 123, 143, 145, 143}}},
    {18, {{125, 127, 147, 149, 147}, {128, 129, 150, 152, 150}}},
    {19, {{133, 135, 157, 159, 157}, {134, 136, 158, 160, 158}}},
    {20, {{139, 141, 163, 166, 164}, {143, 144, 167, 169, 167}}},
    {21, {{145, 147, 171, 173, 171}, {146, 148, 172, 174, 172}}},
    {22, {{151, 153, 179, 181, 179}, {152, 154, 180, 182, 180}}},
    {23, {{161, 163, 191, 193, 191}, {162, 164, 192, 194, 192}}},
    {24, {{165, 167, 195, 197, 195}, {166, 168, 196, 198, 196}}},
    {25, {{173, 175, 205, 207, 205}, {174, 176, 206, 208, 206}}},
    {26, {{181, 183, 215, 217, 215}, {182, 184, 216, 218, 216}}},
    {27, {{188, 190, 223, 225, 223}, {189, 191, 224, 226, 224}}},
    {29, {{203, 205, 239, 241, 239}, {204, 206, 240, 242, 240}}},
    {30, {{207, 209, 245, 247, 245}, {208, 210, 246, 248, 246}}},
};

constexpr const ChannelRow* channel_row(int channel) {
    for (const ChannelRow& row : kChannels) {
        if (row.channel == channel) return &row;
    }
    return nullptr;
}

// The accumulators the renderers model, and a bus by channel range for each: {last channel, bus} in order.
constexpr std::array<uint8_t, 4> kAccumulators = {5, 6, 16, 18};
struct BusRange {
    uint8_t last_channel;
    uint8_t bus;
};
// Per accumulator, up to four ranges; an unused range is {0, 0}.
using BusMap = std::array<std::array<BusRange, 4>, 4>;

// Rows follow kAccumulators, and bus_of takes the first range that fits, so the ranges must
// ascend. Channel 4 into register 16 passes {2, 0} and takes {5, 1}, which is bus 1.
constexpr BusMap kBlockBuses = {{
    {{{6, 5}, {30, 6}}},
    {{{5, 3}, {30, 4}}},
    {{{2, 0}, {5, 1}, {30, 2}}},
    {{{8, 7}, {10, 8}, {30, 9}}},
}};

// One map per program: channel 24 into register 5 gets bus 7 in the first, 8 in the second and 6
// in the third.
constexpr std::array<BusMap, 3> kSampleBuses = {{
    {{
        {{{6, 3}, {25, 7}, {30, 8}}},
        {{{5, 2}, {24, 6}, {30, 9}}},
        {{{2, 0}, {5, 1}, {30, 10}}},
        {{{8, 4}, {10, 5}, {30, 11}}},
    }},
    {{
        {{{6, 3}, {30, 8}}},
        {{{5, 2}, {30, 9}}},
        {{{2, 0}, {5, 1}, {24, 6}, {30, 10}}},
        {{{8, 4}, {10, 5}, {25, 7}, {30, 11}}},
    }},
    {{
        {{{6, 3}, {30, 6}}},
        {{{5, 2}, {30, 7}}},
        {{{2, 0}, {5, 1}, {30, 8}}},
        {{{8, 4}, {10, 5}, {30, 9}}},
    }},
}};

int accumulator_index(uint8_t reg) {
    for (size_t a = 0; a < kAccumulators.size(); ++a) {
        if (kAccumulators[a] == reg) return int(a);
    }
    return -1;
}

uint8_t bus_of(const BusMap& map, int accumulator, int channel) {
    for (const BusRange& range : map[accumulator]) {
        if (range.last_channel != 0 && channel <= range.last_channel) return range.bus;
    }
    return kNoBus;
}

// The registers a send must not accumulate in; the same in the three programs.
uint32_t forbidden_registers(int channel, int send) {
    return channel == 9 && send == 0 ? 1u << 18 : 0;
}

bool is_accumulator(uint8_t reg) {
    return accumulator_index(reg) >= 0;
}

bool into_5_or_6(uint8_t reg) {
    return reg == 5 || reg == 6;
}

// The registers of steps 254 and 255 must be those of steps 0 and 1, and a mismatch is noted even
// when both coefficients are zero. With either coefficient non-zero, both registers must be
// accumulators and differ, or the channel is unsupported.
void load_channel_31(PdspUnit& unit) {
    constexpr uint32_t bit = 1u << 31;
    const uint8_t r254 = unit.selectors[254];
    const uint8_t r255 = unit.selectors[255];
    if (r254 != unit.selectors[0] || r255 != unit.selectors[1]) unit.irregular_channels |= bit;
    const bool live254 = unit.coefficients[254] != 0;
    const bool live255 = unit.coefficients[255] != 0;
    if (!live254 && !live255) {
        unit.zero_channels |= bit;
        return;
    }
    if (r254 == r255 || !is_accumulator(r254) || !is_accumulator(r255)) unit.unsupported_channels |= bit;
    if ((live254 && into_5_or_6(r254)) || (live255 && into_5_or_6(r255))) unit.channels_into_5_6 |= bit;
}

void load_send(PdspUnit& unit, int program, int channel, int send, const PdspChannelSend& s) {
    const uint32_t bit = 1u << channel;
    unit.channel_bus[channel][send] = kNoBus;
    unit.channel_block_bus[channel][send] = kNoBus;
    // Both sends add their bit to the group, so send 0 has to be loaded first.
    if (send == 0) unit.channel_group[channel] = 0;
    const uint8_t reg = unit.selectors[s.read_step];
    if (reg != unit.selectors[s.write_step] || (forbidden_registers(channel, send) >> reg & 1)) {
        unit.irregular_channels |= bit;
    }
    // A zero coefficient ends the work after the regularity test but before the accumulator test:
    // such a send can make its channel irregular, but its register needn't be an accumulator, and
    // it keeps kNoBus.
    if (unit.coefficients[s.coefficient_step] == 0) return;
    const int accumulator = accumulator_index(reg);
    if (accumulator < 0) {
        unit.unsupported_channels |= bit;
        return;
    }
    unit.channel_bus[channel][send] = bus_of(kSampleBuses[program], accumulator, channel);
    unit.channel_block_bus[channel][send] = bus_of(kBlockBuses, accumulator, channel);
    // 1 stands for registers 5 and 6, 2 for 16 and 18, so a channel sending into 5 and 16 ends
    // with 3.
    if (unit.channel_bus[channel][send] != kNoBus) unit.channel_group[channel] |= into_5_or_6(reg) ? 1 : 2;
    if (into_5_or_6(reg)) unit.channels_into_5_6 |= bit;
}

void load_channel(PdspUnit& unit, int program, int channel) {
    const ChannelRow* row = channel_row(channel);
    // Channel 28 has no row and leaves with its mask bits clear; needs_generic looks at it on its
    // own.
    if (!row) return;
    const uint32_t bit = 1u << channel;
    for (int send = 0; send < 2; ++send) load_send(unit, program, channel, send, row->sends[send]);
    const PdspChannelSend& a = row->sends[0];
    const PdspChannelSend& b = row->sends[1];
    if (unit.coefficients[a.coefficient_step] == 0 && unit.coefficients[b.coefficient_step] == 0) {
        unit.zero_channels |= bit;
        return;
    }
    // Windows that merely touch don't overlap. Channel 0 has 4 to 6 and 5 to 7, which do: its
    // second send reads at step 5, before the first writes at 6, so the two can't build on each
    // other in one register. Channel 9's 65 to 68 and 70 to 71 are apart, and this test lets them
    // share one. It applies even when one of the coefficients is zero.
    const bool overlap = a.first < b.last && b.first < a.last;
    if (overlap && unit.selectors[a.read_step] == unit.selectors[b.read_step]) unit.unsupported_channels |= bit;
}

void load_channels(PdspUnit& unit, int program, uint32_t changed_channels) {
    for (int c = 0; c < kPdspChannels; ++c) {
        const uint32_t bit = 1u << c;
        if (!(changed_channels & bit)) continue;
        // The code below only sets bits, so the old ones must go first; channels not in
        // changed_channels keep theirs.
        unit.irregular_channels &= ~bit;
        unit.unsupported_channels &= ~bit;
        unit.zero_channels &= ~bit;
        unit.channels_into_5_6 &= ~bit;
        if (c == 31) {
            load_channel_31(unit);
        } else {
            load_channel(unit, program, c);
        }
    }
}

constexpr PdspSendSteps send_steps() {
    PdspSendSteps steps{};
    for (const ChannelRow& row : kChannels) {
        steps[size_t(row.channel)] = {row.sends[0].coefficient_step, row.sends[1].coefficient_step};
    }
    return steps;
}

constexpr PdspSendSteps kSendSteps = send_steps();

constexpr std::array<PdspChannelLoader, 3> kLoaders = {pdsp_load_channels_0, pdsp_load_channels_1,
                                                       pdsp_load_channels_2};

}  // namespace

bool pdsp_channel_sends(int channel, PdspChannelSend (&sends)[2]) {
    const ChannelRow* row = channel_row(channel);
    if (!row) return false;
    sends[0] = row->sends[0];
    sends[1] = row->sends[1];
    return true;
}

const PdspSendSteps& pdsp_send_coefficient_steps() {
    return kSendSteps;
}

void pdsp_load_channels_0(PdspUnit& unit, uint32_t changed_channels) {
    load_channels(unit, 0, changed_channels);
}

void pdsp_load_channels_1(PdspUnit& unit, uint32_t changed_channels) {
    load_channels(unit, 1, changed_channels);
}

void pdsp_load_channels_2(PdspUnit& unit, uint32_t changed_channels) {
    load_channels(unit, 2, changed_channels);
}

PdspChannelLoader pdsp_channel_loader(int program_index) {
    // The index isn't checked here: it must be 0 to 2, so a unit with a negative program_index has
    // no loader to look up.
    return kLoaders[size_t(program_index)];
}
