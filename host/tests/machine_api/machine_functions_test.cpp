/*
 * Tests the functions through which the host drives the machine, on a data folder prepared by the
 * MachineFolder fixture. Most tests call init, with signed SRAM where the test needs it, change a
 * setting and read it back through its getter or straight from the machine's bus and devices. The
 * order of steps matters where an effect is delayed: a RAM size waits for a reset once the machine
 * has run, a module choice waits for the job queue, and changed SRAM reaches its file at shutdown.
 */
#include "host/machine_api/machine_functions.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "host/control_api/control_api.hpp"
#include "host/control_api/job_queue.hpp"
#include "host/machine_api/machine_host.hpp"
#include "host/modules/module_host.hpp"
#include "host/modules/synth_kind.hpp"
#include "host/roms/rom_store.hpp"
#include "host/tests/kit/machine_folder.hpp"
#include "machine/host_face/host_functions.hpp"

namespace mac {
namespace {

using test::MachineFolder;
using test::read_bytes;
using test::signed_sram;

constexpr uint32_t kMegabyte = 1u << 20;

class MachineFunctions : public MachineFolder {};

// The CRT controller ends the frame at its vertical sync.
void run_one_frame() {
    x68k::FrameResult result{};
    x68k_run_frame(result);
}

TEST_F(MachineFunctions, InitNamesTheMissingRom) {
    // Only this ROM is taken away, so the failure must name it and no other.
    std::filesystem::remove(folder.file("cgrom.dat"));
    const char* missing = nullptr;
    EXPECT_NE(init_machine(folder.path().c_str(), &missing), 0);
    EXPECT_STREQ(missing, "cgrom.dat");
}

TEST_F(MachineFunctions, InitMakesTheDataFolderTheModulesRomRoot) {
    std::filesystem::create_directories(folder.path() / "sc55");
    std::filesystem::create_directories(folder.path() / "fluidsynth");
    // Four bytes are enough for the file to be counted as a SoundFont below.
    test::write_bytes(folder.file("fluidsynth/waves.sf2"), {'R', 'I', 'F', 'F'});
    init();
    EXPECT_EQ(rom_root(), folder.path().string());
    EXPECT_TRUE(module_folder_exists(kSynthSc55));
    EXPECT_EQ(soundfont_count(), 1);
}

TEST_F(MachineFunctions, CpuClockTakesOnlyTheListedSpeeds) {
    init();
    for (const int32_t mhz : {10, 16, 25, 33, 50, 100, 200, 300}) {
        SCOPED_TRACE(mhz);
        EXPECT_EQ(x68k_set_cpu_mhz(mhz), 0);
        EXPECT_EQ(x68k_cpu_mhz(), mhz);
    }
    for (const int32_t mhz : {20, 0, -10, 301}) {
        SCOPED_TRACE(mhz);
        EXPECT_EQ(x68k_set_cpu_mhz(mhz), -1);
        // A refused speed leaves the last accepted one, which is 300 from the end of the loop
        // above.
        EXPECT_EQ(x68k_cpu_mhz(), 300);
    }
    EXPECT_STRNE(x68k_cpu_core_name(), "");
}

TEST_F(MachineFunctions, ARamSizeSetBeforeTheFirstFrameIsTheFirstBootsSize) {
    init();
    EXPECT_EQ(x68k_set_ram_mb(0), -1);
    EXPECT_EQ(x68k_set_ram_mb(13), -1);
    EXPECT_EQ(x68k_set_ram_mb(4), 0);
    EXPECT_EQ(x68k_bus_ram_mb(), 4);
    // The size is already on the bus and is also still pending, as no frame has run yet.
    EXPECT_EQ(machine.pendingRamBytes(), 4 * kMegabyte);
    run_one_frame();
    // Once the machine runs, a new size waits for the next reset.
    EXPECT_EQ(x68k_set_ram_mb(6), 0);
    EXPECT_EQ(x68k_bus_ram_mb(), 4);
    x68k_reset();
    EXPECT_EQ(x68k_bus_ram_mb(), 6);
}

TEST_F(MachineFunctions, AutomaticRamSizeOnlyForBlankSram) {
    init(signed_sram(4));
    EXPECT_EQ(x68k_bus_ram_mb(), 4);
    EXPECT_EQ(x68k_sram_ram_mb(), 4);
    // SRAM that already holds a size is no error: the call returns 0 and changes nothing, so
    // neither the bus nor the pending size moves.
    EXPECT_EQ(x68k_set_ram_mb_if_blank(8), 0);
    EXPECT_EQ(x68k_bus_ram_mb(), 4);
    EXPECT_EQ(machine.pendingRamBytes(), 0u);
    // The range is checked even where the SRAM is not blank.
    EXPECT_EQ(x68k_set_ram_mb_if_blank(13), -1);
}

TEST_F(MachineFunctions, AutomaticRamSizeOnBlankSramTakesEffectAtTheFirstBoot) {
    init();
    EXPECT_EQ(x68k_set_ram_mb_if_blank(8), 0);
    EXPECT_EQ(x68k_bus_ram_mb(), 8);
    // An automatic size takes effect without marking the RAM size as forced.
    EXPECT_FALSE(machine.ramForced());
}

TEST_F(MachineFunctions, BootDeviceIsKeptInSignedSram) {
    init(signed_sram(2));
    EXPECT_EQ(x68k_get_boot_device(), -1);
    EXPECT_EQ(x68k_set_boot_device(3), 0);
    // ID 3 is kept as the big-endian address 0x00EA002C in bytes 0x0C to 0x0F. The low byte is
    // 0x20 + 4 * ID, so 3 gives 0x2C and the highest ID, 6, gives 0x38.
    EXPECT_EQ(x68k_sram_read(0x0C), 0x00);
    EXPECT_EQ(x68k_sram_read(0x0D), 0xEA);
    EXPECT_EQ(x68k_sram_read(0x0E), 0x00);
    EXPECT_EQ(x68k_sram_read(0x0F), 0x2C);
    EXPECT_EQ(x68k_sram_read(0x18), 0xA0);
    EXPECT_EQ(x68k_sram_read(0x19), 0x00);
    EXPECT_EQ(x68k_get_boot_device(), 3);
    x68k_sram_write(0x0F, 0x22);  // not on a 4-byte boundary
    // -2 tells an address that fits no ID apart from -1, which a cleared choice gives below.
    EXPECT_EQ(x68k_get_boot_device(), -2);
    x68k_sram_write(0x0F, 0x40);  // beyond ID 6
    EXPECT_EQ(x68k_get_boot_device(), -2);
    EXPECT_EQ(x68k_set_boot_device(-1), 0);
    EXPECT_EQ(x68k_get_boot_device(), -1);
    EXPECT_EQ(x68k_sram_read(0x0F), 0x40);  // the address stays
    EXPECT_EQ(x68k_set_boot_device(7), -1);
    EXPECT_EQ(x68k_set_boot_device(-2), -1);
}

TEST_F(MachineFunctions, BootDeviceNeedsSignedSram) {
    init();
    EXPECT_EQ(x68k_set_boot_device(0), -1);
    // The refused call must leave the unsigned SRAM as it was.
    EXPECT_EQ(x68k_sram_read(0x18), 0xFF);
}

TEST_F(MachineFunctions, ShutdownWritesChangedSramThroughItsPartFile) {
    init(signed_sram(2));
    x68k_sram_write(0x30, 0x5A);
    run_one_frame();  // the change is seen; it is written only after two idle seconds or at shutdown
    x68k_shutdown();
    // Read only after the shutdown, which does the writing here.
    const std::vector<uint8_t> file = read_bytes(folder.file("sram.dat"));
    ASSERT_EQ(file.size(), 16384u);
    EXPECT_EQ(file[0x30], 0x5A);
    EXPECT_FALSE(std::filesystem::exists(folder.file("sram.dat.part")));
}

TEST_F(MachineFunctions, ModuleConnectionFollowsTheSelectedKindWhilePresent) {
    init();
    EXPECT_EQ(midi_module_connected(), 0);
    struct Case {
        int32_t kind;
        int32_t connection;
    };
    // Kind and connection are numbered differently: 2 and 3 change places, and the unknown kind 9
    // counts as no module.
    for (const Case c : {Case{1, 1}, Case{2, 3}, Case{3, 2}, Case{4, 4}, Case{0, 0}, Case{9, 0}}) {
        SCOPED_TRACE(c.kind);
        core_midi(c.kind);
        // The choice takes effect as a job, so the queue is emptied before the result is read.
        drain_jobs();
        EXPECT_EQ(midi_module_connected(), c.connection);
        EXPECT_EQ(x68k::midi_module_connected(), c.connection);  // as the MIDI board asks
    }
    core_midi(2);
    drain_jobs();
    // The mask goes by connection number, not by kind. Kind 2 has connection 3, and clearing bit 3
    // of 0x1E leaves 0x16, in which bit 2 is still set, yet the module counts as gone.
    set_midi_modules_present(0x1E & ~(1 << 3));
    EXPECT_EQ(midi_module_connected(), 0);
}

TEST_F(MachineFunctions, MidiVolumeForTheConfigFileIsClamped) {
    init();
    for (const auto& [given, kept] : std::vector<std::pair<int32_t, int32_t>>{{-40, -24}, {30, 24}, {-6, -6}}) {
        x68k::set_midi_volume_db_config(given);
        EXPECT_EQ(x68k::midi_volume_db(), kept);
    }
}

TEST_F(MachineFunctions, MouseAndJoysticksReachTheirDevices) {
    init();
    x68k_mouse(5, -3, 1, 0);
    x68k_mouse(2, 1, 0, 1);
    // Movements add up until the device takes them: 5 + 2 = 7 and -3 + 1 = -2.
    EXPECT_EQ(machine.mouse().pendingDx(), 7);
    EXPECT_EQ(machine.mouse().pendingDy(), -2);
    x68k_joystick(1, 0x11);  // up and A
    x68k_joystick(2, 0x3F);  // no such port
    // The ports read low-active, A on bit 5.
    EXPECT_EQ(machine.bus().read8(0xE9A003), 0xFF & ~0x21);
    EXPECT_EQ(machine.bus().read8(0xE9A001), 0xFF);
}

TEST_F(MachineFunctions, UserFlagAndChoiceKeepTheirRanges) {
    // Any value other than 0 is kept as 1.
    EXPECT_EQ(x68k_set_user_flag(5), 1);
    EXPECT_EQ(x68k_set_user_flag(0), 0);
    EXPECT_EQ(x68k_user_flag(), 0);
    EXPECT_EQ(x68k_set_choice_range(0, 3, 2), -1);
    EXPECT_EQ(x68k_choice(), 2);
    // 3 is already outside the range set above, so the choice stays at 2, while -1 is accepted.
    x68k_set_choice(3);
    EXPECT_EQ(x68k_choice(), 2);
    x68k_set_choice(-1);
    EXPECT_EQ(x68k_choice(), -1);
    // A negative size leaves the choice as it was.
    x68k_set_choice_range(0, -4, 0);
    EXPECT_EQ(x68k_choice(), -1);
}

TEST_F(MachineFunctions, AdvanceMovesMachineTimeWithoutTheProcessor) {
    init();
    const uint64_t cycles = x68k_cycles_total();
    const uint64_t before = x68k_now_ps();
    // 300000 microseconds are 300000 * 10^6 picoseconds, and the call returns the new time.
    EXPECT_EQ(x68k_advance_us(300000), before + 300'000'000'000ull);
    EXPECT_EQ(x68k_cycles_total(), cycles);
}

// A global, because the visitor gets no argument through which it could reach a test's own vector.
std::vector<uint32_t> visitedLengths;
void note_visit(const void*, uint32_t length) {
    visitedLengths.push_back(length);
}

TEST_F(MachineFunctions, ExternalRenderReportsTheTrackedStoresWholeOnce) {
    init();
    // This first walk uses up whatever init has marked, so the count below comes from switching
    // external rendering on.
    x68k_for_each_dirty_vram(&note_visit);
    visitedLengths.clear();
    x68k_set_external_render(1);
    x68k_for_each_dirty_vram(&note_visit);
    EXPECT_EQ(visitedLengths.size(), 3u);  // text VRAM, graphic VRAM and PCG whole
    visitedLengths.clear();
    // A walk clears the marks it reports, so a second one with no writes between finds nothing.
    x68k_for_each_dirty_vram(&note_visit);
    EXPECT_TRUE(visitedLengths.empty());
    void* const* stores = x68k_video_memory();
    // The table must hold the bus's own memory, not copies.
    EXPECT_EQ(stores[0], machine.bus().textVram());
    EXPECT_EQ(stores[4], machine.bus().palette());
    x68k_set_external_render(0);
}

TEST_F(MachineFunctions, PaletteWritesAreCounted) {
    init();
    // Counted from here, since init may already have written to the palette.
    const int32_t before = x68k_palette_writes();
    machine.bus().write16(0xE82002, 0x1234);
    EXPECT_GT(x68k_palette_writes(), before);
}

}  // namespace
}  // namespace mac
