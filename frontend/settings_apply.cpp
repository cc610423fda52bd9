#include "frontend/settings_apply.hpp"

#include "frontend/app_settings.hpp"
#include "host/control_api/control_api.hpp"
#include "host/emulation/emulation_thread.hpp"
#include "host/modules/module_host.hpp"
#include "host/modules/synth_kind.hpp"
#include "host/roms/rom_store.hpp"

namespace frontend {
namespace {

constexpr int kNoWaitMhz = 10;

void apply_disk_slots(const Settings& settings, std::array<bool, kDiskSlotCount>& missing) {
    for (int slot = 0; slot < kDiskSlotCount; ++slot) {
        const std::string& path = settings.disks[static_cast<std::size_t>(slot)];
        bool refused = !path.empty() && insert_disk_slot(slot, path.c_str()) != 0;
        missing[static_cast<std::size_t>(slot)] = refused;
        // A refused image leaves the slot empty; its path stays so that the user sees it missing.
        if (path.empty() || refused) insert_disk_slot(slot, nullptr);
    }
}

// The first of count names that equals the stored one byte for byte; -1 for none or an empty stored name.
int32_t matching_index(const std::string& stored, int32_t count, const char* (*name)(int32_t)) {
    if (stored.empty()) return -1;
    for (int32_t i = 0; i < count; ++i) {
        const char* candidate = name(i);
        if (candidate && stored == candidate) return i;
    }
    return -1;
}

void apply_sound_modules(Settings& settings) {
    // A first start picks the SC-55 when its ROMs are there; the save that follows keeps the choice.
    if (settings.midi < 0) settings.midi = mac::module_folder_exists(mac::kSynthSc55) ? mac::kSynthSc55 : 0;
    mac::set_midi_volume_db(settings.midiVolume);
    mac::select_soundfont(matching_index(settings.sc55WavesName, mac::soundfont_count(), mac::soundfont_name));
    mac::select_cm64_card(matching_index(settings.cm64CardName, mac::cm64_card_count(), mac::cm64_card_name));
    mac::select_module(settings.midi);
}

}  // namespace

std::array<bool, kDiskSlotCount>& disk_slot_missing() {
    static std::array<bool, kDiskSlotCount> flags{};
    return flags;
}

int insert_disk_slot(int slot, const char* path) {
    if (path && !*path) path = nullptr;
    if (slot == 0 || slot == 1) return mac_insert_fd(slot, path);
    if (slot == 2 || slot == 3) return mac_insert_hd(slot - 2, path);
    if (slot >= 4 && slot < kDiskSlotCount) return mac_insert_scsi(slot - 4, path);
    return -1;
}

void apply_cpu_choice(int cpu) {
    mac::set_cpu_no_wait(cpu == 0 ? 1 : 0);
    mac_set_cpu_mhz(cpu == 0 ? kNoWaitMhz : cpu);
}

void apply_settings(Settings& settings, std::array<bool, kDiskSlotCount>& missing) {
    apply_cpu_choice(settings.cpu);
    mac_set_ram_mb(settings.ram);
    mac::set_fd_fast(settings.fdFast ? 1 : 0);
    mac_set_fd_wait(settings.fdWait);
    mac_set_layout_jis(settings.jis ? 1 : 0);
    apply_sound_modules(settings);
    mac_pad_set_mapping(settings.padMap.empty() ? nullptr : settings.padMap.c_str());
    mac_pad_set_mode(settings.padMode);
    // The boot device is restored once; the save that follows drops the key.
    if (settings.bootRestorePresent) {
        mac_set_boot_device(settings.bootRestore);
        settings.bootRestorePresent = false;
    }
    apply_disk_slots(settings, missing);
}

void apply_app_settings() {
    apply_settings(app_settings(), disk_slot_missing());
    save_app_settings();
}

}  // namespace frontend
