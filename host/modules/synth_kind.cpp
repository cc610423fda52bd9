/*
 * Maps a kind number to its names and to the functions that feed and render it. Both tables are
 * indexed directly by the kind, so their rows must keep the order of the SynthKind values.
 */
#include "host/modules/synth_kind.hpp"

#include <array>

#include "synth/cm64/cm64_block_loop.hpp"
#include "synth/cm64/cm64_midi_queue.hpp"
#include "synth/cm64/cm64_module.hpp"
#include "synth/gs88/gs88_module.hpp"
#include "synth/mu2000/mu2000_module.hpp"
#include "synth/sc55/module/sc55_module.hpp"

namespace mac {
namespace {

struct KindNames {
    const char* display;
    const char* folder;
};

constexpr std::array<KindNames, kSynthKindCount> kKindNames{{
    {"OFF", ""},
    {"SC-55", "sc55"},
    {"SC-88PRO", "sc88pro"},
    {"", "cm64"},
    {"MU2000", "mu2000"},
}};

// The length check comes before the cast, since a negative length would turn into a huge unsigned
// one.
void sc55_backend_midi_in(const unsigned char* bytes, int length) {
    if (length > 0) sc55_midi_in(bytes, static_cast<uint32_t>(length));
}

void mu2000_backend_midi_in(const unsigned char* bytes, int length) {
    if (length > 0) mu2000_midi_in(bytes, static_cast<uint32_t>(length));
}

}  // namespace

// The OFF row is ready from the start but has null functions, so callers test for kSynthOff before
// calling through it.
SynthBackend synth_backends[kSynthKindCount] = {
    {nullptr, nullptr, {1}},
    {&sc55_backend_midi_in, &sc55_render, {0}},
    {&gs88_midi_in, &gs88_render, {0}},
    {&cm64_midi_in, &cm64_render, {0}},
    {&mu2000_backend_midi_in, &mu2000_render, {0}},
};

const char* module_display_name(int32_t kind) {
    if (kind == kSynthCm64) return cm64_model_name();
    return is_valid_synth_kind(kind) ? kKindNames[static_cast<size_t>(kind)].display : "";
}

const char* module_folder_name(int32_t kind) {
    return is_valid_synth_kind(kind) ? kKindNames[static_cast<size_t>(kind)].folder : "";
}

}  // namespace mac
