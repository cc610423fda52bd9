// The whole signal path heard at the module's output: a note through an insertion of a delay type, and a part's
// reverb send bringing the reverb's tail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/native_fx/tests/kit/variation_records.hpp"
#include "synth/mu2000/parameters/effect_contexts.hpp"
#include "synth/mu2000/tests/kit/loaded_engine.hpp"
#include "synth/mu2000/tests/kit/plain_reverb.hpp"
#include "synth/mu2000/tests/kit/synthetic_voices.hpp"
#include "test_kit/signal_measures.hpp"

namespace smu2000 {
namespace {

namespace fx = native_fx::testing;

constexpr uint32_t noise_word = 0x1000;
constexpr int32_t noise_length = 4096;
constexpr uint32_t insertion_index_table = 1456344;  // class 1, MSB group 0x00-0x05
constexpr int32_t times_index = 14;                  // kind 0, type index 14: the three-tap delay (program 21)

// The insertion's input bus and the module's output, frame by frame.
class path_recorder final : public render_probe {
public:
    void dispatched(const timed_event&, uint64_t) override {}
    void mixing(native_engine& engine, int32_t frames) override {
        for (int32_t f = 0; f < frames; ++f) insertion_in.push_back(engine.mix_buses[0].rows[8][size_t(f)]);
    }
    std::vector<float> insertion_in;
};

class EffectPath : public ::testing::Test {
protected:
    EffectPath() {
        auto& rom = roms_.program();
        testing::put_open_voice_tables(rom);
        // A looped wave of noise, so that a delay shows as one clear peak of the cross-correlation.
        testing::put_key_zone(rom, 0, 60, 127, noise_word, noise_length);
        testing::put_voice(rom, testing::first_voice_record, 99,
                           std::vector<testing::element_bytes>{testing::neutral_element()});
        std::mt19937 random(3);
        std::vector<int16_t> noise(noise_length);
        for (int16_t& s : noise) s = int16_t(int32_t(random() % 24001) - 12000);
        waves_.put_16bit(noise_word, noise);
    }

    void load() {
        e_ = std::make_unique<testing::loaded_engine>(roms_, waves_);
        engine().params.parts[0].set_voice_rom_offset(testing::first_voice_record);
        engine().probe = &recorder_;
    }
    native_engine& engine() { return **e_; }
    void send(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) engine().receive_midi_byte(b, 0);
    }
    void render(int32_t frames) {
        const auto n = static_cast<size_t>(frames);
        std::vector<float> l(n), r(n);
        engine().render_block(l.data(), r.data(), frames);
        out_.insert(out_.end(), l.begin(), l.end());
    }

    testing::synthetic_rom_set roms_;
    testing::synthetic_wave_memory waves_;
    std::unique_ptr<testing::loaded_engine> e_;
    path_recorder recorder_;
    std::vector<float> out_;
};

// Normalised cross-correlation of the output against the input delayed by each lag.
std::map<int32_t, double> correlations(const std::vector<float>& in, const std::vector<float>& out, size_t from,
                                       size_t count, int32_t max_lag) {
    std::map<int32_t, double> c;
    for (int32_t lag = 0; lag <= max_lag; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = from; i < from + count; ++i) {
            const double x = in[i - size_t(lag)], y = out[i];
            xy += x * y, xx += x * x, yy += y * y;
        }
        c[lag] = xx > 0 && yy > 0 ? std::fabs(xy) / std::sqrt(xx * yy) : 0.0;
    }
    return c;
}

TEST_F(EffectPath, ANoteThroughAnInsertionDelayReachesTheOutputWithItsEchoesAtTheTypesDelays) {
    auto& rom = roms_.program();
    fx::prepare_variation_type(rom, fx::modulated_delay_kind, times_index);
    fx::write_modulated_delay_record(rom);
    fx::set_value(rom, fx::modulated_delay_kind, 57, 0.0);  // no feedback from the record
    fx::set_value(rom, fx::modulated_delay_kind, 61, 0.0);
    for (int32_t j : {0, 1, 8, 9, 26, 27}) fx::set_value(rom, fx::modulated_delay_kind, j, 0.0);  // unmodulated taps
    rom.put_float(1616024 + 4 * 64, 0.5f);
    // The same record serves insertion 1, whose type 0x05/0x00 resolves to it.
    const native_fx::program_rom view = rom.view();
    const uint32_t from = rom.type_record_at(fx::type_directory::variation, 0, 0);
    const uint32_t to = rom.type_record_at(fx::type_directory::insertion, 0, 0);
    for (uint32_t i = 0; i < native_fx::effect_type_record_size; ++i) rom.put_u8(to + i, view.u8(from + i));
    rom.set_level(0, fx::modulated_delay_kind, times_index, 32);
    rom.put_u8(insertion_index_table + 5 * 20, times_index);
    load();

    e_->xg(3, 0, 0x00, {0x05, 0x00});
    e_->xg(3, 0, 0x0C, {0});  // insertion 1 serves part 0
    const fx::params_t delays = {20, 30, 50, 100, 64, 64, 64, 64, 64, 127, 64, 64, 10, 64, 0, 64};
    for (int32_t n = 1; n <= 16; ++n)
        set_context_word(engine().insertion1_params.context, n, int16_t(delays[size_t(n - 1)]));
    engine().apply_dirty(130);
    ASSERT_EQ(engine().insertion1_params.context.variant, 21);
    render(12000);  // past the switch

    send({0x90, 60, 100});
    render(200);
    // The part's voice feeds insertion 1 alone, at the level of its variation send word.
    engine().tg.write_register(0, 26, 0x0010);
    for (int32_t reg : {27, 28, 29}) engine().tg.write_register(0, reg, 0x1000);
    render(6000);
    const size_t start = out_.size() - 4000;
    const std::map<int32_t, double> c = correlations(recorder_.insertion_in, out_, start, 3000, 500);
    std::vector<int32_t> peaks;
    // The noise's own correlation two samples apart leaves side lobes; a tap stands well above them.
    for (int32_t lag = 2; lag <= 498; ++lag) {
        if (c.at(lag) > 0.2 && c.at(lag) > 1.5 * std::max(c.at(lag - 2), c.at(lag + 2))) peaks.push_back(lag);
    }
    // Taps of 2, 5 and 10 ms (88, 220 and 440 samples) on the left; the return and the output add a sample each.
    EXPECT_EQ(peaks, (std::vector<int32_t>{90, 222, 442}));
}

TEST_F(EffectPath, AReverbSendOnThePartBringsTheReverbsTailToTheOutput) {
    roms_.program().fill_standard_tables();
    testing::put_plain_reverb(roms_.program(), 1);
    std::vector<double> tails;
    for (uint8_t level : {40, 0}) {
        SCOPED_TRACE(int(level));
        load();
        out_.clear();
        e_->xg(8, 0, 0x13, {level});  // part 0's reverb send
        render(2000);
        send({0x90, 60, 100});
        render(3000);
        send({0x80, 60, 0});
        render(2000);  // the dry note has died away
        const size_t after = out_.size();
        render(20000);
        const std::span<const float> tail(out_.data() + after, 20000);
        tails.push_back(test_kit::rms(tail));
        if (level != 0) {
            // The tail decays: each half second quieter than the one before.
            EXPECT_GT(test_kit::rms(tail.subspan(0, 5000)), 2 * test_kit::rms(tail.subspan(15000, 5000)));
        }
    }
    EXPECT_GT(tails[0], 1e-4);
    EXPECT_LT(tails[1], tails[0] / 100) << "without the send nothing rings on";
}

}  // namespace
}  // namespace smu2000
