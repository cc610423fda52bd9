#pragma once
// Classifies the input channels of a recognised program after their coefficients or selectors changed: which
// accumulator each send adds into, and which channels the specialised renderers cannot take.

#include <array>
#include <cstdint>

#include "synth/cm64/pdsp/pdsp_unit.hpp"

struct PdspChannelSend {
    uint8_t first;  // the send's window of steps
    uint8_t last;
    uint8_t read_step;         // b: the accumulator is read here ...
    uint8_t write_step;        // w: ... and the sum written here
    uint8_t coefficient_step;  // k
};

// Channels 28 and 31 have no entry: 28 enters through register 4, 31 through steps 254 and 255.
bool pdsp_channel_sends(int channel, PdspChannelSend (&sends)[2]);

// Per input channel the steps whose coefficients scale its two sends (0 for channels 28 and 31).
using PdspSendSteps = std::array<std::array<uint8_t, 2>, 32>;
const PdspSendSteps& pdsp_send_coefficient_steps();

void pdsp_load_channels_0(PdspUnit& unit, uint32_t changed_channels);
void pdsp_load_channels_1(PdspUnit& unit, uint32_t changed_channels);
void pdsp_load_channels_2(PdspUnit& unit, uint32_t changed_channels);

// The loader of a recognised program.
using PdspChannelLoader = void (*)(PdspUnit&, uint32_t);
PdspChannelLoader pdsp_channel_loader(int program_index);
