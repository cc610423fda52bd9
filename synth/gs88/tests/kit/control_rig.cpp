#include "synth/gs88/tests/kit/control_rig.hpp"

#include "synth/gs88/rom/control_rom_lookups.hpp"

namespace gs88::testkit {

ControlRig::ControlRig(int voiceLimit) : voiceLimit_(voiceLimit), cells_(kBlockLength) {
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
}

void ControlRig::placeTone(uint32_t address, uint8_t switches, const PartialSpec& first, const PartialSpec& second) {
    ToneWriter tone = rom_.placeTone(address, switches, static_cast<uint8_t>(kWaveGroup >> 16));
    const PartialSpec* specs[2] = {&first, &second};
    for (int p = 0; p < 2; ++p) {
        if ((switches & 0x7F) == 1 && p == 1) break;
        tone.partialWord(p, 0, static_cast<uint16_t>(kWaveGroup)).partialWord(p, 20, 0x4000);
        tone.partialByte(p, 2, static_cast<uint8_t>(specs[p]->triggerByte | specs[p]->startDelay));
        tone.partialByte(p, 108, specs[p]->velocityLow).partialByte(p, 109, specs[p]->velocityHigh);
    }
}

void ControlRig::build() {
    image_ = rom_.image();
    controlRom_ = std::make_unique<ControlRom>(image_);
    generator_ = std::make_unique<VoiceGenerator>(64);
    generator_->setWaveRom(waves_.image().data(), waves_.image().size());
    layer_ = std::make_unique<ControlLayer>(*controlRom_, *generator_, voiceLimit_);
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
    drumSets_.push_back(std::make_unique<DrumSetRecord>(readDrumSetRecord(*controlRom_, address)));
    ControlPart& p = layer_->part(part);
    p.drumSet = drumSets_.back().get();
    p.isRhythm = 1;
    p.modeFlags = 0x30 | 0x82;
}

void ControlRig::run(int samples) {
    while (samples > 0) {
        const int n = generator_->render(cells_.data(), std::min(samples, kBlockLength), true);
        layer_->processVoiceEvents();
        samples -= n;
    }
}

int ControlRig::soundingVoices() const {
    int count = 0;
    for (int v = 0; v < kVoiceCount; ++v) count += layer_->voiceState(v) == kVoiceSounding ? 1 : 0;
    return count;
}

}  // namespace gs88::testkit
