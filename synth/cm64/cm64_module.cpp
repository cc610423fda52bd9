/*
 * Builds, replaces and tears down the one module the host runs. A build goes from ROM slots to a
 * chosen model, then through cm64_build_parts, reset_module and finish_setup inside build_module,
 * and the result reaches g_module only once it is complete. For a CM-64 the ROM images stay in
 * g_kept, so a card change can run the same path again. The model and existence queries read two
 * atomics and leave the module pointer alone, which lets other threads call them.
 */
#include "synth/cm64/cm64_module.hpp"

#include <algorithm>
#include <array>
#include <atomic>

#include "synth/common/sample_rate/src_escape.hpp"
#include "synth/cm64/cm32p/controller/cm32p_note_on.hpp"
#include "synth/cm64/cm64_panel.hpp"
#include "synth/cm64/cm64_rom_presence.hpp"
#include "synth/cm64/la/la_controller.hpp"

namespace {

constexpr uint32_t kPartialCount = 32;
// Voices 0 to 31: the first PCM generator and effect DSP; the second pair stays idle.
constexpr int kPcmVoiceLimit = 32;
constexpr size_t kConverterBlock = 512;

constexpr const char* kNoRomsMessage =
    "No ROMs for CM-64 (CM-32L control, PCM, reverb + CM-32P program, 3 waves), CM-32L (control, PCM) or MT-32 "
    "(control v1.04-1.07, PCM)";

// Module-wide state. The module pointer, the kept images, the status and error texts are touched only by the
// module thread (the pointer and the status text under the host's module mutex); the model and the existence
// flag are what other threads read.
std::unique_ptr<Cm64Module> g_module;
std::atomic<uint32_t> g_model{0};
std::atomic<bool> g_exists{false};
char g_status[kCm64TextSize] = {};
// cm64_create hands this buffer out as its failure message, so it has to outlive the call.
char g_error[kSrcErrorTextBytes] = {};
// Filled only when a CM-64 has been built; cm64_load_card rebuilds from it.
Cm64SlotImages g_kept;

struct ModelTexts {
    const char* name;
    const char* build_failed;
};

// By Cm64Model; with no model the name is the full module's.
constexpr std::array<ModelTexts, 4> kModelTexts{{
    {"CM-64", "CM-64 ROMs could not be loaded"},
    {"CM-64", "CM-64 ROMs could not be loaded"},
    {"CM-32L", "CM-32L ROMs could not be loaded"},
    {"MT-32", "MT-32 ROMs could not be loaded"},
}};

// A value beyond the table falls back to entry 0, the CM-64 texts.
const ModelTexts& texts_of(Cm64Model model) {
    return kModelTexts[size_t(model) < kModelTexts.size() ? size_t(model) : 0];
}

Cm64Model built_model() {
    return Cm64Model(g_model.load(std::memory_order_acquire));
}

Cm64Model predicted_model() {
    return cm64_predict_model(cm64_rom_presence());
}

// Every MIDI, timing and sound state of a freshly built module from zero.
void reset_module(Cm64Module& module) {
    std::fill(std::begin(module.cm32p_left), std::end(module.cm32p_left), 0.0f);
    std::fill(std::begin(module.cm32p_right), std::end(module.cm32p_right), 0.0f);
    module.store.assign(kCm64StoreBytes, 0);
    module.spare_store.assign(kCm64StoreBytes, 0);
    module.events.clear();
    // Reserving here means that adding up to kCm64MaxPending entries later does not reallocate.
    module.events.reserve(kCm64MaxPending);
    module.queue.clear();
    module.queue.reserve(kCm64MaxPending);
    module.dropped_bytes = 0;
    la_controller_reset(*module.la->controller);
    module.la->sample_clock = 0;
    module.la->last_event_time = 0;
    if (module.cm32p) cm32p_reset(*module.cm32p);
    cm64_output_stage_clear(module.output);
    module.store_fill = 0;
    module.frames_out = 0;
    module.frames_base = 0;
    module.engine_clock = 0;
    module.clock_base = 0;
    module.converter.history.assign(2 * module.converter.history_frames, 0.0f);
    module.converter.position = double(module.converter.history_frames);
    module.silent_count = 0;
    module.silent = 0;
}

// The parts of the model from the slots; a CM-64 adds its PCM part with the card (empty: none).
bool cm64_build_parts(Cm64Module& module, const Cm64SlotImages& slots, std::span<const uint8_t> card,
                      Cm64Model model) {
    if (model == Cm64Model::None) return false;
    // A CM-64 without its LA reverb image is refused before anything is allocated; the other
    // models pass this test without one.
    if (model == Cm64Model::Cm64 && slots[kCm64SlotCm32lReverb].empty()) return false;
    auto la = std::make_unique<LaPart>();
    // The LA part is built with pairing on, whatever the module's own setting; that setting is
    // applied further down, once the builds have succeeded.
    la->pair_enable = 1;
    la->controller_option = 1;
    if (!la_part_build(*la, slots, model == Cm64Model::Mt32)) return false;
    std::unique_ptr<Cm32pPart> cm32p;
    if (model == Cm64Model::Cm64) {
        cm32p = std::make_unique<Cm32pPart>();
        if (!cm32p_part_build(*cm32p, slots, card)) {
            cm32p_part_destroy(*cm32p);
            return false;
        }
    }
    la->pair_enable = module.pair_enable;
    // Each bank holds its own copy of the flag, so setting it on the part alone would leave the
    // two out of step.
    for (LaPartialBank& bank : la->synth->bank) bank.pair_enable = module.pair_enable;
    module.model = model;
    // The parts move in only after both builds succeeded, so a failure above leaves the module as
    // it was.
    module.la = std::move(la);
    module.cm32p = std::move(cm32p);
    // Must follow the moves: the reset dereferences module.la and tests module.cm32p.
    reset_module(module);
    return true;
}

// Needs a module whose LA part is in place, so it runs after cm64_build_parts.
void finish_setup(Cm64Module& module) {
    la_set_partial_count(*module.la->controller, int(kPartialCount));
    if (Cm32pPart* pcm = module.cm32p.get()) {
        cm32p_set_voice_limit(*pcm->state, kPcmVoiceLimit, pcm->sound->sample_clock * kCm32pUnitsPerSample);
    }
    src_setup(module.converter, kCm64EngineRate, kCm64OutputRate, kConverterBlock);
    module.output_rate = kCm64OutputRate;
    module.frames_base = module.frames_out;
    module.clock_base = module.engine_clock;
    const SrcTable* table = module.converter.table.get();
    // Silence must last for the converter's filter length plus one block before zeros are fed: a
    // table of 64 taps would give 64 + 32 = 96 samples. Without a table the limit is one block,
    // 32.
    module.silent_limit = table ? uint32_t(table->taps) + kCm64BlockSamples : kCm64BlockSamples;
    module.silent_count = 0;
    module.silent = 0;
}

// PartsFailed means cm64_build_parts returned false, Raised that the set-up was cut short and its
// text is in g_error.
enum class BuildResult { Built, PartsFailed, Raised };

// Builds a module under a recovery point. Whatever way it fails, the owners of the new object and its parts
// release them on the way out, so a failed build leaves nothing behind.
BuildResult build_module(const Cm64SlotImages& slots, std::span<const uint8_t> card, Cm64Model model,
                         std::unique_ptr<Cm64Module>& built) {
    bool parts_built = false;
    const bool returned = src_run_setup(g_error, [&] {
        auto module = std::make_unique<Cm64Module>();
        if (!cm64_build_parts(*module, slots, card, model)) return;
        finish_setup(*module);
        parts_built = true;
        // The last step, so the caller's pointer is set only for a module that is fully set up.
        built = std::move(module);
    });
    // Tested first, because parts_built is false after a raise as well and would be reported as
    // PartsFailed.
    if (!returned) return BuildResult::Raised;
    return parts_built ? BuildResult::Built : BuildResult::PartsFailed;
}

// The pointer is set before the flags, and the model comes last.
void publish(std::unique_ptr<Cm64Module> module, Cm64Model model) {
    g_module = std::move(module);
    g_exists.store(true, std::memory_order_release);
    g_model.store(uint32_t(model), std::memory_order_release);
}

}  // namespace

