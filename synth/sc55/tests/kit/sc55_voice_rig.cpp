/*
 * Sets up a controller that can really play, with sound simple enough to measure.
 * voice_sound_data() makes the bank, instruments, tables and curves; voice_wave_image() places the
 * two sines at the addresses the sample descriptors name; voice_sound_blob() serialises the same
 * data. VoiceRig owns the sound data, generator and controller ROM, and build() connects a
 * controller to them. Tests then send bytes with midi() and render with run(), each call
 * continuing from the state the last one left.
 */
#include "synth/sc55/tests/kit/sc55_voice_rig.hpp"

#include <cmath>

#include "synth/sc55/controller/sc55_midi_input.hpp"
#include "synth/sc55/sound_data/sc55_sound_data_blob.hpp"
#include "synth/sc55/tests/kit/sc55_sound_blob_builder.hpp"
#include "synth/sc55/tests/kit/sc55_wave_builder.hpp"

namespace sc55test {
namespace {

constexpr uint16_t kMelodicGroup = 1;
constexpr uint16_t kDrumGroup = 2;
// Used both in the sample descriptors and when placing the waves; the two must agree or notes read
// the wrong part of the image.
constexpr uint32_t kMelodicAddress = 0x10000;
constexpr uint32_t kDrumAddress = 0x30000;
// 1024 frames hold 16 periods of the melodic sine and 32 of the drum sine.
constexpr uint32_t kSineFrames = 1024;
constexpr uint32_t kFirstDrum = 100;

Sc55Sample sineSample(uint16_t id, uint32_t address, bool one_shot) {
    Sc55Sample s{};
    s.id = id;
    s.descriptor[0] = 127;
    // The address is 24 bits, high byte first: 0x30000 is stored as 03 00 00.
    s.descriptor[1] = uint8_t(address >> 16);
    s.descriptor[2] = uint8_t(address >> 8);
    s.descriptor[3] = uint8_t(address);
    // A one-shot sample's loop is its last step, so that reaching it ends the sound; a looped one loops its
    // second half (whole periods).
    const uint32_t last = kSineFrames - 1;
    // The looped half is 512 steps, 8 full periods of 64, so the wave meets itself in phase when
    // it repeats.
    const uint32_t loop = one_shot ? 1 : kSineFrames / 2 - 1;
    s.descriptor[6] = uint8_t(last >> 8), s.descriptor[7] = uint8_t(last);
    s.descriptor[8] = uint8_t(loop >> 8), s.descriptor[9] = uint8_t(loop);
    s.descriptor[10] = one_shot ? 0x02 : 0x00;
    s.descriptor[11] = 60;
    // Two big-endian words of 0x0400; their low bytes stay zero from the initialiser.
    s.descriptor[12] = 0x04, s.descriptor[14] = 0x04;  // fine tune 1024: none
    return s;
}

// Neutral settings: every sensitivity centred, the filter off, full levels at every velocity, key follow 100%.
Sc55Partial neutralPartial(uint16_t group) {
    Sc55Partial p{};
    std::array<uint8_t, kSc55PartialBlockSize>& raw = p.raw;
    // 64 is the centre value, so the fill must come first and the lines below list only the
    // exceptions.
    raw.fill(64);
    raw[0] = 0;  // no delay
    raw[2] = uint8_t(group >> 8), raw[3] = uint8_t(group);
    raw[12] = 0;  // no random pitch
    raw[13] = 74;
    raw[16] = 0, raw[17] = 0;
    for (size_t i = 23; i <= 27; ++i) raw[i] = 0;
    raw[30] = raw[31] = 0;
    raw[36] = 0;
    raw[39] = 2;  // filter off
    raw[64] = 0, raw[65] = 0, raw[66] = 0, raw[67] = 127, raw[68] = 127;
    raw[69] = 127, raw[70] = 0;
    raw[72] = raw[73] = 0;
    for (size_t i = 74; i <= 77; ++i) raw[i] = 127;
    for (size_t i = 78; i <= 81; ++i) raw[i] = 0;  // attack and decays at once
    raw[82] = 10;                                  // release
    raw[85] = raw[86] = 0;
    // Set by hand because this partial is not decoded from a record. The raw group bytes are
    // needed as well, since putRecord() writes only `raw`.
    p.present = true;
    return p;
}

Sc55Partial absentPartial() {
    Sc55Partial p{};
    // Group 0xFFFF is how the raw record says that a partial is absent.
    p.raw[2] = p.raw[3] = 0xFF;
    return p;
}

void fillTables(Sc55SoundTables& t) {
    t = Sc55SoundTables{};
    for (size_t i = 0; i < 128; ++i) t.env_time_table[i] = uint16_t(50 * i);
    // Falls in steps of two, from 254 at index 0 to 0 at index 127.
    for (size_t k = 0; k < 128; ++k) t.attenuation_curve[k] = uint8_t(2 * (127 - k));
    for (size_t i = 0; i < 256; ++i) {
        // The curve halves every 16 steps: index 255 gives 255, 239 gives 128 after rounding, and
        // index 0 rounds to 0.
        t.amplitude_curve[i] = uint8_t(std::lround(255.0 * std::exp2((double(i) - 255.0) / 16.0)));
    }
    t.follow_factor.fill(256);
    // Flat curves return the same value for every key, so the key does not change what they
    // control.
    for (auto& curve : t.key_curves) curve.fill(128);
    for (auto& curve : t.bias_key_curves) curve.fill(128);
    // An identity table of 129 entries, 0 to 128 inclusive.
    for (size_t p = 0; p <= 128; ++p) t.pan_table[p] = uint8_t(p);
    for (size_t i = 0; i < 256; ++i) t.lfo_rate_table[i] = uint16_t(41 * i);  // rate 64: about 5 Hz
    for (auto& table : t.pitch_key_tables) table.fill(0x8000);
    // All tables are marked present, including those not filled above, such as the pitch depth
    // tables, which keep their reset contents.
    t.env_time_present = t.level_curves_present = t.key_curves_present = t.bias_present = 1;
    t.portamento_present = t.pitch_key_present = t.pitch_depth_present = t.tvf_maps_present = 1;
    t.tvf_curves_present = t.lfo_rate_present = t.lfo_tables_present = t.pan_present = t.pitch_env_present = 1;
}

// The 216-byte record of an instrument: name, common bytes 12..31, the two 92-byte partial blocks.
void putRecord(std::vector<uint8_t>& records, const Sc55Instrument& instrument) {
    const size_t at = records.size();
    // Growing with spaces pads a short name: "Kit" is followed by nine of them. Names must not
    // exceed 12 characters, because the common bytes are copied over whatever follows.
    records.resize(at + kSc55InstrumentRecordSize, ' ');
    std::copy(instrument.name.begin(), instrument.name.end(), records.begin() + std::ptrdiff_t(at));
    std::copy(instrument.common.begin(), instrument.common.end(), records.begin() + std::ptrdiff_t(at + 12));
    for (size_t p = 0; p < 2; ++p) {
        const auto& raw = instrument.partials[p].raw;
        // The blocks start at 32 and 124, and the second ends at 216, the record size.
        std::copy(raw.begin(), raw.end(), records.begin() + std::ptrdiff_t(at + 32 + 92 * p));
    }
}

}  // namespace

std::vector<uint8_t> voice_sound_blob() {
    const std::unique_ptr<Sc55SoundData> data = voice_sound_data();
    std::vector<uint8_t> records;
    for (uint32_t i = 0; i < kSc55RomInstruments; ++i) putRecord(records, data->instruments.slots[i]);
    std::vector<uint8_t> extra;
    // Extra instruments repeat slots 0 to 99, so all are melodic; number 101 copies slot 1 and has
    // two partials.
    for (uint32_t i = 0; i < kSc55ExtraInstruments; ++i) putRecord(extra, data->instruments.slots[i % 100]);
    std::vector<uint8_t> curves(16 * 256);
    // Each of the 16 curves is the identity, matching what voice_sound_data() puts in `curves`.
    for (size_t i = 0; i < curves.size(); ++i) curves[i] = uint8_t(i);
    return sc55_write_sound_data(records, curves, data->sample_bank, data->tables, extra);
}

std::vector<uint8_t> voice_wave_image() {
    WaveImageBuilder image;
    // The last argument rounds samples to multiples of 256, so steps divide evenly. The steepest
    // step of this sine is about 19600, or 77 units, which fits a signed byte.
    image.place(kMelodicAddress, sine_samples(kSineFrames, 64, kVoiceSineAmplitude, 8));
    // Half the period doubles the steepest step to about 39200. In units of 256 that would be 153,
    // too large, so this one uses 512.
    image.place(kDrumAddress, sine_samples(kSineFrames, 32, kVoiceSineAmplitude, 9));
    return image.image();
}

std::unique_ptr<Sc55SoundData> voice_sound_data() {
    auto data = std::make_unique<Sc55SoundData>();
    Sc55SampleBank bank;
    // A split at 127 with the same sample on both sides gives every key one sample. The sample ids
    // 0 and 1 here must match those passed to sineSample().
    sc55_build_sample_bank(bank, {split_group(kMelodicGroup, 127, 0, 0), split_group(kDrumGroup, 127, 1, 1)},
                           {sineSample(0, kMelodicAddress, false), sineSample(1, kDrumAddress, true)});
    data->sample_bank = std::move(bank);
    for (uint32_t i = 0; i < kSc55RomInstruments; ++i) {
        Sc55Instrument& instrument = data->instruments.slots[i];
        instrument.name = "Kit";
        instrument.common.fill(0);
        instrument.common[0] = 127;
        instrument.common[3] = 64;                                    // LFO1 rate
        for (size_t b = 8; b < 14; ++b) instrument.common[b] = 0xFF;  // no special tones
        const bool drum = i >= kFirstDrum;
        instrument.partials[0] = neutralPartial(drum ? kDrumGroup : kMelodicGroup);
        instrument.partials[1] = i == 1 ? neutralPartial(kMelodicGroup) : absentPartial();
        // 3 for the instrument with two partials, 1 for those with one.
        instrument.common[6] = i == 1 ? 3 : 1;
    }
    data->instruments.count = kSc55RomInstruments;
    data->extra_instruments = std::make_unique<Sc55InstrumentTable>();
    fillTables(data->tables);
    // Level curves that keep the velocity: index i reads i.
    for (auto& curve : data->curves) {
        for (size_t i = 0; i < curve.size(); ++i) curve[i] = uint8_t(i);
    }
    return data;
}

// The controller is made in build(), after the members it is connected to exist. It is also
// declared last, so it is destroyed before them.
VoiceRig::VoiceRig(uint32_t voice_limit)
    : sound_data_(voice_sound_data()), generator_(voice_wave_image(), {}, {}, voice_limit), rom_(controller_rom()) {
    build();
}

VoiceRig::VoiceRig(std::unique_ptr<Sc55SoundData> sound_data, std::vector<std::vector<uint32_t>> extra_banks)
    : sound_data_(std::move(sound_data)), generator_(voice_wave_image(), {}, {}, 24), rom_(controller_rom()) {
    // Banks are added in the order given, after the kit's own image, and are moved out of the
    // vector.
    for (std::vector<uint32_t>& bank : extra_banks)
        sc55_generator_add_wave_bank(generator_.generator(), std::move(bank));
    build();
}

void VoiceRig::build() {
    controller_ = std::make_unique<Sc55Controller>();
    const Sc55ControllerRom pieces = {rom_.system, rom_.rhythm, rom_.presets, &rom_.effects};
    // The controller is given addresses of this rig's members, and later calls pass only the
    // controller, so those members must stay in place while it is used.
    sc55_controller_init(*controller_, &sound_data_, &generator_.generator(), pieces);
}

void VoiceRig::midi(std::initializer_list<uint8_t> bytes) {
    sc55_controller_midi_in(*controller_, bytes.begin(), bytes.size());
}

void VoiceRig::midi(const std::vector<uint8_t>& bytes) {
    sc55_controller_midi_in(*controller_, bytes.data(), bytes.size());
}

std::vector<double> VoiceRig::run(uint64_t samples) {
    // Frames start at zero, and output is written from index 0 of this fresh buffer on each call.
    std::vector<Sc55Frame> frames(samples, Sc55Frame{});
    Sc55RunTarget target{frames.data(), 0};
    sc55_controller_run(*controller_, samples, target);
    std::vector<double> left(samples);
    for (size_t i = 0; i < samples; ++i) left[i] = frames[i][0];
    return left;
}

uint32_t VoiceRig::sounding_voices() const {
    uint32_t n = 0;
    // Relies on `active` being 0 or 1, so that the sum is a count.
    for (const Sc55VoiceState& s : controller_->voice_control.voice_slots) n += s.active;
    return n;
}

}  // namespace sc55test
