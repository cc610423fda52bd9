// native_engine::apply_dirty and native_engine::update_insertion_block: the step that turns the effect settings
// into running effects. Each block switches to the flow of its type's kind (reset only on a kind change), configures
// it, schedules the oscillator words it returns and stores the tables it uploads; then the routing, the master EQ
// and the reverb follow the settings.
#include "synth/mu2000/effect_bus/effect_blocks.hpp"

#include <algorithm>

#include "synth/mu2000/effect_bus/effect_routing.hpp"
#include "synth/mu2000/effect_bus/flow_runner.hpp"
#include "synth/mu2000/effect_bus/reverb_setup.hpp"
#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000 {
namespace {

// Latencies in samples. Their values also identify the request: the scheduling code compares the
// latency it is given with them to tell resets from parameter changes.
constexpr uint32_t reset_latency = 8362;
constexpr uint32_t gs_reset_latency = 8723;
constexpr uint32_t parameter_latency = 130;
constexpr uint64_t performance_variation_lead = 415;
constexpr uint64_t performance_insertion1_lead = 850;
constexpr uint64_t performance_insertion_lead = 960;
constexpr uint64_t held_reset_extension = 765;

// First oscillator channel of each block in bank 0: the chorus has 8 to 11, insertion 1 has 12 to
// 17 and the variation starts at 18.
constexpr int32_t chorus_first = 8;
constexpr int32_t insertion1_first = 12;
constexpr int32_t variation_first = 18;

constexpr int64_t effect_level_codes = 0x18AA98;
constexpr int64_t pan_left_codes = 0x18AF9C;
constexpr int64_t pan_right_codes = 0x18AF1C;

struct switch_delay {
    uint8_t first_msb;
    uint8_t last_msb;
    int32_t lsb;  // -1: any
    uint64_t delay;
};

// The time a type needs before it takes over; the first matching row holds, 7,400 samples otherwise.
constexpr std::array<switch_delay, 5> switch_delays = {{
    {0x47, 0x47, 1, 12700},
    {0x4B, 0x4B, 1, 12700},
    {0x68, 0x68, -1, 10100},
    {0x72, 0x72, -1, 10100},
    {0x69, 0x69, -1, 19800},
}};
constexpr uint64_t long_type_delay = 21500;  // MSB 0x74-0x76
constexpr uint64_t plain_type_delay = 7400;

bool long_type(uint8_t msb) {
    return msb >= 0x74 && msb <= 0x76;
}

bool reset_latency_value(uint32_t latency) {
    return latency == reset_latency || latency == gs_reset_latency;
}

// Called after a configure, so that silence counted under the old settings does not stop the flow
// early under the new ones.
void restart_counting(effect_block& block) {
    block.silent_samples = 0;
    block.silence_limit = block_silence_limit;
}

}  // namespace

uint64_t next_on_grid(uint64_t t, uint32_t phase) {
    // Gives the first time at or after t whose remainder on the grid is the phase. If the grid
    // were 32 and the phase 5, t = 100 would give 101, and 101 would stay 101. Adding the grid
    // before subtracting keeps the unsigned value from wrapping.
    return t + (phase + switch_grid - t % switch_grid) % switch_grid;
}

uint64_t effect_switch_time(uint64_t now, const effect_block_params& params) {
    uint64_t delay = long_type(params.msb) ? long_type_delay : plain_type_delay;
    for (const switch_delay& row : switch_delays) {
        // MSB 0x47 with LSB 1 waits 12,700 samples; with LSB 0 no row matches and the plain 7,400
        // holds. The grid rounding below comes on top.
        if (params.msb >= row.first_msb && params.msb <= row.last_msb && (row.lsb < 0 || row.lsb == params.lsb)) {
            delay = row.delay;
            break;
        }
    }
    return next_on_grid(now + delay, variation_switch_phase);
}

float memory_word(int32_t word) {
    // The shift drops the low eight bits and keeps the sign, and the remaining 24-bit value fits a
    // float exactly: 0x12345678 becomes 0x123456 steps.
    return native_fx::round_delay_word(float(word >> 8) * native_fx::step_24);
}

