/*
 * Stores one host-written step word in decoded form and marks what the program analysis has to
 * look at again. The step lists become tables at build time, so a write costs a few lookups. A
 * change to a structural step asks for recognition of the whole program, while one to a step owned
 * by an input channel flags just that channel's bit. The flags accumulate, since nothing here
 * clears them, and a change that touches neither kind still reaches the stored fields.
 */
#include "synth/cm64/pdsp/pdsp_step_write.hpp"

#include <array>

#include "synth/cm64/pdsp/pdsp_step_lists.hpp"

namespace {

// Steps whose selector is part of the program's structure: a change asks for recognition again.
constexpr pdsp_steps::StepSet kStructuralSelectors = pdsp_steps::parse(
    "2-3, 8, 10-11, 16-19, 25, 27-29, 31, 46, 48-51, 56, 58-59, 61, 65, 72-74, 76-77, 79, 90-92, 105-106, "
    "108-110, 113, 122-124, 129-131, 134, 136, 138, 141, 144, 146, 148, 154-156, 161-162, 164, 168, 176-177, 183, "
    "185-189, 199-201, 204, 209-211, 214, 219-221, 227-229, 231-238, 249, 251-252");

// Steps whose coefficient is structural: its zero-ness, or its bits under the step's mask.
constexpr pdsp_steps::StepSet kStructuralCoefficients = pdsp_steps::parse(
    "1-3, 7-9, 11, 15-20, 24-29, 31, 35, 38, 40, 44, 46-47, 49-50, 56-60, 63, 65-67, 73-75, 77, 79, 82, 84, 89, "
    "92-93, 95, 98, 104-107, 109, 111-112, 115, 117, 120-121, 123-124, 130, 132, 134, 138-139, 141, 146, 148, "
    "152-153, 155-156, 162, 176, 178, 184, 186-188, 193, 198, 200-203, 209-212, 219-220, 227-230, 232-233, "
    "235-236, 249, 252");

// These steps are held to their exact coefficient and shift: a change in any of bits 0-8 asks for
// recognition.
constexpr pdsp_steps::StepSet kWholeCoefficientMask = pdsp_steps::parse(
    "9, 24, 28-29, 49, 58, 73-75, 92, 106, 111, 130, 132, 139, 155, 162, 178, 184, 186, 198, 202, 210, 228-230, "
    "232-233, 235-236");
// Here the coefficient may move between non-zero values: going from 5 to 7 asks for nothing, while
// toggling bit 8, or reaching or leaving zero, asks for recognition.
constexpr pdsp_steps::StepSet kShiftOnlyMask = pdsp_steps::parse(
    "11, 15, 18, 31, 35, 38, 50, 57, 63, 65, 67, 79, 82, 84, 93, 95, 98, 107, 112, 115, 117, 120, 123, 138, 141, "
    "148, 152, 200, 212");

// The remaining structural steps get 0, which leaves only the zero test that the caller makes
// beside this mask.
uint32_t coefficient_mask(int step) {
    if (kWholeCoefficientMask[step]) return 0x1FF;
    return kShiftOnlyMask[step] ? 0x100 : 0;
}

// Per input channel (28 has none): its two input steps, and the input steps with the steps that select their
// registers.
constexpr std::array<std::string_view, 32> kZeroGroups = {
    "4, 5",     "12, 13",   "21, 22",   "32, 33",   "36, 37",   "42, 43",   "52, 53",   "62, 64",
    "68, 69",   "76, 80",   "85, 86",   "94, 96",   "100, 101", "113, 114", "118, 119", "125, 126",
    "133, 137", "140, 143", "147, 150", "157, 158", "164, 167", "171, 172", "179, 180", "191, 192",
    "195, 196", "205, 206", "215, 216", "223, 224", "",         "239, 240", "245, 246", "254, 255"};
// Channel 31's group wraps round the program: the results of steps 254 and 255 land at steps 0 and
// 1 of the next sample, so those two selectors belong to it as well.
constexpr std::array<std::string_view, 32> kSelectorGroups = {"4-7",
                                                              "12-15",
                                                              "21-24",
                                                              "32-35",
                                                              "36-39",
                                                              "42-45",
                                                              "52-55",
                                                              "62-64, 66",
                                                              "68-71",
                                                              "75, 78, 80, 82",
                                                              "85-88",
                                                              "94-96, 98",
                                                              "100-103",
                                                              "112, 114-116",
                                                              "118-121",
                                                              "125-128",
                                                              "133, 135, 137, 139",
                                                              "140, 142, 143, 145",
                                                              "147, 149, 150, 152",
                                                              "157-160",
                                                              "163, 166, 167, 169",
                                                              "171-174",
                                                              "179-182",
                                                              "191-194",
                                                              "195-198",
                                                              "205-208",
                                                              "215-218",
                                                              "223-226",
                                                              "",
                                                              "239-242",
                                                              "245-248",
                                                              "0, 1, 254, 255"};

// Inverts the groups into a step-to-channel table, with -1 for a step that no channel owns. Step
// 6, from the list 4-7, gets channel 0.
constexpr std::array<int8_t, 256> owners(const std::array<std::string_view, 32>& groups) {
    std::array<int8_t, 256> owner{};
    for (int8_t& o : owner) o = -1;
    for (int c = 0; c < 32; ++c) {
        const pdsp_steps::StepSet set = pdsp_steps::parse(groups[c]);
        for (int s = 0; s < 256; ++s) {
            if (!set[s]) continue;
            // An entry holds a single channel, so a step listed twice would lose its first owner;
            // as the tables are constexpr, the throw stops the build instead.
            if (owner[s] >= 0) throw "step owned by two channels";
            owner[s] = int8_t(c);
        }
    }
    return owner;
}

constexpr std::array<int8_t, 256> kZeroOwner = owners(kZeroGroups);
constexpr std::array<int8_t, 256> kSelectorOwner = owners(kSelectorGroups);

void decode_step(PdspUnit& unit, int step, uint32_t word) {
    // Stored first, because the address loop below reads all four words of the group back.
    unit.step_words[step] = word;
    // The low byte is signed: 0xFF becomes -1 and 0x80 becomes -128.
    unit.coefficients[step] = int32_t(int8_t(uint8_t(word)));
    unit.shifts[step] = word & 0x100 ? 4 : 0;
    unit.selectors[step] = uint8_t(word >> 9 & 31);
    const int first = step & ~3;
    uint16_t address = 0;
    // Nibbles 1, 2, 3 and 4 in steps 0 to 3 give 0x1234, and a write to any one of them rebuilds
    // the whole word.
    for (int k = 0; k < 4; ++k) address = uint16_t(address << 4 | (unit.step_words[first + k] >> 14 & 0xF));
    unit.address_words[step / 4] = address;
}

}  // namespace

