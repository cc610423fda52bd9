/*
 * Assembles a control ROM in which a program and note lead through tone, partial, wave group and
 * sample record without a gap. The addresses in `SoundSet` tie the records together, so moving one
 * means updating the split bank and offset literals used here.
 */
#include "synth/gs88/tests/kit/sound_set.hpp"

namespace gs88::testkit {

ControlRomBuilder soundSetRom() {
    ControlRomBuilder b;
    b.mapInstrument(0, SoundSet::tone);
    b.mapInstrument(1, SoundSet::layered, 0x80);
    b.mapInstrument(2, SoundSet::tone, 0x20);
    b.placeLayered(SoundSet::layered, "Layered", {0, 0, 0}, {0, 0, 2});
    ToneWriter tone = b.placeTone(SoundSet::tone, 3, 0x06, 0x04);
    // Curve pointers (bank 4) to the first curve of each family the partial fields name.
    constexpr uint32_t kCurveFields[] = {48, 50, 58, 64, 90, 92, 100, 104, 138, 140};
    constexpr uint16_t kCurveWords[] = {0xAE00, 0xAE80, 0xAF00, 0xB480, 0xC080, 0xC380, 0xC680, 0xCB80, 0xCF00, 0xD200};
    tone.name("Kit Tone").headerWord(14, 0xAD00).headerWord(16, 0xA900);
    for (int p = 0; p < 2; ++p) {
        // Only the low 16 bits of the wave group fit the word: partial 0 gets 0x0000 and partial 1
        // gets 0x0040, while bank 0x06 was given to `placeTone`.
        tone.partialWord(p, 0, static_cast<uint16_t>(SoundSet::waveGroup + p * 0x40)).partialWord(p, 20, 0x4000);
        for (int c = 0; c < 10; ++c) tone.partialWord(p, kCurveFields[c], kCurveWords[c]);
        tone.partialByte(p, 108, 1).partialByte(p, 109, 127).partialWord(p, 112, 256).partialWord(p, 114, 256);
    }
    b.placeWaveGroup(SoundSet::waveGroup, 0x07, {{59, 255, 0x100, 0x0000}, {127, 0x07, 0x200, 0x0020}});
    b.placeWaveGroup(SoundSet::waveGroup + 0x40, 0x07, {{127, 255, 0x300, 0x0040}});
    // Records land at offsets 0x00, 0x20 and 0x40, matching the last value of each wave group
    // range above.
    for (uint32_t s = 0; s < 3; ++s) {
        SampleSpec sample;
        sample.location = static_cast<uint8_t>(s);
        sample.startAddress = 0x8000;
        sample.loopAddress = 0x9000;
        sample.sampleFlags = static_cast<uint8_t>(s << 3);
        sample.endAddress = 0xA000;
        b.placeSample(SoundSet::samples + s * 0x20, sample);
    }
    b.setDrumMapGroup(0, 0);
    b.setDrumSetNumber(0, 0, 0);
    b.setDrumSetEntry(0, 0x05, 0x1000);
    b.placeDrumSet(SoundSet::drumSet, "Kit Drums");
    for (int key = 35; key < 82; ++key) b.setDrumKeyTone(SoundSet::drumSet, key, 0x05, 0x0000);
    return b;
}

}  // namespace gs88::testkit
