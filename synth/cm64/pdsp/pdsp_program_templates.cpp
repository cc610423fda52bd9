/*
 * Builds the program templates from a text table at compile time, for recognition to compare the
 * step words with. program0 walks 32 lines of eight cells through a Cursor, parse_cell turns each
 * cell into one step's requirements, and variant patches four selectors and the flag on a fresh
 * copy. Because kTemplates is constexpr, a malformed cell reaches a throw during constant
 * evaluation and stops the build instead of failing at run time.
 */
#include "synth/cm64/pdsp/pdsp_program_templates.hpp"

#include <string_view>

namespace {

// Program 0, eight steps a line; each cell is selector / coefficient must be zero (z) / class (-1: -128 shifted,
// +1: 8 unshifted) / shift, with * for any and - for none.
constexpr std::string_view kProgram0[32] = {
    "*/-/-/* */z/-/* 1/z/-/* 0/z/-/* */-/-/* */-/-/* */-/-/* */-/-/*",       // steps 0-7
    "17/z/-/* */-/-1/4 17/-/-/* 3/-/-/4 */-/-/* */-/-/* */-/-/* */-/-/4",    // steps 8-15
    "0/z/-/* 0/z/-/* 0/-/-/0 0/z/-/* */-/-/* */-/-/* */-/-/* */-/-/*",       // steps 16-23
    "*/-/-1/4 16/z/-/* */-/-/* 16/-/-/* 2/-/+1/0 0/-/-1/4 */-/-/* 0/-/-/4",  // steps 24-31
    "*/-/-/* */-/-/* */-/-/* */-/-/4 */-/-/* */-/-/* */-/-/0 */-/-/*",       // steps 32-39
    "*/-/-/* */-/-/* */-/-/* */-/-/* */-/-/* */-/-/* 16/-/-/* */z/-/*",      // steps 40-47
    "6/-/-/* 6/-/+1/0 0/-/-/4 16/-/-/* */-/-/* */-/-/* */-/-/* */-/-/*",     // steps 48-55
    "5/-/-/* */-/-/4 0/-/+1/0 3/z/-/* */z/-/* 5/-/-/* */-/-/* */-/-/4",      // steps 56-63
    "*/-/-/* 0/-/-/4 */z/-/* */-/-/4 */-/-/* */-/-/* */-/-/* */-/-/*",       // steps 64-71
    "0/-/-/* 18/-/-1/4 0/-/-1/4 */-/-1/4 18/-/-/* 0/z/-/* */-/-/* 0/-/-/4",  // steps 72-79
    "*/-/-/* */-/-/* */-/-/4 */-/-/* */-/-/4 */-/-/* */-/-/* */-/-/*",       // steps 80-87
    "*/-/-/* */z/-/* 18/-/-/* 18/-/-/* 2/-/+1/0 */-/-/4 */-/-/* */-/-/4",    // steps 88-95
    "*/-/-/* */-/-/* */-/-/4 */-/-/* */-/-/* */-/-/* */-/-/* */-/-/*",       // steps 96-103
    "*/z/-/* 0/z/-/* 0/-/-1/4 */-/-/4 0/-/-/* 0/z/-/* 0/-/-/* */-/-1/4",     // steps 104-111
    "*/-/-/4 0/-/-/* */-/-/* */-/-/0 */-/-/* */-/-/4 */-/-/* */-/-/*",       // steps 112-119
    "*/-/-/4 */z/-/* 19/-/-/* 19/-/-/4 2/z/-/* */-/-/* */-/-/* */-/-/*",     // steps 120-127
    "*/-/-/* 0/-/-/* 0/-/-1/4 0/-/-/* */-/-1/4 */-/-/* 0/z/-/* */-/-/*",     // steps 128-135
    "0/-/-/* */-/-/* 0/-/-/4 */-/-1/4 */-/-/* 0/-/-/4 */-/-/* */-/-/*",      // steps 136-143
    "0/-/-/* */-/-/* 0/z/-/* */-/-/* 0/-/-/4 */-/-/* */-/-/* */-/-/*",       // steps 144-151
    "*/-/-/4 */z/-/* 20/-/-/* 20/-/-1/4 2/z/-/* */-/-/* */-/-/* */-/-/*",    // steps 152-159
    "*/-/-/* 0/-/-/* 0/-/-1/4 */-/-/* 0/-/-/* */-/-/* */-/-/* */-/-/*",      // steps 160-167
    "0/-/-/* */-/-/* */-/-/* */-/-/* */-/-/* */-/-/* */-/-/* */-/-/*",       // steps 168-175
    "0/z/-/* 0/-/-/* */-/-1/4 */-/-/* */-/-/* */-/-/* */-/-/* 0/-/-/*",      // steps 176-183
    "*/-/-1/4 0/-/-/* 0/-/-1/4 21/z/-/* 2/z/-/* 21/-/-/* */-/-/* */-/-/*",   // steps 184-191
    "*/-/-/* */z/-/* */-/-/* */-/-/* */-/-/* */-/-/* */-/-1/4 4/-/-/*",      // steps 192-199
    "0/-/-/4 6/z/-/* */-/-1/4 */z/-/* 6/-/-/* */-/-/* */-/-/* */-/-/*",      // steps 200-207
    "*/-/-/* 5/z/-/* 4/-/+1/0 0/z/-/* */-/-/4 */-/-/* 5/-/-/* */-/-/*",      // steps 208-215
    "*/-/-/* */-/-/* */-/-/* 22/z/-/* 2/z/-/* 22/-/-/* */-/-/* */-/-/*",     // steps 216-223
    "*/-/-/* */-/-/* */-/-/* 1/z/-/* 0/-/-1/4 1/-/+1/0 1/-/+1/0 0/-/-/*",    // steps 224-231
    "0/-/-1/4 0/-/-1/4 4/-/-/* 1/-/-1/4 0/-/-1/4 0/-/-/* 0/-/-/* */-/-/*",   // steps 232-239
    "*/-/-/* */-/-/* */-/-/* */-/-/* */-/-/* */-/-/* */-/-/* */-/-/*",       // steps 240-247
    "*/-/-/* 23/z/-/* */-/-/* 23/-/-/* 2/z/-/* */-/-/* */-/-/* */-/-/*",     // steps 248-255
};

// A reading position within one table line. take() moves on only when the character matches, so a
// caller can try one alternative and then another at the same place.
struct Cursor {
    std::string_view text;
    size_t at = 0;

