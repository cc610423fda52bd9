#pragma once
// Drives a CM-32P part as the module does: messages appended to its ring at the part clock, the controller run
// block by block, and what each block adds to the rings collected.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "synth/cm64/cm32p/cm32p_part.hpp"
#include "synth/cm64/cm32p/tests/kit/cm32p_rom_builder.hpp"

namespace cm32p_kit {

// A wave set for note tests: samples 0 to 3 are looping triangles of periods 64, 48, 80 and 32 samples (in
// banks 0, 1, 4 and 5), each loop 40 periods long, root key 60; sample 4 (bank 8) is a one-shot that reaches
// its loop after 1024 samples. Internal tones 0 to 4 play samples 0 to 4 on both partials (simple_tone). The
// card (natural order, 512 KiB) holds card tone 0, sample 5: a looping triangle of period 40 in bank 2, root 60.
struct NoteRoms {
    ProgramRomBuilder program;
    WaveRomBuilder waves;
    std::vector<uint8_t> card;
    NoteRoms();
    Cm32pSlotImages slots() const;
    // The card as it comes off the cartridge.
    std::vector<uint8_t> card_dump() const;
};
inline constexpr std::array<int, 4> kNoteSamplePeriods = {64, 48, 80, 32};
inline constexpr uint8_t kOneShotSample = 4;
inline constexpr int kCardSamplePeriod = 40;
inline constexpr uint8_t kNoteRoot = 60;

// Builds the part and limits its voices to 32, as the module does after every build.
bool build_for_notes(Cm32pPart& part, const Cm32pSlotImages& slots);

// Leaves both effect sequencers idle, as they are once an effect change has run its course.
void settle_sequencers(Cm32pPart& part);

class PartDriver {
public:
    explicit PartDriver(Cm32pPart& part) : part_(part) {}
    // Appends one message at the part clock plus `offset` samples.
    void send(std::initializer_list<uint8_t> bytes, uint32_t offset = 0);
    void send(const std::vector<uint8_t>& bytes, uint32_t offset = 0);
    // Runs `blocks` 32-sample blocks, appending what they put into the rings to left and right.
    void run_blocks(int blocks);
    void clear_output();

    std::vector<float> left, right;

private:
    Cm32pPart& part_;
};

}  // namespace cm32p_kit