bool cm64_create(Cm64RomSet* set, std::span<const uint8_t> card, const char** message) {
    if (g_module) {
        // The set belongs to this function even when nothing is built, so it is released here too.
        cm64_rom_set_destroy(set);
        return true;
    }
    Cm64SlotImages slots;
    // The images are taken out before the set is destroyed; without a set every slot stays empty.
    if (set) slots = cm64_rom_set_take(*set);
    cm64_rom_set_destroy(set);
    const Cm64Model model = cm64_choose_model(slots);
    // Written before the model is checked, so a create that fails still leaves its note.
    cm64_write_status_note(slots, model, g_status);
    if (model == Cm64Model::None) {
        if (message) *message = kNoRomsMessage;
        return false;
    }
    std::unique_ptr<Cm64Module> module;
    switch (build_module(slots, card, model, module)) {
        case BuildResult::Raised:
            if (message) *message = g_error;
            return false;
        case BuildResult::PartsFailed:
            if (message) *message = texts_of(model).build_failed;
            return false;
        case BuildResult::Built:
            break;
    }
    if (model == Cm64Model::Cm64) {
        // A card change rebuilds only as a CM-64, so the MT-32 images are freed rather than kept.
        // This has to wait until build_module has read the slots.
        for (int slot : {kCm64SlotMt32Control, kCm64SlotMt32Pcm, kCm64SlotMt32Reverb}) slots[size_t(slot)] = {};
        g_kept = std::move(slots);
    }
    publish(std::move(module), model);
    return true;
}

