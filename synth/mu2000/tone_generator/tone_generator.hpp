#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "synth/mu2000/tone_generator/bus_mix.hpp"
#include "synth/mu2000/tone_generator/decoder_lanes.hpp"
#include "synth/mu2000/tone_generator/interpolation_wide.hpp"
#include "synth/mu2000/tone_generator/voice_control.hpp"
#include "synth/mu2000/tone_generator/voice_group_render.hpp"
#include "synth/mu2000/tone_generator/wave_memory.hpp"

namespace smu2000 {

inline constexpr int32_t tg_voice_count = 128;
inline constexpr int32_t tg_register_count = 30;
inline constexpr int32_t eg_silent = 0x3FFF;

enum tg_register : int32_t {
    lp_freq_reg = 0,
    hp_freq_reg = 1,
    lp_damping_reg = 2,
    lfo_amp_depth_reg = 3,
    attack_reg = 4,
    decay1_reg = 5,
    decay2_reg = 6,
    release_reg = 7,
    lfo_reg = 8,
    glide_rate_reg = 9,
    glide_target_reg = 10,
    pitch_reg = 11,
    start_offset_hi_reg = 12,
    start_offset_lo_reg = 13,
    loop_length_hi_reg = 14,
    loop_length_lo_reg = 15,
    wave_address_hi_reg = 16,
    wave_address_lo_reg = 17,
    stage_coefficient_regs = 18,  // 18-20 section 0, 21-23 section 1
    pan_reg = 24,
    send01_reg = 25,
    send23_reg = 26,
    output_select_regs = 27,  // 27-29
};

// One voice: the values its registers give, the raw words whose conversions combine several registers, its send
// list and the running state that key-on resets. Aligned to whole cache lines, which make it 512 bytes: a voice's
// place is then its number shifted, where any other size takes a multiply at every look-up by number.
struct alignas(64) tg_voice {
    int32_t pitch = 0;
    int32_t glide_target = 0;
    int32_t glide_rate = 0;
    int32_t start_offset = 0;
    int32_t loop_fraction = 0;
    // The flags beside each other, where alone each would leave a gap that takes the voice past 512 bytes.
    uint8_t one_shot = 0;
    uint8_t reverse = 0;
    int32_t loop_length = 0;
    int32_t loop_tuning = 0;
    int32_t loop_address = 0;
    int32_t wave_format = 0;
    int32_t decode_shift = 0;
    int32_t predictor = 0;
    float lp_freq = 257.0f / 65536.0f;
    float lp_damping = 1.5f;
    uint8_t hp_enabled = 0;
    float hp_freq = 257.0f / 65536.0f;
    std::array<uint8_t, 2> section_identity{1, 1};
    std::array<float, 2> section_a0{1.0f, 1.0f};
    std::array<float, 2> section_a1{};
    std::array<float, 2> section_b1{};
    // The render class the high-pass and the sections give, kept as they are written.
    uint8_t render_class = 0;
    int32_t attack_rate = 0;
    int32_t attack_level = 0;
    std::array<int32_t, 2> decay_rate{};
    std::array<int32_t, 2> decay_level{};
    int32_t release_rate = 0;
    int32_t total_level = 0;
    uint8_t key_off = 0;
    uint8_t lfo_pitch_wide = 0;
    int32_t lfo_wave = 0;
    int32_t lfo_rate = 0;
    int32_t lfo_pitch_depth = 0;
    int32_t lfo_amp_depth = 0;
    std::array<int32_t, 2> pan_att{255, 255};
    std::array<int32_t, 4> send_att{255, 255, 255, 255};
    int32_t output_mode = 0;
    std::array<int32_t, tg_register_count - start_offset_hi_reg> shadow{};  // registers 12-29

    std::array<send_entry, 8> sends{};
    int32_t send_count = 0;

