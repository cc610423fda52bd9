/*
 * Splits a 128-key rhythm set into a key table: big-endian instrument words from 0, pitches from
 * 384, groups from 512, flags from 1024.
 */
#include "synth/sc55/sc55_program_select.hpp"

#include <algorithm>

void sc55_build_key_table(const Sc55RhythmSet& set, Sc55RhythmKeyTable& out) {
    for (size_t k = 0; k < 128; ++k) out.instrument[k] = uint16_t((set[2 * k] << 8) | set[2 * k + 1]);
    std::copy_n(set.begin() + 512, 128, out.assign_group.begin());
    std::copy_n(set.begin() + 1024, 128, out.flags.begin());
    std::copy_n(set.begin() + 384, 128, out.pitch.begin());
}
