/*
 * Gathers the addresses of the separately defined insertion type descriptors in one constant table
 * and answers two kinds of request from it: the whole list as a span, or one descriptor by its
 * two-byte number. Both functions read the same table, so a type that is listed can be enumerated
 * and found without being registered anywhere else. Nothing is written at run time, so no setup
 * call has to come first and the results do not depend on earlier calls.
 */
#include "synth/gs88/insertion_types/insertion_type_table.hpp"

#include <array>

#include "synth/gs88/insertion_types/type_0000_thru.hpp"
#include "synth/gs88/insertion_types/type_0100_stereo_eq.hpp"
#include "synth/gs88/insertion_types/type_0101_spectrum.hpp"
#include "synth/gs88/insertion_types/type_0102_enhancer.hpp"
#include "synth/gs88/insertion_types/type_0103_humanizer.hpp"
#include "synth/gs88/insertion_types/type_0110_overdrive.hpp"
#include "synth/gs88/insertion_types/type_0111_distortion.hpp"
#include "synth/gs88/insertion_types/type_0120_phaser.hpp"
#include "synth/gs88/insertion_types/type_0121_auto_wah.hpp"
#include "synth/gs88/insertion_types/type_0122_rotary.hpp"
#include "synth/gs88/insertion_types/type_0123_stereo_flanger.hpp"
#include "synth/gs88/insertion_types/type_0124_step_flanger.hpp"
#include "synth/gs88/insertion_types/type_0125_tremolo.hpp"
#include "synth/gs88/insertion_types/type_0126_auto_pan.hpp"
#include "synth/gs88/insertion_types/type_0130_compressor.hpp"
#include "synth/gs88/insertion_types/type_0131_limiter.hpp"
#include "synth/gs88/insertion_types/type_0140_hexa_chorus.hpp"
#include "synth/gs88/insertion_types/type_0141_tremolo_chorus.hpp"
#include "synth/gs88/insertion_types/type_0142_stereo_chorus.hpp"
#include "synth/gs88/insertion_types/type_0143_space_d.hpp"
#include "synth/gs88/insertion_types/type_0144_3d_chorus.hpp"
#include "synth/gs88/insertion_types/type_0150_stereo_delay.hpp"
#include "synth/gs88/insertion_types/type_0151_mod_delay.hpp"
#include "synth/gs88/insertion_types/type_0152_3_tap_delay.hpp"
#include "synth/gs88/insertion_types/type_0153_4_tap_delay.hpp"
#include "synth/gs88/insertion_types/type_0154_tm_ctrl_delay.hpp"
#include "synth/gs88/insertion_types/type_0155_reverb.hpp"
#include "synth/gs88/insertion_types/type_0156_gate_reverb.hpp"
#include "synth/gs88/insertion_types/type_0157_3d_delay.hpp"
#include "synth/gs88/insertion_types/type_0160_2pitchshifter.hpp"
#include "synth/gs88/insertion_types/type_0161_fb_p_shifter.hpp"
#include "synth/gs88/insertion_types/type_0170_3d_auto.hpp"
#include "synth/gs88/insertion_types/type_0171_3d_manual.hpp"
#include "synth/gs88/insertion_types/type_0172_lo_fi_1.hpp"
#include "synth/gs88/insertion_types/type_0173_lo_fi_2.hpp"
#include "synth/gs88/insertion_types/type_0200_od_chorus.hpp"
#include "synth/gs88/insertion_types/type_0202_od_delay.hpp"
#include "synth/gs88/insertion_types/type_0206_eh_chorus.hpp"
#include "synth/gs88/insertion_types/type_0208_eh_delay.hpp"
#include "synth/gs88/insertion_types/type_0209_cho_delay.hpp"
#include "synth/gs88/insertion_types/type_020b_cho_flanger.hpp"
#include "synth/gs88/insertion_types/type_0300_rotary_multi.hpp"
#include "synth/gs88/insertion_types/type_0400_gtr_multi_1.hpp"
#include "synth/gs88/insertion_types/type_0401_gtr_multi_2.hpp"
#include "synth/gs88/insertion_types/type_0402_gtr_multi_3.hpp"
#include "synth/gs88/insertion_types/type_0403_cleangtmulti1.hpp"
#include "synth/gs88/insertion_types/type_0404_cleangtmulti2.hpp"
#include "synth/gs88/insertion_types/type_0405_bass_multi.hpp"
#include "synth/gs88/insertion_types/type_0406_rhodes_multi.hpp"
#include "synth/gs88/insertion_types/type_0500_keyboardmulti.hpp"
#include "synth/gs88/insertion_types/type_1100_cho_delay.hpp"
#include "synth/gs88/insertion_types/type_1102_cho_flanger.hpp"
#include "synth/gs88/insertion_types/type_1103_od1_od2.hpp"
#include "synth/gs88/insertion_types/type_1104_od_rotary.hpp"
#include "synth/gs88/insertion_types/type_1105_od_phaser.hpp"
#include "synth/gs88/insertion_types/type_1106_od_autowah.hpp"
#include "synth/gs88/insertion_types/type_1107_ph_rotary.hpp"
#include "synth/gs88/insertion_types/type_1108_ph_autowah.hpp"

