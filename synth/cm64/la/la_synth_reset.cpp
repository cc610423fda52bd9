/*
 * Puts the generator into its starting state by resetting both banks, then overwriting registers
 * of the second one, and finally clearing the reverb, gains and scheduling fields.
 */
#include "synth/cm64/la/la_synth_reset.hpp"

#include <algorithm>

#include "synth/cm64/la/la_registers.hpp"

void la_synth_reset(LaSynth& synth) {
    for (LaPartialBank& bank : synth.bank) la_partial_bank_reset(bank);
    // The second bank is switched off until the controller raises its partial count.
    LaPartialBank& second = synth.bank[1];
    // These register writes come after the loop over both banks, because that loop resets the
    // second bank too.
    for (int p = 0; p < kLaPartialsPerBank; ++p) la_pitch_write(second, p, 0xFFFF);
    for (int g = 0; g < kLaGroupsPerBank; ++g) {
        la_group_write(second, g, 0, 0);
        la_group_write(second, g, 1, 0x8000);
        la_group_write(second, g, 2, 0xFFFF);
    }
    la_reverb_reset(synth.reverb);
    synth.master_gain = synth.master_gain_now = 1.0f;
    synth.sample_clock = 0;
    synth.item_count = 0;
    std::fill(std::begin(synth.earliest), std::end(synth.earliest), 0);
    std::fill(std::begin(synth.last_due), std::end(synth.last_due), 0);
    synth.deferred_mask = 0;
    for (auto& issue : synth.ramp_issue) std::fill(std::begin(issue), std::end(issue), 0);
    synth.ring_read = synth.ring_fill = 0;
    synth.dropped_items = 0;
}