void store_memory_words(const native_fx::effect_type_words& setup, native_fx::aligned_buffer& memory) {
    for (int32_t k = 0; k < setup.upload_count; ++k) {
        const int32_t i = setup.upload_slots[size_t(k)];
        const int64_t at = int64_t(setup.coefficient_base) + i;
        // The sum is formed in 64 bits so that it cannot overflow, and words that fall outside the
        // memory are dropped.
        if (at >= 0 && at < int64_t(memory.size())) memory[size_t(at)] = memory_word(setup.upload_value[size_t(i)]);
    }
}

// The blocks share one work record, so it must be cleared before each configure or a block would
// store the words of the one before it. Only the slots listed as used are cleared, which is why
// upload_count is zeroed after the loop.
void clear_setup(native_fx::effect_type_words& setup) {
    setup.lfo_word.fill(0);
    setup.coefficient_base = 0;
    setup.upload_overflow = 0;
    for (int32_t k = 0; k < setup.upload_count; ++k) {
        const size_t i = setup.upload_slots[size_t(k)];
        setup.upload_value[i] = 0;
        setup.upload_used[i] = 0;
    }
    setup.upload_value[native_fx::upload_window] = 0;
    setup.upload_count = 0;
}

effect_block& native_engine::block_by_number(int32_t s) {
    switch (s) {
        case 0:
            return insertion1_block;
        case 4:
            return variation_block;
        case 5:
            return chorus_block;
        default:
            // Numbers 1 to 3 select entries 0 to 2; any other number is clamped, so 6 gives the
            // last entry and -1 the first.
            return insertion_blocks[size_t(std::clamp(s, 1, 3) - 1)].block;
    }
}

// The three blocks of the first group are configured before anything is scheduled, because their
// oscillator words are collected in one array. The switched flags must survive until the mute and
// the scheduling have read them.
void native_engine::apply_dirty(uint32_t latency) {
    ++effect_section.applies;
    effect_section.last_latency = latency;
    const native_fx::program_rom rom = rom_bytes();
    const system_effect_context system = make_system_effect_context(rom, reverb_type, chorus_type, eq_settings);
    std::array<uint16_t, lfo_channels> words{};  // channels 0-7 belong to no block and get 0
    configure_chorus(system, words);
    configure_group_a_block(variation_block, variation_params, words, variation_first);
    configure_group_a_block(insertion1_block, insertion1_params, words, insertion1_first);

    uint64_t variation_time = 0, insertion1_time = 0;
    // An override replaces the delay of the type with fixed leads and is not rounded to the grid.
    // Without one, a time stays 0 for a block that did not switch, and is then not used.
    if (override_latency != 0) {
        variation_time = now + override_latency + performance_variation_lead;
        insertion1_time = now + override_latency + performance_insertion1_lead;
    } else {
        if (variation_params.switched) variation_time = effect_switch_time(now, variation_params);
        if (insertion1_params.switched) insertion1_time = effect_switch_time(now, insertion1_params);
    }
    const auto mute = [](effect_block& block, const effect_block_params& p, uint64_t time) {
        // The output is freed shortly before the switch time. The unsigned subtraction cannot
        // wrap, since the smallest lead, 415, is above 70.
        if (p.switched) block.mute_until = time - (p.msb == 0x47 && p.lsb == 0x01 ? 57 : 70);
    };
    mute(variation_block, variation_params, variation_time);
    mute(insertion1_block, insertion1_params, insertion1_time);
    schedule_group_a_words(words, latency, variation_time, insertion1_time);
    reset_pending = 0;
    variation_params.switched = 0;
    insertion1_params.switched = 0;

    set_return_codes(rom);
    update_effect_routing();
    for (insertion_block& insertion : insertion_blocks) update_insertion_block(insertion, latency);
    const multi_eq_design eq = design_multi_eq(system);
    master_eq.load_coefficients(eq);
    eq_output_gain = eq.output_gain;
    reverb_setup setup;
    build_reverb_setup(system, setup);
    reverb.configure(setup);
    apply_attenuator();
    reverb_silent_samples = 0;
    // Computed from the live word, not from the pending word that was just scheduled.
    for (lfo_bank::channel& c : lfo_banks[0].channels) c.increment = lfo_rate_increment(c.live_word);
    output_enabled = 1;
}