    int32_t glide_value = 0;
    // Samples relative to the loop start; wide, since a loop shorter than the step lets it run on past the loop.
    int64_t position = 0;
    int32_t fraction = 0;
    uint8_t first_pass = 0;
    uint8_t in_loop = 0;
    uint8_t ended = 0;
    // Set by a sub-block that leaves the voice steady (in its loop, no glide, its envelope and gain holding), with the
    // fields from steady_quiet_end on; any register write or key-on clears it. Here, where it fills a gap.
    uint8_t steady = 0;
    int32_t hold_value = 0;
    int32_t decode_prev = 0;
    int32_t decode_pred = 0;
    int32_t decode_residue = 0;
    int64_t decode_index = 0;
    std::array<int16_t, 4> decode_history{};
    float lp_low = 0.0f;
    float lp_band = 0.0f;
    float hp_low = 0.0f;
    float hp_band = 0.0f;
    std::array<float, 2> section_x1{};
    std::array<float, 2> section_y1{};
    int32_t eg_level = eg_silent;
    int32_t eg_stage = 3;
    int32_t lfo_phase = 0;
    // A steady voice's own pitch, the last pitch and increment it stepped at, its held gain and the length at which its
    // steps wrap or end. The LFO leaves that pitch where it is for phases from steady_hold_from to steady_hold_end
    // (none at first). A sub-block from the voice's phase whose LFO steps take it no further than steady_quiet_end
    // steps at that increment with no LFO step landing among the skipped values (-1 for none).
    int32_t steady_quiet_end = -1;
    int64_t steady_length = 0;
    int32_t steady_own = 0;
    int32_t steady_pitch = 0;
    int32_t steady_increment = 0;
    int32_t steady_hold_from = 0;
    int32_t steady_hold_end = -1;
    float steady_held_gain = 0.0f;
    // Where the wave lies in wave memory, kept until the voice's address, format or direction changes.
    direct_wave direct{};
};
static_assert(std::has_single_bit(sizeof(tg_voice)), "a voice is found by its number with a shift");

inline constexpr int32_t group_size = 4;

// Per-frame samples and gains of the four voices of a render group. A lane whose gain holds over the sub-block has
// it in held_gain, and its gain row is left unwritten. Aligned for the filters' eight-frame loads.
struct alignas(32) group_buffer {
    std::array<std::array<float, tg_max_frames>, group_size> sample{};
    std::array<std::array<float, tg_max_frames>, group_size> gain{};
    std::array<float, group_size> held_gain{};
    std::array<uint8_t, group_size> gain_held{};
};

// The groups of a render class planned together, so that their compressed waves decode side by side, and the
// most of them whose filters run side by side.
inline constexpr int32_t batch_groups = 8;
inline constexpr int32_t filtered_groups = 4;
using batch_buffers = std::array<group_buffer, batch_groups>;

// Where a voice's wave positions stood in one sub-block: per frame the integer position, as an offset from base, and
// the 11-bit phase, which frames wrapped the loop (and whether any did), and the frame at which a one-shot or reverse
// wave ended (-1 for none). A sub-block moves a position by less than 2^21 and a wrap takes off less than 2^24, so
// the offsets keep to 32 bits; base is even, so that an offset keeps the place of a packed sample within its byte.
struct position_steps {
    int64_t base = 0;
    std::array<int32_t, tg_max_frames> offset{};
    std::array<int32_t, tg_max_frames> phase{};
    std::array<uint8_t, tg_max_frames> wrapped{};
    uint8_t any_wrapped = 0;
    int32_t end_frame = -1;