void cm32p_dsp_write_step(PdspUnit& unit, int step, uint32_t value) {
    step &= 255;
    const uint32_t word = value & 0x3FFFF;
    // Must be read before decode_step overwrites it, as the change tests below compare against it.
    const uint32_t old = unit.step_words[step];
    decode_step(unit, step, word);
    if ((word ^ old) & 0x3C000) unit.address_changed = 1;
    unit.chunk_sends_stale = 1;
    // A running unit keeps what its last sample latched, so the result still pending lands in the
    // register chosen before this write; a stopped unit takes the new selector and top address
    // nibble at once.
    if (!unit.running) {
        unit.latched_r0 = unit.selectors[0];
        unit.latched_h0 = unit.address_words[0] & 0xF000;
    }
    // Any write restarts the count of quiet samples, even one that repeats the old word.
    unit.quiet_count = 0;
    const bool zero_flipped = ((word & 0xFF) == 0) != ((old & 0xFF) == 0);
    if (kStructuralCoefficients[step]) {
        if (((word ^ old) & coefficient_mask(step)) || zero_flipped) unit.program_changed = 1;
    } else if (zero_flipped && kZeroOwner[step] >= 0) {
        unit.changed_channels |= 1u << kZeroOwner[step];
    }
    if ((word ^ old) & 0x3E00) {
        if (kStructuralSelectors[step]) {
            unit.program_changed = 1;
        } else if (kSelectorOwner[step] >= 0) {
            unit.changed_channels |= 1u << kSelectorOwner[step];
        }
    }
}