void native_engine::configure_chorus(const system_effect_context& system, std::array<uint16_t, lfo_channels>& words) {
    const auto kind = int32_t(system.chorus_kind);
    native_fx::effect_flow* flow =
        kind < native_fx::system_kind_count ? chorus_block.flows[size_t(kind)].get() : nullptr;
    // Reset happens only when the kind changes, so a parameter edit keeps the running state of the
    // flow.
    if (kind != chorus_block.last_kind) {
        chorus_block.last_kind = kind;
        chorus_block.active_flow = flow;
        if (flow != nullptr) flow->reset();
    }
    // Without a flow the chorus channels keep the 0 they were given in apply_dirty.
    if (chorus_block.active_flow == nullptr) return;
    native_fx::effect_type_words& setup = *setup_work;
    clear_setup(setup);
    chorus_block.active_flow->configure_system(chorus_block_context(system), setup);
    std::copy_n(setup.lfo_word.begin(), 4, words.begin() + chorus_first);
    restart_counting(chorus_block);
}

void native_engine::configure_group_a_block(effect_block& block, const effect_block_params& params,
                                            std::array<uint16_t, lfo_channels>& words, int32_t first) {
    native_fx::effect_type_words& setup = *setup_work;
    clear_setup(setup);
    const native_fx::effect_block_context& context = params.context;
    const int32_t kind = context.kind;
    // A kind outside the flow range selects no flow, and the null pointer is remembered so that
    // the same kind does not search again.
    if (kind != block.last_kind) {
        block.last_kind = kind;
        block.active_flow =
            kind >= 0 && kind < native_fx::effect_kind_count ? block.flows[size_t(kind)].get() : nullptr;
        if (block.active_flow != nullptr) block.active_flow->reset();
    }
    if (block.active_flow != nullptr) {
        block.active_flow->configure(context, setup);
        restart_counting(block);
    } else if (kind < native_fx::effect_kind_count) {
        // A kind without a flow still sets its oscillators from the type's program record.
        native_fx::read_type_record_words(context, setup);
    }
    // The record was cleared above, so a kind that neither branch handles sends 0 to its channels.
    std::copy(setup.lfo_word.begin(), setup.lfo_word.end(), words.begin() + first);
    store_memory_words(setup, effect_memory_a);
}

// The chorus range (0-11) takes a changed word after the latency, every word when forced; a reset that follows an
// XG reset leaves words that are already on their way alone. The variation and insertion-1 words wait for the
// block's switch time when its type changed.
void native_engine::schedule_group_a_words(const std::array<uint16_t, lfo_channels>& words, uint32_t latency,
                                           uint64_t variation_time, uint64_t insertion1_time) {
    // Latency 0 and the parameter latency write only changed words; for the two resets, force is
    // decided again below.
    const bool forced = latency != 0 && latency != parameter_latency;
    for (int32_t i = 0; i < lfo_channels; ++i) {
        lfo_bank::channel& c = lfo_banks[0].channels[size_t(i)];
        const uint16_t w = words[size_t(i)];
        uint64_t time = 0;
        if (i < insertion1_first) {
            bool force = forced;
            if (reset_latency_value(latency)) {
                force = reset_follows_xg == 0;
                // The word is left alone only if its deadline is still ahead and the pending word
                // is the same; otherwise it is handled as an ordinary word.
                if (reset_follows_xg == 1 && c.change_deadline > now && c.pending_word == w) {
                    if (reset_pending == 1) c.change_deadline += held_reset_extension;
                    continue;
                }
            }
            if (w == c.live_word && !force) continue;
            c.pending_word = w;
            time = now + latency;
        } else {
            const bool variation = i >= variation_first;
            const uint8_t switched = variation ? variation_params.switched : insertion1_params.switched;
            // An unchanged word is still scheduled when the type switched or reset_latency is
            // given.
            if (w == c.live_word && latency != reset_latency && switched == 0) continue;
            c.pending_word = w;
            if (switched != 0) {
                c.change_deadline = std::max(c.change_deadline, variation ? variation_time : insertion1_time);
                continue;
            }
            // Only reset_latency is kept here; any other latency, gs_reset_latency included,
            // becomes 130, and both resets add reset_delay below.
            time = now + (latency == reset_latency ? reset_latency : parameter_latency);
        }
        if (reset_latency_value(latency)) time += reset_delay;
        // A deadline never moves earlier. If one stands at now + 9000 and a parameter change asks
        // for now + 130, the new word replaces the pending one but waits for now + 9000.
        c.change_deadline = std::max(c.change_deadline, time);
    }
}