bool cm64_load_card(std::span<const uint8_t> card) {
    if (!g_module || g_module->model != Cm64Model::Cm64) return false;
    std::unique_ptr<Cm64Module> module;
    // The old module stays in place while the new one is built, so a failed build costs nothing,
    // but both are in memory for a time.
    if (build_module(g_kept, card, Cm64Model::Cm64, module) != BuildResult::Built) return false;
    // Destroys the old module, so pointers obtained from cm64_active_module before this are dead.
    // The two atomics need no update, since the model is the same.
    g_module = std::move(module);
    cm64_panel_reset_channels();
    return true;
}

// Existence is withdrawn before the module is freed and the model last, so for a moment
// cm64_module_exists is false while the model queries still give the old model.
void cm64_destroy() {
    g_exists.store(false, std::memory_order_release);
    g_module.reset();
    g_kept = {};
    cm64_panel_reset_channels();
    g_model.store(0, std::memory_order_release);
}

bool cm64_rom_set_changed() {
    const Cm64Model model = built_model();
    const Cm64Model predicted = predicted_model();
    // None on either side counts as no change: a scan that finds no usable ROMs does not report a
    // running module as outdated. A built CM-32L with a predicted CM-64 gives true.
    return model != Cm64Model::None && predicted != Cm64Model::None && predicted != model;
}

const char* cm64_model_name() {
    Cm64Model model = built_model();
    if (model == Cm64Model::None) model = predicted_model();
    return texts_of(model).name;
}

bool cm64_model_is_cm64() {
    const Cm64Model model = built_model();
    if (model != Cm64Model::None) return model == Cm64Model::Cm64;
    const Cm64Model predicted = predicted_model();
    // None counts as a CM-64 here, in line with the name cm64_model_name gives.
    return predicted == Cm64Model::Cm64 || predicted == Cm64Model::None;
}

std::string cm64_status_text() {
    return g_status;
}

bool cm64_module_exists() {
    return g_exists.load(std::memory_order_acquire);
}

void cm64_raise_error(const char* message) {
    src_raise_error(message);
}

// The pointer holds until cm64_load_card succeeds or cm64_destroy runs.
Cm64Module* cm64_active_module() {
    return g_module.get();
}
