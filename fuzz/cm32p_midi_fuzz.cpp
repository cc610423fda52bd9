// Fuzz target of the CM-32P part's MIDI input: any byte stream from the emulated machine, cut into messages of
// the input's own choosing and fed to the ring block by block while the firmware model runs.
//
// Input: pairs of a control byte (low 6 bits: how many of the following bytes form the next message; bits 6-7:
// how many blocks to run after it, 0 to 3) and the message bytes. Low bits 63 instead make a Roland data set with a
// good checksum, so that every address of the part is reached: three address bytes, a data count and the data
// follow (each taken modulo 128).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "synth/cm64/cm32p/cm32p_part.hpp"
#include "synth/cm64/cm32p/controller/cm32p_note_on.hpp"
#include "synth/cm64/cm32p/tests/kit/cm32p_part_driver.hpp"

namespace {

constexpr int kMaxBlocks = 3000;
constexpr uint8_t kDataSet = 63;

// F0 41 10 16 12 aa bb cc data sum F7 from the input at `at`, which moves past what it used.
std::vector<uint8_t> data_set(const uint8_t* data, std::size_t size, size_t& at) {
    std::vector<uint8_t> m = {0xF0, 0x41, 0x10, 0x16, 0x12};
    const auto next = [&] { return at < size ? uint8_t(data[at++] & 0x7F) : uint8_t(0); };
    for (int k = 0; k < 3; ++k) m.push_back(next());
    const int count = next();
    for (int k = 0; k < count; ++k) m.push_back(next());
    unsigned sum = 0;
    for (size_t i = 5; i < m.size(); ++i) sum += m[i];
    m.push_back(uint8_t((128 - sum % 128) % 128));
    m.push_back(0xF7);
    return m;
}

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
        if ((control & 63) == kDataSet) {
            driver.send(data_set(data, size, at));
        } else {
            const size_t n = std::min<size_t>(control & 63, size - at);
            if (n > 0) driver.send(std::vector<uint8_t>(data + at, data + at + n));
            at += n;
        }
        const int run = control >> 6;
        driver.run_blocks(run);
        blocks += run;
        driver.clear_output();
    }
    // Let what was sent play out for a while: every call must return.
    driver.run_blocks(200);
    return 0;
}