    constexpr bool take(char c) {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    constexpr int number() {
        int value = 0;
        const size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') value = value * 10 + (text[at++] - '0');
        // A field without a digit is an error rather than 0, since 0 is a valid selector and
        // shift.
        if (at == start) throw "program template: number expected";
        return value;
    }
    constexpr void expect(char c) {
        if (!take(c)) throw "program template: unexpected text";
    }
};

constexpr void parse_cell(Cursor& in, PdspProgramTemplate& t, int step) {
    t.selector[step] = in.take('*') ? kPdspAnySelector : uint8_t(in.number());
    in.expect('/');
    // Without a `z` the comma expression insists on a `-` and then yields 0, so any other
    // character is rejected.
    t.must_be_zero[step] = in.take('z') ? 1 : (in.expect('-'), 0);
    in.expect('/');
    if (in.take('-')) {
        // A lone `-` and `-1` begin alike, so the digit after it decides; no class is stored as 0,
        // which differs from both class constants.
        t.coefficient_class[step] = in.take('1') ? kPdspClassNegate : 0;
    } else {
        in.expect('+');
        in.expect('1');
        t.coefficient_class[step] = kPdspClassPass;
    }
    in.expect('/');
    t.shift[step] = in.take('*') ? kPdspAnyShift : uint8_t(in.number());
}

constexpr PdspProgramTemplate program0() {
    PdspProgramTemplate t{};
    for (int row = 0; row < 32; ++row) {
        Cursor in{kProgram0[row]};
        for (int k = 0; k < 8; ++k) {
            if (k > 0) in.expect(' ');
            // Cell 4 of row 25 describes step 8 * 25 + 4 = 204.
            parse_cell(in, t, 8 * row + k);
        }
        // Catches a ninth cell or stray text at the end; a line with too few cells already fails
        // in expect() above.
        if (in.at != in.text.size()) throw "program template: trailing text";
    }
    return t;
}

// Programs 1 and 2 send register 4's products (input channel 28, a sample late) elsewhere: they differ from
// program 0 only in the selectors of steps 201, 204, 209 and 214.
constexpr PdspProgramTemplate variant(uint8_t first, uint8_t second, uint32_t flag) {
    PdspProgramTemplate t = program0();
    // Only the selectors change; the zero, class and shift requirements of these steps stay those
    // of program 0.
    t.selector[201] = first;
    t.selector[204] = first;
    t.selector[209] = second;
    t.selector[214] = second;
    t.template_flag = flag;
    return t;
}

// The position in this array is the program index that recognition stores. The first entry writes
// program 0's own selectors back, 6 at steps 201 and 204 and 5 at 209 and 214. The three demand
// different selectors at step 201 (6, 16 and 0), so no program can match two of them.
constexpr std::array<PdspProgramTemplate, kPdspProgramCount> kTemplates = {variant(6, 5, 0), variant(16, 18, 0),
                                                                           variant(0, 0, 1)};

}  // namespace

const std::array<PdspProgramTemplate, kPdspProgramCount>& pdsp_program_templates() {
    return kTemplates;
}
