/*
 * Sets up a playable voice engine for tests from a synthetic control ROM and wave image. Tones are
 * placed first, `build` then snapshots the ROM image and creates the objects that play from it,
 * and the part and run helpers need that to have happened. Rendering overwrites `cells_` block by
 * block, so after a run it holds the latest block.
 */
#include "synth/gs88/tests/kit/control_rig.hpp"

#include "synth/gs88/rom/control_rom_lookups.hpp"
#include "synth/gs88/rom/control_rom_tables.hpp"

namespace gs88::testkit {

namespace {

// Every curve field of a partial names the first curve of its family (curve bank 4).
constexpr uint8_t kCurveBank = 4;
// Byte offsets within a partial, paired by index with `kCurveWords`: offset 48 gets 0xAE00, which
// with bank 4 names ROM address 0x4AE00.
constexpr std::array<uint32_t, 10> kCurveFields{48, 50, 58, 64, 90, 92, 100, 104, 138, 140};
constexpr std::array<uint16_t, 10> kCurveWords{0xAE00, 0xAE80, 0xAF00, 0xB480, 0xC080,
                                               0xC380, 0xC680, 0xCB80, 0xCF00, 0xD200};

}  // namespace

ControlRig::ControlRig(int voiceLimit) : voiceLimit_(voiceLimit), cells_(kBlockLength) {
    // Bank 255 selects the group's default bank 7, so sample word 0x0000 resolves to 0x70000,
    // which is `kSample`.
    rom_.placeWaveGroup(kWaveGroup, 0x07, {{127, 255, 0x0100, 0x0000}});
    const PlacedWave wave = waves_.placeWave(0, kSampleStart, sineValues(64, 8000, 1));
    SampleSpec sample;
    sample.startAddress = wave.start;
    sample.loopAddress = wave.start;
    sample.endAddress = wave.end;
    sample.rootKey = 60;
    sample.startOffset = kStartOffset;
    sample.initialAccumulator = kInitialAccumulator;
    rom_.placeSample(kSample, sample);
    // The level's velocity curve: element i is i (the other curves stay 0, which is neutral).
    std::array<int32_t, 128> identity{};
    for (int i = 0; i < 128; ++i) identity[static_cast<size_t>(i)] = i;
    rom_.placeCurve(tables::curvesU8B, 0, identity);
}

void ControlRig::placeTone(uint32_t address, uint8_t switches, const PartialSpec& first, const PartialSpec& second) {
    ToneWriter tone = rom_.placeTone(address, switches, static_cast<uint8_t>(kWaveGroup >> 16), kCurveBank);
    tone.headerWord(14, 0xAD00).headerWord(16, 0xA900);
    const PartialSpec* specs[2] = {&first, &second};
    for (int p = 0; p < 2; ++p) {
        // A one-partial record ends after the first partial, so writing the second would spill
        // into whatever lies behind it.
        if ((switches & 0x7F) == 1 && p == 1) break;
        tone.partialWord(p, 0, static_cast<uint16_t>(kWaveGroup)).partialWord(p, 20, 0x4000);
        for (size_t c = 0; c < kCurveFields.size(); ++c) tone.partialWord(p, kCurveFields[c], kCurveWords[c]);
        tone.partialWord(p, 112, 256).partialWord(p, 114, 256);
        // Both fields share byte 2 and are ORed, so a test setting both gets their combined bits.
        tone.partialByte(p, 2, static_cast<uint8_t>(specs[p]->triggerByte | specs[p]->startDelay));
        tone.partialByte(p, 108, specs[p]->velocityLow).partialByte(p, 109, specs[p]->velocityHigh);
    }
}

void ControlRig::build() {
    // This copies the image: tones placed later stay unseen until `build` runs again.
    image_ = rom_.image();
    controlRom_ = std::make_unique<ControlRom>(image_);
    generator_ = std::make_unique<VoiceGenerator>(64);
    generator_->setWaveRom(waves_.image().data(), waves_.image().size());
    layer_ = std::make_unique<ControlLayer>(*controlRom_, *generator_, voiceLimit_);
    layer_->moduleState(0).masterVolume = 127;
    for (int p = 0; p < kPartCount; ++p) {
        ControlPart& part = layer_->part(p);
        part.level = 127;
        part.expression = 127;
        part.partVolume = 127;
    }
}

void ControlRig::useTone(int part, uint32_t address) {
    ControlPart& p = layer_->part(part);
    p.tone = readToneRecord(*controlRom_, address);
    p.toneAddress = address;
    p.toneValid = 1;
    p.isRhythm = 0;
    p.modeFlags = 0x82;  // poly, FULL-MULTI
}

void ControlRig::useDrumSet(int part, uint32_t address) {
    // The part keeps a raw pointer, so the record is heap-allocated: its address survives growth
    // of the vector.
    drumSets_.push_back(std::make_unique<DrumSetRecord>(readDrumSetRecord(*controlRom_, address)));
    ControlPart& p = layer_->part(part);
    p.drumSet = drumSets_.back().get();
    p.isRhythm = 1;
    p.modeFlags = 0x30 | 0x82;
}

void ControlRig::run(int samples) {
    while (samples > 0) {
        // Progress follows the returned count, so a block shorter than requested is still
        // accounted for.
        const int n = generator_->render(cells_.data(), std::min(samples, kBlockLength), true);
        layer_->processVoiceEvents();
        samples -= n;
    }
}

void ControlRig::runTicks(int ticks) {
    for (int t = 0; t < ticks; ++t) {
        for (int s = 0; s < 256; ++s) {
            // Rendering comes just before polls 0, 64, 128 and 192, giving 4 x 64 = 256 samples
            // and 256 polls per tick.
            if (s % 64 == 0) run(64);
            layer_->pollControlTick();
        }
    }
}

int ControlRig::soundingVoices() const {
    int count = 0;
    // Scans the whole voice array rather than stopping at `voiceLimit_`.
    for (int v = 0; v < kVoiceCount; ++v) count += layer_->voiceState(v) == kVoiceSounding ? 1 : 0;
    return count;
}

}  // namespace gs88::testkit
