#include "host/modules/synth_kind.hpp"

#include <array>

#include "synth/cm64/cm64_rom_presence.hpp"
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

// The CM-64 kind is named for the model that the ROMs of its folder give, found by the last folder scan.
const char* cm64_model_name() {
    switch (cm64_predict_model(cm64_rom_presence())) {
        case Cm64Model::Cm64:
            return "CM-64";
        case Cm64Model::Cm32l:
            return "CM-32L";
        case Cm64Model::Mt32:
            return "MT-32";
        case Cm64Model::None:
            break;
    }
    return "";
}

void sc55_backend_midi_in(const unsigned char* bytes, int length) {
    if (length > 0) sc55_midi_in(bytes, static_cast<uint32_t>(length));
}

}  // namespace

// A module whose entry points are not part of this build yet has an empty row that never becomes ready.
SynthBackend synth_backends[kSynthKindCount] = {
    {nullptr, nullptr, {1}}, {&sc55_backend_midi_in, &sc55_render, {0}},
    {nullptr, nullptr, {0}}, {nullptr, nullptr, {0}},
    {nullptr, nullptr, {0}},
};

const char* module_display_name(int32_t kind) {
    if (kind == kSynthCm64) return cm64_model_name();
    return is_valid_synth_kind(kind) ? kKindNames[static_cast<size_t>(kind)].display : "";
}

const char* module_folder_name(int32_t kind) {
    return is_valid_synth_kind(kind) ? kKindNames[static_cast<size_t>(kind)].folder : "";
}

}  // namespace mac