    int64_t position(int32_t frame) const { return base + offset[size_t(frame)]; }
};

// Sets the base of the steps of a sub-block that starts at position, the even position at or below it; the start's
// offset from it.
inline int32_t set_steps_base(position_steps& steps, int64_t position) {
    steps.base = position & ~int64_t{1};
    return int32_t(position & 1);
}

// What the first half of a voice's control work (pitch, positions, envelope) leaves for the second (samples and
// gains): the LFO's phase at the start and, where they are not a plain progression from it (phases_filled), after
// each frame; the envelope level of each frame, the frames rendered, and the samples of a compressed wave decoded
// ahead (ahead_count of them after the decoder's history of decode_ahead_head samples, -1 when not decoded ahead).
struct voice_plan {
    position_steps steps;
    std::array<int32_t, tg_max_frames + 1> phases{};
    int32_t lfo_start = 0;
    uint8_t phases_filled = 0;
    std::array<int32_t, tg_max_frames> level{};
    int32_t rendered = 0;
    uint8_t was_ended = 0;
    uint8_t first_pass = 0;
    uint8_t steady_gain = 0;
    // The finish's usual way: the gain holds, and the wave sounds on through every frame of the sub-block.
    uint8_t sounds_held = 0;
    // The gain of every frame when steady_gain is set.
    float held_gain = 0.0f;
    // Set while the fields that every steady sub-block gives the same values (past the first pass, no end and no wrap
    // among the steps, the phases a plain progression, the gain held through every frame) hold them, so that the
    // steady path need not store them again; whatever else writes those fields clears it.
    uint8_t steady_form = 0;
    int32_t ahead_count = -1;
    std::array<int16_t, decode_ahead_head + decode_ahead_samples> ahead{};
};

// floor(2^(i / 1024) x 4096) for i = 0 to 1023.
const std::array<uint16_t, 1024>& pitch_exp_table();

// The register-level model of the 128-voice wave-playing hardware.
class tone_generator {
public:
    tone_generator();

    void attach_wave_memory(std::span<const uint8_t> base, std::span<const uint8_t> extra);

    void write_register(int32_t voice, int32_t reg, uint16_t value);
    void recompute_voice(int32_t voice);
    void key_on_voices(int32_t group, uint64_t mask);

    bool voice_register_settled(int32_t voice) const;
    bool voice_active(int32_t voice) const;
    bool voice_not_decayed(int32_t voice) const;
    int32_t voice_level(int32_t voice) const;

    // One sub-block of 1 to 32 frames of every sounding voice, mixed into the two bus areas.
    void render(int32_t frames, uint32_t sample_clock, bus_area& area0, bus_area& area1);

    const tg_voice& voice(int32_t v) const { return voices_[size_t(v)]; }
    tg_voice& voice(int32_t v) { return voices_[size_t(v)]; }
    // A voice's last sub-block of filtered samples times its gains, which the mix reads.
    const std::array<float, tg_max_frames>& voice_out(int32_t v) const { return voice_out_[size_t(v)]; }
    const std::array<uint64_t, 2>& active_mask() const { return active_mask_; }
    const std::array<uint64_t, 2>& render_mask() const { return render_mask_; }

    // The control work of one voice for one sub-block: fills its lane's samples and gains, returns the frames
    // rendered.
    int32_t control_voice(int32_t voice, int32_t frames, uint32_t sample_clock, int32_t lane, group_buffer& buffer);
    void step_glide(int32_t voice, int32_t frames, uint32_t sample_clock, int32_t* per_frame);
    // The two halves of control_voice, which the batches run apart so that compressed waves decode side by side.
    void plan_voice(int32_t voice, int32_t frames, uint32_t sample_clock, voice_plan& plan);
    // plan_voice of each of a batch's voices (lanes[i] the voice of voices[i]) into the plan of its lane, with no
    // call for a steady one.
    void plan_voices(const int32_t* voices, tg_voice* const* lanes, int32_t count, int32_t frames,
                     uint32_t sample_clock);
    int32_t finish_voice(int32_t voice, int32_t frames, const voice_plan& plan, int32_t lane, group_buffer& buffer);
    // finish_voice of each of a batch's voices from the plan of its lane into its group's buffer, with no call for
    // one that sounds on at a held gain; each one's frames rendered into rendered.
    void finish_voices(const int32_t* voices, int32_t count, int32_t frames, int32_t* rendered);

    // Samples p to p + count - 1 of formats 0-2 into out.
    void fetch_samples(int32_t voice, int64_t p, int32_t count, int16_t* out);
    // Decodes the compressed format forwards up to position last; the samples decoded.
    int32_t decode_compressed(int32_t voice, int64_t last, int16_t* out, int32_t capacity);

private:
    static constexpr int32_t render_class_count = 4;

