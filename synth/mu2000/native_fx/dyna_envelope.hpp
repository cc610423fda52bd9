#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "synth/mu2000/native_fx/block_context.hpp"
#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {

// The fields that open the params of every dyna effect, in their stored order.
struct dyna_envelope_params {
    std::array<float, 2> input_gain{};  // left, right
    std::array<float, 6> low_shelf{};   // b0 left, b0 right, b1 left, b1 right, a1 left, a1 right
    std::array<float, 6> high_shelf{};  // same layout
    float detect_gain = 0;              // gain before the peak detector
    float gate = 0;                     // detector level below which the detector reads zero
    float slope = 0;                    // gain of (detector - envelope)
    float attack = 0;                   // envelope step factor at or above the envelope
    float release = 0;                  // scale of the release rate
    float release_start = 0;            // release rate after every attack sample
    float release_growth = 0;           // relative growth of the release rate per release sample
    float sweep_gain = 0;               // envelope to control gain
    float sweep_offset = 0;
    float direct_weight = 0;   // weight of the mapped envelope
    float inverse_weight = 0;  // weight of the inverted mapped envelope
    float inverse_ref = 0;     // value from which the mapped envelope is subtracted
};
static_assert(sizeof(dyna_envelope_params) == 26 * 4);

// The same values in the order the stage reads them.
struct dyna_envelope_coefficients {
    struct channel {
        float gain = 0;
        float stage1_b1 = 0, stage1_a1 = 0, stage1_b0 = 0;
        float stage2_b1 = 0, stage2_a1 = 0, stage2_b0 = 0;
    };
    channel left;
    channel right;
    float detect_gain = 0;
    float gate = 0;
    float slope = 0;
    float attack = 0;
    float release = 0;
    float release_start = 0;
    float release_growth = 0;
    float sweep_gain = 0;
    float sweep_offset = 0;
    float direct_weight = 0;
    float inverse_weight = 0;
    float inverse_ref = 0;
};
static_assert(sizeof(dyna_envelope_coefficients) == 26 * 4);

struct dyna_envelope_state {
    struct stage {
        float x1 = 0;
        float y1 = 0;
    };
    stage left_stage1, left_stage2, right_stage1, right_stage2;
    float envelope = 0;
    float release_rate = 0;
};
static_assert(sizeof(dyna_envelope_state) == 10 * 4);

dyna_envelope_coefficients make_dyna_envelope_coefficients(const dyna_envelope_params& params);

enum class dyna_control_mapping {
    unipolar,        // the mapped envelope and its inversion clamped to [0, 1)
    signed_control,  // the mapped envelope may go negative and its inversion is not clamped
};

// The stage one frame at a time, for flows that run it in the same loop as their own recurrences so that the two
// overlap. It works on a local copy of the state and stores it back when it goes. A frame's steps are serial, so
// they use the serial forms of the register steps.
template <dyna_control_mapping Mapping>
class dyna_envelope_stepper {
public:
    dyna_envelope_stepper(const dyna_envelope_coefficients& c, dyna_envelope_state& s) : c_(c), target_(s), s_(s) {}
    ~dyna_envelope_stepper() { target_ = s_; }
    dyna_envelope_stepper(const dyna_envelope_stepper&) = delete;
    dyna_envelope_stepper& operator=(const dyna_envelope_stepper&) = delete;

    // Equalises one frame and returns its control value.
    float step(float in_left, float in_right, float& eq_left, float& eq_right) {
        eq_left = equalise(c_.left, s_.left_stage1, s_.left_stage2, in_left);
        eq_right = equalise(c_.right, s_.right_stage1, s_.right_stage2, in_right);
        follow(detector_level(eq_left, eq_right));
        return control(s_.envelope);
    }

private:
    static float first_order(dyna_envelope_state::stage& s, float b0, float b1, float a1, float x) {
        const float y = truncate_24_serial(a1 * s.y1 + (b0 * x + b1 * s.x1));
        s.x1 = x;
        s.y1 = y;
        return y;
    }

