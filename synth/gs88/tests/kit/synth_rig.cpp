/*
 * Builds the synthetic ROMs of a whole engine and wraps the engine for tests. The plain control
 * ROM comes first; the effects version takes it and adds reverb characters and insertion tables.
 * Sample records in the control ROM and the sine in the wave image are made by separate functions,
 * which must agree on start, length and amplitude. The rig owns the synth built from both images,
 * renders it in chunks and sends it framed messages.
 */
#include "synth/gs88/tests/kit/synth_rig.hpp"

#include <algorithm>
#include <array>

#include "synth/gs88/insertion/insertion_rom_tables.hpp"
#include "synth/gs88/rom/control_rom_tables.hpp"
#include "synth/gs88/tests/kit/effect_rom_records.hpp"
#include "synth/gs88/tests/kit/wave_rom_builder.hpp"

namespace gs88::testkit {

namespace {

constexpr uint8_t kCurveBank = 4;
// Parallel to `kCurveWords`: field 48 receives 0xAE00, field 50 receives 0xAE80, and so on, so
// both arrays must keep the same length and order.
constexpr std::array<uint32_t, 10> kCurveFields{48, 50, 58, 64, 90, 92, 100, 104, 138, 140};
constexpr std::array<uint16_t, 10> kCurveWords{0xAE00, 0xAE80, 0xAF00, 0xB480, 0xC080,
                                               0xC380, 0xC680, 0xCB80, 0xCF00, 0xD200};
constexpr uint32_t kSampleStart = 40000;
constexpr uint8_t kReceiveNoteOnAndOff = 0x11;

// Writes a tone with a single partial. The wave group address is split: its high byte goes to
// `placeTone`, its low 16 bits to partial word 0.
void placeRigTone(ControlRomBuilder& b, uint32_t address, std::string_view name) {
    ToneWriter tone = b.placeTone(address, 1, static_cast<uint8_t>(SynthRomSet::waveGroup >> 16), kCurveBank);
    tone.name(name).headerWord(14, 0xAD00).headerWord(16, 0xA900);
    tone.partialWord(0, 0, static_cast<uint16_t>(SynthRomSet::waveGroup)).partialWord(0, 20, 0x4000);
    for (size_t c = 0; c < kCurveFields.size(); ++c) tone.partialWord(0, kCurveFields[c], kCurveWords[c]);
    tone.partialWord(0, 112, 256).partialWord(0, 114, 256);
    tone.partialByte(0, 108, 1).partialByte(0, 109, 127).partialByte(0, 62, 0x80);  // unfiltered
}

// Line n of the hall at 18000 + 2300 (n - 1), clear of the fixed bases of lines 0, 13 and 14; a tap reads the line
// whose base lies just below its address.
constexpr uint16_t lineBase(int line) {
    return static_cast<uint16_t>(18000 + 2300 * (line - 1));
}

struct HallTap {
    int line;
    uint16_t delay;
};

// Taps 0..19: the diffusers, tank 0 (first allpass, line, second allpass, cross), tank 1 likewise, the outputs.
constexpr std::array<HallTap, 20> kHallTaps{{
    {1, 142},  {2, 107},   {3, 379},   {4, 277},    // diffusers
    {5, 336},  {6, 2200},  {7, 900},   {12, 1860},  // tank 0
    {9, 454},  {10, 2100}, {11, 1328}, {8, 1580},   // tank 1
    {6, 266},  {6, 1487},  {7, 950},   {8, 998},    // output taps, left
    {10, 353}, {10, 1800}, {11, 1228}, {12, 1336},  // output taps, right
}};

// The record's address slots in order: a line base (positive) or a tap (negative, -1 - tap).
constexpr std::array<int, 32> kAddressSlots{1, -1,  2,   -2, 3, -3, 4,  -4,  5,   -5,  6,  -13, -17, -6,  7,   -7,
                                            8, -14, -18, -8, 9, -9, 10, -15, -19, -10, 11, -11, 12,  -16, -20, -12};

testkit::CharacterRecord hallCharacter() {
    testkit::CharacterRecord c;
    // In Q13, 3277 is about 0.4; feedback and forward have opposite signs, as an allpass needs.
    // Below, 2458 is about 0.3, 2048 is 0.25 and 1638 about 0.2.
    for (int k = 0; k < 4; ++k) {
        c.diffuser[static_cast<size_t>(2 * k)] = 3277;
        c.diffuser[static_cast<size_t>(2 * k + 1)] = -3277;
    }
    // Tank allpasses (first, second of tank 0, then of tank 1), then the damping feedback and input of each tank.
    c.tank = {2458, -2458, 2048, -2048, 2458, -2458, 2048, -2048, 0, 1638, 0, 1638};
    for (size_t i = 0; i < kAddressSlots.size(); ++i) {
        const int slot = kAddressSlots[i];
        if (slot > 0) {
            c.addresses[i] = lineBase(slot);
        } else {
            const HallTap& tap = kHallTaps[static_cast<size_t>(-1 - slot)];
            c.addresses[i] = static_cast<uint16_t>(lineBase(tap.line) + tap.delay);
        }
    }
    c.inputRamp = 256;
    return c;
}

// Fills each insertion table with a ramp that stops at a ceiling. Entry 200 becomes 127 in a byte
// table and 51200 in a word table; without the cap at 255, word entry 256 would wrap to 0.
void placeIdentityInsertionTables(ControlRomBuilder& b) {
    for (size_t t = 0; t < kInsertionRomTableCount; ++t) {
        const RomTable& table = insertionRomTable(t);
        for (uint32_t e = 0; e < table.count; ++e) {
            if (table.kind == kRomU8) {
                b.put8(table.offset + e, static_cast<uint8_t>(std::min<uint32_t>(e, 127)));
            } else {
                b.put16(table.offset + 2 * e, static_cast<uint16_t>(std::min<uint32_t>(e, 255) * 256));
            }
        }
    }
}

}  // namespace

ControlRomBuilder synthEffectsControlRom() {
    ControlRomBuilder b = synthControlRom();
    const testkit::CharacterRecord hall = hallCharacter();
    // All eight characters share the one hall, so choosing another character leaves the reverb's
    // record data the same.
    for (int character = 0; character < 8; ++character) testkit::placeCharacter(b, character, hall);
    placeIdentityInsertionTables(b);
    return b;
}

WaveRomBuilder synthWaves(uint32_t banks) {
    WaveRomBuilder waves(banks);
    waves.placeWave(0, kSampleStart, sineValues(64, 8000, 1));
    return waves;
}

ControlRomBuilder synthControlRom() {
    ControlRomBuilder b;
    placeRigTone(b, SynthRomSet::tone, "Rig Tone");
    placeRigTone(b, SynthRomSet::toneB, "Rig Tone B");
    b.placeWaveGroup(SynthRomSet::waveGroup, 0x07, {{127, 255, 0x0100, 0x0000}});
    // Placed again in a temporary builder just to learn its addresses. The arguments must match
    // those in `synthWaves`, or the sample record would point away from the sine in the wave
    // image.
    const PlacedWave wave = synthWaves().placeWave(0, kSampleStart, sineValues(64, 8000, 1));
    SampleSpec sample;
    sample.startAddress = wave.start;
    sample.loopAddress = wave.start;
    sample.endAddress = wave.end;
    sample.rootKey = 60;
    sample.initialAccumulator = static_cast<uint16_t>(wave.initialAccumulator);
    b.placeSample(SynthRomSet::sample, sample);
    std::array<int32_t, 128> identity{};
    for (int i = 0; i < 128; ++i) identity[static_cast<size_t>(i)] = i;
    b.placeCurve(tables::curvesU8B, 0, identity);

    // Dry voices to the output cells 8 (left) and 9 (right); a part assigned to the insertion effect to its send.
    for (int row = 0; row < 12; ++row) {
        for (int pair = 0; pair < 3; ++pair) {
            const int left = pair == 2 ? 50 : 8;
            // Each pair stores the right cell first: a row reads 9, 8, 9, 8, 51, 50.
            b.setElement(tables::convU16Pairs, row * 6 + pair * 2 + 1, left);
            b.setElement(tables::convU16Pairs, row * 6 + pair * 2, left + 1);
        }
    }
    for (int program : {0, 1, 5}) b.mapInstrument(program, SynthRomSet::tone);
    b.mapInstrument(3, SynthRomSet::toneB);
    b.mapInstrument(2, SynthRomSet::layered, 0x80);
    b.placeLayered(SynthRomSet::layered, "Rig Layers", {1, 0, 0}, {1, 0, 3});
    b.put8(SynthRomSet::layered + 15, SynthRomSet::kLayerHold);
    // Maps 1 to 3 all point at group 0, so the instruments and drums placed once serve each of
    // them.
    for (int map = 1; map <= 3; ++map) {
        b.setInstrumentMapGroup(map, 0);
        b.setDrumMapGroup(map, 0);
    }
    b.setDrumSetNumber(0, 0, 0);
    b.setDrumSetEntry(0, static_cast<uint8_t>(SynthRomSet::drumSet >> 16), static_cast<uint16_t>(SynthRomSet::drumSet));
    b.placeDrumSet(SynthRomSet::drumSet, "Rig Drums");
    for (int key = 35; key < 82; ++key) {
        b.setDrumKeyTone(SynthRomSet::drumSet, key, static_cast<uint8_t>(SynthRomSet::tone >> 16),
                         static_cast<uint16_t>(SynthRomSet::tone));
        // Key 60 is the sample's root key, so the drum keys all play the sine at its own 500 Hz
        // instead of following the key number.
        b.setDrumKeyArray(SynthRomSet::drumSet, kDrumPlayKey, key, 60);
        b.setDrumKeyArray(SynthRomSet::drumSet, kDrumLevel, key, 127);
        b.setDrumKeyArray(SynthRomSet::drumSet, kDrumPan, key, 64);
        b.setDrumKeyArray(SynthRomSet::drumSet, kDrumFlags, key, kReceiveNoteOnAndOff);
    }
    return b;
}

RomImages synthRomImages(const ControlRomBuilder& controlRom) {
    return RomImages{controlRom.image(), synthWaves().image()};
}

SynthRig::SynthRig(const ControlRomBuilder& controlRom, int voiceLimit)
    : synth_(std::make_unique<Synth>(synthRomImages(controlRom), voiceLimit)) {}

// Successive calls continue the same synth. `chunk` must be above zero, because the loop advances
// by it.
Rendered SynthRig::render(int frames, int chunk) {
    Rendered out{std::vector<float>(static_cast<size_t>(frames)), std::vector<float>(static_cast<size_t>(frames))};
    for (int done = 0; done < frames; done += chunk) {
        // The last call is shortened to fit: 100 frames in chunks of 64 render as 64 and 36.
        const int n = std::min(chunk, frames - done);
        synth_->renderStereo(out.left.data() + done, out.right.data() + done, n);
    }
    return out;
}

// Adds only the framing bytes; a body that needs a checksum must already contain it, unlike with
// `gsWrite`.
void SynthRig::sysex(std::initializer_list<uint8_t> body, int port) {
    std::vector<uint8_t> message{0xF0};
    message.insert(message.end(), body.begin(), body.end());
    message.push_back(0xF7);
    synth_->systemExclusive(message, port);
}

void SynthRig::gsWrite(uint32_t address, std::initializer_list<uint8_t> data, int port) {
    synth_->systemExclusive(dt1Message(address, std::span<const uint8_t>(data.begin(), data.size())), port);
}

// The address is sent as three 7-bit bytes, high first. Data bytes go in unmasked, so each must be
// below 0x80 to be valid inside a SysEx message.
std::vector<uint8_t> dt1Message(uint32_t address, std::span<const uint8_t> data, uint8_t model) {
    std::vector<uint8_t> message{0xF0, 0x41, 0x10, model, 0x12, static_cast<uint8_t>((address >> 16) & 0x7F),
                                 static_cast<uint8_t>((address >> 8) & 0x7F), static_cast<uint8_t>(address & 0x7F)};
    for (uint8_t b : data) message.push_back(b);
    uint32_t sum = 0;
    // Starts at index 5, the first address byte, leaving out the five header bytes.
    for (size_t i = 5; i < message.size(); ++i) sum += message[i];
    // Brings address, data and checksum to a multiple of 128. Address 0x40007F with data 0 sums to
    // 191, whose low seven bits are 63, giving 65 (0x41). The outer mask turns 128 into 0 when the
    // sum is already a multiple.
    message.push_back(static_cast<uint8_t>((128 - (sum & 0x7F)) & 0x7F));
    message.push_back(0xF7);
    return message;
}

}  // namespace gs88::testkit