    void write_shadowed(tg_voice& v, int32_t reg);
    // Keeps the voice's bit of compressed_mask_ with its wave format.
    void note_wave_format(int32_t voice);
    void write_section(tg_voice& v, int32_t section);
    // Keeps the voice's render class with its high-pass and sections, and the class lists with it.
    void note_render_class(tg_voice& v);
    int32_t render_class(const tg_voice& v) const;
    // The class lists of the voices in render_mask_.
    void list_classes();
    // Up to eight groups of four voices of one render class, from place first of its list.
    void render_batch(int32_t render_class, int32_t first, int32_t count, int32_t frames, uint32_t sample_clock);
    void mix_voices(int32_t group, bus_area& area, int32_t frames);
    // The sends of the group's voices changed since into the rows' voices and gains, the rows they leave or join
    // marked to be brought up to date.
    void take_send_changes(int32_t group);
    // A row's list: the group's rendering voices that send to it, in ascending order.
    void list_row(int32_t group, size_t row, row_sources& sources);
    // A row's list brought up to date from the list it was: the voices that left it taken out, those that joined it
    // put in and the regained ones' gains replaced; made afresh where many voices came or went.
    void update_row(int32_t group, size_t row, row_sources& sources);
    void retire_voices();

    // plan_voice for a voice that is not steady, or whose sub-block the steady path does not take.
    void plan_in_full(int32_t voice, int32_t frames, uint32_t sample_clock, voice_plan& plan);
    // plan_voices where the wide passes run, into plans: a steady voice's sub-block is planned inline.
    void plan_voices_wide(tg_voice* const* lanes, int32_t count, int32_t frames, uint32_t sample_clock,
                          voice_plan* plans);
    // The pitch of each frame into pitch (pitch[0] alone when it holds over the sub-block, which the return says)
    // and the LFO's phases into the plan where they are not a plain progression.
    bool plan_pitches(const tg_voice& v, int32_t frames, const int32_t* own, bool gliding, voice_plan& plan,
                      int32_t* pitch) const;
    void step_positions(tg_voice& v, int32_t frames, const int32_t* pitch, bool pitch_held,
                        position_steps& steps) const;
    // finish_voice, inlined into the batch's loop, which chooses the interpolations for its frames once.
    int32_t finish_lane(int32_t voice, int32_t frames, const voice_plan& plan, int32_t lane, group_buffer& buffer,
                        const count_interpolations& row);
    // finish_voice for a voice whose gain does not hold, whose wave has ended or that renders fewer frames.
    int32_t finish_unsteady(int32_t voice, int32_t frames, const voice_plan& plan, int32_t lane, group_buffer& buffer);
    // The gain of each frame of a sub-block whose gain does not hold.
    void gain_row(const tg_voice& v, int32_t frames, const voice_plan& plan, float* gain) const;
    int32_t run_envelope(tg_voice& v, int32_t frames, uint32_t sample_clock, int32_t end_frame, int32_t* level) const;
    // The frames of a decay or release stage, from clock t, that run_envelope takes eight at a time.
    int32_t approach_stage(tg_voice& v, uint32_t t, int32_t frames, int32_t tl, int32_t* level) const;
    // Decodes ahead, side by side, the compressed waves of the batch's planned voices whose sub-block is one run.
    void decode_ahead(const int32_t* voices, int32_t count);
    // The samples of the voice's rendered frames (inline, in voice_interpolation.hpp); the ways its fast path does
    // not take go apart.
    void interpolate_voice(int32_t voice, const voice_plan& plan, bool ends, int32_t frames, float* out,
                           const count_interpolations& row);
    void interpolate_voice_apart(int32_t voice, const voice_plan& plan, int32_t frames, float* out);
    // A compressed wave's sub-block decoded ahead, read where the plan holds it; false, with nothing done, where its
    // taps do not all lie there.
    bool interpolate_decoded_ahead(int32_t voice, const voice_plan& plan, int32_t frames, float* out,
                                   const count_interpolations& row);
    void interpolate_run(int32_t voice, const voice_plan& plan, int32_t first, int32_t last, bool zero_first,
                         float* out, int32_t& last_y);
    // Samples p to p + count - 1 of formats 0-2 where the interpolation reads them.
    sample_view sample_window(int32_t voice, int64_t p, int32_t count);
    // The bytes that hold samples p onwards of the voice's wave and the bit offset of the first.
    // Words that cross two pieces of wave memory are copied into scratch.
    const uint8_t* fetch_words(const tg_voice& v, int64_t p, int32_t count, int32_t bits, int32_t& bit_offset,
                               uint8_t* scratch);
    // Where codes p to p + count - 1 of the voice's compressed wave lie for the decoder lanes; codes that cross two
    // pieces of wave memory are copied into the lane's own scratch, which the other lanes of its batch leave alone.
    lane_codes codes_at(tg_voice& v, int64_t p, int32_t count, uint8_t* scratch);

