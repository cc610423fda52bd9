#include "synth/gs88/tests/kit/synth_rig.hpp"

#include <array>

#include "synth/gs88/rom/control_rom_tables.hpp"
#include "synth/gs88/tests/kit/wave_rom_builder.hpp"

namespace gs88::testkit {

namespace {

constexpr uint8_t kCurveBank = 4;
constexpr std::array<uint32_t, 10> kCurveFields{48, 50, 58, 64, 90, 92, 100, 104, 138, 140};
constexpr std::array<uint16_t, 10> kCurveWords{0xAE00, 0xAE80, 0xAF00, 0xB480, 0xC080,
                                               0xC380, 0xC680, 0xCB80, 0xCF00, 0xD200};
constexpr uint32_t kSampleStart = 40000;
constexpr uint8_t kReceiveNoteOnAndOff = 0x11;

void placeRigTone(ControlRomBuilder& b, uint32_t address, std::string_view name) {
    ToneWriter tone = b.placeTone(address, 1, static_cast<uint8_t>(SynthRomSet::waveGroup >> 16), kCurveBank);
    tone.name(name).headerWord(14, 0xAD00).headerWord(16, 0xA900);
    tone.partialWord(0, 0, static_cast<uint16_t>(SynthRomSet::waveGroup)).partialWord(0, 20, 0x4000);
    for (size_t c = 0; c < kCurveFields.size(); ++c) tone.partialWord(0, kCurveFields[c], kCurveWords[c]);
    tone.partialWord(0, 112, 256).partialWord(0, 114, 256);
    tone.partialByte(0, 108, 1).partialByte(0, 109, 127).partialByte(0, 62, 0x80);  // unfiltered
}

}  // namespace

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
            b.setElement(tables::convU16Pairs, row * 6 + pair * 2 + 1, left);
            b.setElement(tables::convU16Pairs, row * 6 + pair * 2, left + 1);
        }
    }
    for (int program : {0, 1, 5}) b.mapInstrument(program, SynthRomSet::tone);
    b.mapInstrument(3, SynthRomSet::toneB);
    b.mapInstrument(2, SynthRomSet::layered, 0x80);
    b.placeLayered(SynthRomSet::layered, "Rig Layers", {1, 0, 0}, {1, 0, 3});
    b.put8(SynthRomSet::layered + 15, SynthRomSet::kLayerHold);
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

Rendered SynthRig::render(int frames, int chunk) {
    Rendered out{std::vector<float>(static_cast<size_t>(frames)), std::vector<float>(static_cast<size_t>(frames))};
    for (int done = 0; done < frames; done += chunk) {
        const int n = std::min(chunk, frames - done);
        synth_->renderStereo(out.left.data() + done, out.right.data() + done, n);
    }
    return out;
}

void SynthRig::sysex(std::initializer_list<uint8_t> body, int port) {
    std::vector<uint8_t> message{0xF0};
    message.insert(message.end(), body.begin(), body.end());
    message.push_back(0xF7);
    synth_->systemExclusive(message, port);
}

void SynthRig::gsWrite(uint32_t address, std::initializer_list<uint8_t> data, int port) {
    synth_->systemExclusive(dt1Message(address, std::span<const uint8_t>(data.begin(), data.size())), port);
}

std::vector<uint8_t> dt1Message(uint32_t address, std::span<const uint8_t> data, uint8_t model) {
    std::vector<uint8_t> message{0xF0, 0x41, 0x10, model, 0x12, static_cast<uint8_t>((address >> 16) & 0x7F),
                                 static_cast<uint8_t>((address >> 8) & 0x7F), static_cast<uint8_t>(address & 0x7F)};
    for (uint8_t b : data) message.push_back(b);
    uint32_t sum = 0;
    for (size_t i = 5; i < message.size(); ++i) sum += message[i];
    message.push_back(static_cast<uint8_t>((128 - (sum & 0x7F)) & 0x7F));
    message.push_back(0xF7);
    return message;
}

}  // namespace gs88::testkit