void native_engine::set_return_codes(const native_fx::program_rom& rom) {
    const std::array<uint8_t, 5>& r = eq_settings.effect_returns;  // reverb pan, return, chorus pan, return, send
    const auto level = [&rom](uint8_t v) { return uint16_t(rom.u8(effect_level_codes + v)); };
    // The left side reads the pan table backwards from 0x80 bytes above the right side's start.
    // Pan 64 gives both sides the byte at 0x18AF5C; pan 127 gives the left side the byte that pan
    // 1 gives the right.
    const auto left = [&rom](uint8_t pan) { return uint16_t(rom.u8(pan_left_codes - pan)); };
    const auto right = [&rom](uint8_t pan) { return uint16_t(rom.u8(pan_right_codes + pan)); };
    // Each code packs two bytes, with 0xFF in an unused half: a left pan byte of 0x20 gives
    // 0x20FF. Codes 0 to 3 belong to the reverb and 4 to 7 to the chorus, whose level codes carry
    // the send in the low byte.
    return_codes[0] = uint16_t(left(r[0]) << 8 | 0xFF);
    return_codes[1] = uint16_t(level(r[1]) << 8 | 0xFF);
    return_codes[2] = uint16_t(0xFF00 | right(r[0]));
    return_codes[3] = return_codes[1];
    return_codes[4] = uint16_t(left(r[2]) << 8 | 0xFF);
    return_codes[5] = uint16_t(level(r[3]) << 8 | level(r[4]));
    return_codes[6] = uint16_t(0xFF00 | right(r[2]));
    return_codes[7] = return_codes[5];
}

void native_engine::update_insertion_block(insertion_block& insertion, uint32_t latency) {
    effect_block& block = insertion.block;
    effect_block_params& p = insertion.params;
    const int32_t kind = p.context.kind;
    if (kind != block.last_kind) {
        block.last_kind = kind;
        block.active_flow =
            kind >= 0 && kind < native_fx::effect_kind_count ? block.flows[size_t(kind)].get() : nullptr;
        if (block.active_flow != nullptr) block.active_flow->reset();
    }
    // Without a flow nothing further is touched: the oscillator channels keep their words and
    // p.switched stays set for a later call.
    if (block.active_flow == nullptr) return;
    native_fx::effect_type_words& setup = *setup_work;
    clear_setup(setup);
    block.active_flow->configure(p.context, setup);

    uint64_t time = 0;
    bool all_six = false;
    // Picks the time of the oscillator words: a plain type switch takes now + 7000 rounded up to
    // the grid, a parameter change now + 130. all_six makes switches and resets send unchanged
    // words too.
    if (override_latency != 0) {
        time = now + override_latency + performance_insertion_lead;
        if (p.switched) block.mute_until = time - 10;
        all_six = p.switched != 0 || latency == reset_latency;
    } else if (p.switched) {
        time = next_on_grid(now + (long_type(p.msb) ? 8800 : 7000), insertion_switch_phase);
        block.mute_until = time - 10;
        all_six = true;
    } else if (latency == reset_latency) {
        time = now + reset_latency + reset_delay;
        all_six = true;
    } else {
        time = now + parameter_latency;
    }
    p.switched = 0;
    for (size_t i = 0; i < 6; ++i) {
        // Each insertion has six channels of bank 1; number 1 uses 12 to 17.
        lfo_bank::channel& c = lfo_banks[1].channels[size_t(6 + 6 * insertion.number) + i];
        if (!all_six && setup.lfo_word[i] == c.live_word) continue;
        c.pending_word = setup.lfo_word[i];
        // Replaces the old deadline outright, unlike the first group, which keeps the later of the
        // two.
        c.change_deadline = time;
    }
    restart_counting(block);
    store_memory_words(setup, effect_memory_b);
}

}  // namespace smu2000