    std::array<tg_voice, tg_voice_count> voices_{};
    std::array<uint64_t, 2> active_mask_{};
    std::array<uint64_t, 2> render_mask_{};
    // The voices whose wave is compressed, the only ones decoded ahead.
    std::array<uint64_t, 2> compressed_mask_{};
    // Per half of the voices, those planned in full since the last retire. Only they and the voices idle at a
    // render's start can be idle after it: a voice planned steady keeps its envelope resting.
    std::array<uint64_t, 2> planned_in_full_{};
    // The rendering voices of each render class in ascending order, as the last render that listed them found them.
    std::array<std::array<int32_t, tg_voice_count>, render_class_count> class_lists_{};
    // Per half of the voices, the row lists of the last mix, the render mask they were built for, the voices whose
    // sends have changed since, the rows to bring up to date whatever renders, the voices whose gains changed in the
    // rows they stay in, and the voices the lists point into, which a copy of the generator does not share.
    std::array<row_lists, 2> mix_rows_{};
    std::array<uint64_t, 2> listed_mask_{};
    std::array<uint64_t, 2> sends_changed_{~uint64_t{0}, ~uint64_t{0}};
    std::array<uint16_t, 2> rows_changed_{};
    std::array<uint64_t, 2> regained_{};
    std::array<const tg_voice*, 2> listed_voices_{};
    // Per half of the voices and bus row, the voices that send to the row and each one's gain there as the row lists
    // last took them, and the voices each row's list holds, so that a row's list is made from its own voices alone
    // and a voice that starts or stops rendering is put in or taken out of the lists in place.
    std::array<std::array<uint64_t, bus_rows>, 2> row_voices_{};
    std::array<std::array<std::array<float, 64>, bus_rows>, 2> row_gains_{};
    std::array<std::array<uint64_t, bus_rows>, 2> row_listed_{};
    // The rows each voice sends to as row_voices_ holds it, one bit a row.
    std::array<std::array<uint32_t, 64>, 2> voice_rows_{};
    // Whether the eight-frame passes run here, asked once rather than by every voice.
    bool wide_passes_ = false;
    // Whether a voice's render class has changed since the class lists were made.
    uint8_t classes_changed_ = 1;
    std::array<int32_t, render_class_count> class_counts_{};
    batch_buffers groups_{};
    std::array<voice_plan, batch_groups * group_size> plans_{};
    decoder_lane_set decoder_lanes_{};
    tg_voice spare_lane_{};
    // Apart from the voices, so that every row lies on 32 bytes for the filters' stores and the mix's loads; the
    // last row takes the spare lane's output.
    alignas(32) std::array<std::array<float, tg_max_frames>, tg_voice_count + 1> voice_out_{};
    wave_memory memory_;
    std::array<uint8_t, wave_scratch_bytes> scratch_{};
    std::array<std::array<uint8_t, decoder_lane_scratch_bytes>, decoder_lane_count> lane_scratch_{};
    std::array<int16_t, wave_window_samples> window_{};
    // Beside the class lists, each listed voice's record and output row, for the batches' plans and filters; the render
    // mask the lists were made for and the voices they point into, which a copy of the generator does not share. A
    // batch's spare lanes take the places past its class's last voice.
    std::array<std::array<tg_voice*, tg_voice_count>, render_class_count> class_lanes_{};
    std::array<std::array<float*, tg_voice_count>, render_class_count> class_outs_{};
    std::array<uint64_t, 2> classed_mask_{};
    const tg_voice* classed_voices_ = nullptr;
    // Per half of the voices, those that the last retire found could be idle. With those planned in full since, they
    // are the only ones a render's start can find idle.
    std::array<uint64_t, 2> idle_candidates_{~uint64_t{0}, ~uint64_t{0}};
};

}  // namespace smu2000