namespace gs88 {
namespace {

namespace types = gs88::insertion_types;

// The entry count and kInsertionTypeCount have to change together. One initializer too many fails
// to compile, but one too few compiles and leaves a null pointer at the end, which the search
// below would dereference. The first slot has a special role as the fallback of findInsertionType,
// so a new type must not be put ahead of Thru. Some entries, such as type_0201_OD_Flanger and
// type_1101_FL_Delay, have no include under their own name and get their declarations through the
// other headers, so dropping an include can break more than the entry it is named after.
constexpr std::array<const InsertionTypeDescriptor*, kInsertionTypeCount> kTable = {{
    &types::type_0000_Thru::descriptor,          &types::type_0100_Stereo_EQ::descriptor,
    &types::type_0101_Spectrum::descriptor,      &types::type_0102_Enhancer::descriptor,
    &types::type_0103_Humanizer::descriptor,     &types::type_0110_Overdrive::descriptor,
    &types::type_0111_Distortion::descriptor,    &types::type_0120_Phaser::descriptor,
    &types::type_0121_Auto_Wah::descriptor,      &types::type_0122_Rotary::descriptor,
    &types::type_0123_StereoFlanger::descriptor, &types::type_0124_Step_Flanger::descriptor,
    &types::type_0125_Tremolo::descriptor,       &types::type_0126_Auto_Pan::descriptor,
    &types::type_0130_Compressor::descriptor,    &types::type_0131_Limiter::descriptor,
    &types::type_0140_Hexa_Chorus::descriptor,   &types::type_0141_TremoloChorus::descriptor,
    &types::type_0142_Stereo_Chorus::descriptor, &types::type_0143_Space_D::descriptor,
    &types::type_0144_3D_Chorus::descriptor,     &types::type_0150_Stereo_Delay::descriptor,
    &types::type_0151_Mod_Delay::descriptor,     &types::type_0152_3_Tap_Delay::descriptor,
    &types::type_0153_4_Tap_Delay::descriptor,   &types::type_0154_Tm_Ctrl_Delay::descriptor,
    &types::type_0155_Reverb::descriptor,        &types::type_0156_Gate_Reverb::descriptor,
    &types::type_0157_3D_Delay::descriptor,      &types::type_0160_2PitchShifter::descriptor,
    &types::type_0161_Fb_P_Shifter::descriptor,  &types::type_0170_3D_Auto::descriptor,
    &types::type_0171_3D_Manual::descriptor,     &types::type_0172_Lo_Fi_1::descriptor,
    &types::type_0173_Lo_Fi_2::descriptor,       &types::type_0200_OD_Chorus::descriptor,
    &types::type_0201_OD_Flanger::descriptor,    &types::type_0202_OD_Delay::descriptor,
    &types::type_0203_DS_Chorus::descriptor,     &types::type_0204_DS_Flanger::descriptor,
    &types::type_0205_DS_Delay::descriptor,      &types::type_0206_EH_Chorus::descriptor,
    &types::type_0207_EH_Flanger::descriptor,    &types::type_0208_EH_Delay::descriptor,
    &types::type_0209_Cho_Delay::descriptor,     &types::type_020a_FL_Delay::descriptor,
    &types::type_020b_Cho_Flanger::descriptor,   &types::type_0300_Rotary_Multi::descriptor,
    &types::type_0400_GTR_Multi_1::descriptor,   &types::type_0401_GTR_Multi_2::descriptor,
    &types::type_0402_GTR_Multi_3::descriptor,   &types::type_0403_CleanGtMulti1::descriptor,
    &types::type_0404_CleanGtMulti2::descriptor, &types::type_0405_Bass_Multi::descriptor,
    &types::type_0406_Rhodes_Multi::descriptor,  &types::type_0500_KeyboardMulti::descriptor,
    &types::type_1100_Cho_Delay::descriptor,     &types::type_1101_FL_Delay::descriptor,
    &types::type_1102_Cho_Flanger::descriptor,   &types::type_1103_OD1_OD2::descriptor,
    &types::type_1104_OD_Rotary::descriptor,     &types::type_1105_OD_Phaser::descriptor,
    &types::type_1106_OD_AutoWah::descriptor,    &types::type_1107_PH_Rotary::descriptor,
    &types::type_1108_PH_AutoWah::descriptor,
}};

}  // namespace

// The span refers to the table itself, which has static storage, so a caller may keep it for the
// life of the program. Both the pointers and the descriptors are const through it.
std::span<const InsertionTypeDescriptor* const> insertionTypeTable() {
    // The array converts to a pointer and the length 65; no entry is copied.
    return kTable;
}

// The result is a reference to the table's own descriptor, not a copy, and every path yields one,
// so callers have no null or error case to handle. They also get no sign that a number was
// unknown, except that the returned msb and lsb differ from those requested.
const InsertionTypeDescriptor& findInsertionType(uint8_t msb, uint8_t lsb) {
    // The substitution has to come before the search, which compares numbers exactly. Request 02
    // 0C is searched as 03 00, while 02 0B fails the second test and is searched unchanged. The
    // parameters are local copies, so the caller's values stay as they were, and a match carries
    // 03 00 in its fields rather than the 02 0C that was asked for.
    if (msb == 0x02 && lsb == 0x0C) {
        msb = 0x03;
        lsb = 0x00;
    }
    // A linear scan over at most 65 entries. It goes by the numbers stored in the descriptors, not
    // by position, so the search does not rely on the table being sorted.
    for (const InsertionTypeDescriptor* d : kTable) {
        // Both bytes must agree. If two descriptors had the same number, the later one could not
        // be reached through this function.
        if (d->msb == msb && d->lsb == lsb) return *d;
    }
    // A known MSB with an unlisted LSB also ends here; no nearest type within the same MSB is
    // tried.
    return *kTable[0];
}

}  // namespace gs88
