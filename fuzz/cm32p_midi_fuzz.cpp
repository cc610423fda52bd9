// Fuzz target of the CM-32P part's MIDI input: any byte stream from the emulated machine, cut into messages of
// the input's own choosing and fed to the ring block by block while the firmware model runs.
//
// Input: pairs of a control byte (low 6 bits: how many of the following bytes form the next message; bits 6-7:
// how many blocks to run after it, 0 to 3) and the message bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "synth/cm64/cm32p/cm32p_part.hpp"
#include "synth/cm64/cm32p/controller/cm32p_note_on.hpp"
#include "synth/cm64/cm32p/tests/kit/cm32p_part_driver.hpp"

namespace {

constexpr int kMaxBlocks = 3000;

Cm32pPart& part() {
    static Cm32pPart p = [] {
        Cm32pPart built;
        cm32p_kit::build_for_notes(built, cm32p_kit::NoteRoms().slots());
        return built;
    }();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Cm32pPart& p = part();
    if (!p.controller) return 0;
    cm32p_reset(p);
    cm32p_set_voice_limit(*p.state, 32, 0);
    cm32p_kit::PartDriver driver(p);
    int blocks = 0;
    size_t at = 0;
    while (at < size && blocks < kMaxBlocks) {
        const uint8_t control = data[at++];
        const size_t n = std::min<size_t>(control & 63, size - at);
        if (n > 0) driver.send(std::vector<uint8_t>(data + at, data + at + n));
        at += n;
        const int run = control >> 6;
        driver.run_blocks(run);
        blocks += run;
        driver.clear_output();
    }
    // Let what was sent play out for a while: every call must return.
    driver.run_blocks(200);
    return 0;
}