    static float equalise(const dyna_envelope_coefficients::channel& c, dyna_envelope_state::stage& stage1,
                          dyna_envelope_state::stage& stage2, float in) {
        const float x = truncate_24_serial(c.gain * in);
        const float y = first_order(stage1, c.stage1_b0, c.stage1_b1, c.stage1_a1, x);
        return first_order(stage2, c.stage2_b0, c.stage2_b1, c.stage2_a1, y);
    }

    float detector_level(float left, float right) const {
        const float a = std::max(std::min(std::fabs(left * c_.detect_gain), max_24),
                                 std::min(std::fabs(right * c_.detect_gain), max_24));
        return a < c_.gate ? 0.0f : a;
    }

    // A release sample grows the release rate geometrically, so a long decay speeds up; any sample at or above the
    // envelope restarts the rate. Both paths are computed and one is chosen, as noise flips between them.
    void follow(float level) {
        const float d = truncate_24_serial(level * c_.slope - s_.envelope * c_.slope);
        const bool release = d < 0.0f;
        const float grown = truncate_24_serial(s_.release_rate * c_.release_growth + s_.release_rate);
        const float release_factor = truncate_unclamped_24(c_.release * grown);
        s_.release_rate = release ? grown : c_.release_start;
        const float factor = release ? release_factor : c_.attack;
        s_.envelope = truncate_24_serial(floor_to_q15_serial(d) * factor + s_.envelope);
    }

    float control(float envelope) const {
        if constexpr (Mapping == dyna_control_mapping::unipolar) {
            const float m =
                truncate_24_serial(clamp_unipolar(clamp_unipolar(c_.sweep_gain * envelope) + c_.sweep_offset));
            return truncate_24_serial(m * c_.direct_weight +
                                      truncate_unclamped_24(clamp_unipolar(c_.inverse_ref - m)) * c_.inverse_weight);
        } else {
            const float m = truncate_24_serial(clamp_unipolar(c_.sweep_gain * envelope) + c_.sweep_offset);
            return truncate_24_serial(m * c_.direct_weight +
                                      truncate_24_serial(c_.inverse_ref + m) * c_.inverse_weight);
        }
    }

    const dyna_envelope_coefficients& c_;
    dyna_envelope_state& target_;
    dyna_envelope_state s_;
};

// Equalises both inputs and follows the louder channel's peak with an attack and an accelerating release; control
// is the envelope mapped into [0, 1). n is 1 to 32.
void dyna_envelope(const dyna_envelope_coefficients& c, dyna_envelope_state& s, const float* in_left,
                   const float* in_right, float* eq_left, float* eq_right, float* control, int32_t n);

// The same stage with a signed control: the mapped envelope may go negative and its inversion is not clamped.
void dyna_phaser_envelope(const dyna_envelope_coefficients& c, dyna_envelope_state& s, const float* in_left,
                          const float* in_right, float* eq_left, float* eq_right, float* control, int32_t n);

// The envelope fields as every dyna type record holds them; each family then moves the few it keeps elsewhere.
void map_dyna_envelope_record(const loaded_type_table& record, dyna_envelope_params& params);

// What every dyna variant takes from the block's parameters in the same way.
struct dyna_parameter_numbers {
    int32_t attack;          // index of the attack table
    int32_t release;         // index of the release table
    int32_t release_growth;  // signed growth per release sample
    int32_t gate;            // index of the gate level table
};
void apply_dyna_envelope_parameters(const effect_block_context& context, const dyna_parameter_numbers& numbers,
                                    dyna_envelope_params& params);

// Program-ROM tables the dyna converters read at the parameters' indexes.
inline constexpr uint32_t dyna_attack_table = 1627604;         // pairs of 16-bit words
inline constexpr uint32_t dyna_release_table = 1628116;        // 32-bit words
inline constexpr uint32_t dyna_flanger_level_table = 1628628;  // floats
inline constexpr uint32_t dyna_level_table = 1629140;          // floats

// detect_gain from the level the parameter chooses in table and the family's constant.
float dyna_detect_gain(const program_rom& rom, uint32_t table, uint16_t parameter, double constant);
// The two input shelves from parameters 13 to 16, both channels alike.
void apply_dyna_shelves(const effect_block_context& context, dyna_envelope_params& params);

}  // namespace smu2000::native_fx
