#include "host/modules/synth_kind.hpp"

#include <array>

namespace mac {
namespace {

struct KindNames {
    const char* display;
    const char* folder;
};

// The CM-64's display name is the model its ROMs give; with no CM-64 in this build there is none to give.
constexpr std::array<KindNames, kSynthKindCount> kKindNames{{
    {"OFF", ""},
    {"SC-55", "sc55"},
    {"SC-88PRO", "sc88pro"},
    {"", "cm64"},
    {"MU2000", "mu2000"},
}};

}  // namespace

// No module's entry points are in this build yet: every row but OFF is empty and not ready.
SynthBackend synth_backends[kSynthKindCount] = {
    {nullptr, nullptr, {1}}, {nullptr, nullptr, {0}}, {nullptr, nullptr, {0}},
    {nullptr, nullptr, {0}}, {nullptr, nullptr, {0}},
};

const char* module_display_name(int32_t kind) {
    return is_valid_synth_kind(kind) ? kKindNames[static_cast<size_t>(kind)].display : "";
}

const char* module_folder_name(int32_t kind) {
    return is_valid_synth_kind(kind) ? kKindNames[static_cast<size_t>(kind)].folder : "";
}

}  // namespace mac
