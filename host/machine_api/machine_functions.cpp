/*
 * Plain functions over the single machine instance, for callers that do not handle its classes.
 * Most calls pass straight to one part of the machine; the others check ranges, convert units or
 * decode SRAM bytes first. The file itself holds only the first-frame flag, the user flag and the
 * current choice. x68k_init comes first and clears the first-frame flag, x68k_run_frame sets it,
 * and between the two a new RAM size takes effect at once.
 */
#include "host/machine_api/machine_functions.hpp"

#include <algorithm>
#include <array>

#include "machine/machine.hpp"

namespace {

constexpr std::array<int32_t, 8> kCpuClocks{10, 16, 25, 33, 50, 100, 200, 300};
constexpr int32_t kMinRamMb = 1;
constexpr int32_t kMaxRamMb = 12;
constexpr uint32_t kMegabyte = 1u << 20;

// Where SRAM keeps the boot device: the boot word and the address of the SCSI board's boot entry.
constexpr uint32_t kBootAddressOffset = 0x0C;
constexpr uint32_t kBootWordOffset = 0x18;
constexpr uint32_t kScsiBootBase = 0xEA0020;
constexpr uint16_t kScsiBootWord = 0xA000;
constexpr int32_t kMaxScsiId = 6;

// The RAM size reaches the bus at a power-on reset. A size set before the first frame ran (the stored settings,
// applied through jobs after set-up) must not wait for the next reset, or the first boot runs with the old one.
bool framesRun = false;

int32_t userFlag = 1;
int32_t choiceCount = 0;
// -1 stands for no choice.
int32_t currentChoice = -1;

x68k::Machine& machine() {
    return x68k::Machine::instance();
}

// After the first frame this does nothing, and the size stays pending so that a running program
// does not lose its memory.
void applyRamSizeBeforeFirstFrame() {
    if (!framesRun) machine().powerOnReset();
}

// Puts the four bytes together with the highest first: 00 EA 00 20 gives 0xEA0020.
uint32_t bootAddress() {
    uint32_t address = 0;
    for (uint32_t i = 0; i < 4; ++i) address = (address << 8) | x68k_sram_read(kBootAddressOffset + i);
    return address;
}

}  // namespace

int32_t x68k_init(const x68k::HostCallbacks* host, const char* dataFolder, const char** missingFile) {
    // Cleared before the machine is set up, so that a second init also lets RAM sizes apply at
    // once.
    framesRun = false;
    return machine().init(host, dataFolder, missingFile) ? 0 : -1;
}

void x68k_set_config_floppies(int32_t insert) {
    machine().mediaManager().setConfigFloppiesInserted(insert != 0);
}

void x68k_run_frame(x68k::FrameResult& result) {
    // Emptied first, so nothing from the caller's previous frame remains in it.
    result = {};
    machine().runFrame(result);
    framesRun = true;
}

void x68k_reset() {
    machine().reset();
}

void x68k_nmi() {
    // Level 7 is the 68000's interrupt that the processor's mask cannot hold back.
    machine().setInterrupt(7, true);
}

void x68k_shutdown() {
    machine().shutdown();
}

int32_t x68k_run_cycles(int32_t cycles) {
    return machine().runCycles(cycles);
}

int32_t x68k_set_cpu_mhz(int32_t mhz) {
    // Only the listed clocks pass: 33 is set, 40 returns -1 and leaves the clock as it was.
    if (std::find(kCpuClocks.begin(), kCpuClocks.end(), mhz) == kCpuClocks.end()) return -1;
    machine().setCpuMhz(mhz);
    return 0;
}

int32_t x68k_cpu_mhz() {
    return machine().cpuMhz();
}

const char* x68k_cpu_core_name() {
    return x68k::Machine::cpuCoreName();
}

int32_t x68k_set_ram_mb(int32_t mb) {
    if (mb < kMinRamMb || mb > kMaxRamMb) return -1;
    machine().setRamMb(mb);
    // This mark is what sets an explicit choice apart from x68k_set_ram_mb_if_blank, which does
    // not set it.
    machine().setRamForced(true);
    machine().setPendingRamBytes(static_cast<uint32_t>(mb) * kMegabyte);
    applyRamSizeBeforeFirstFrame();
    return 0;
}

int32_t x68k_set_ram_mb_if_blank(int32_t mb) {
    if (mb < kMinRamMb || mb > kMaxRamMb) return -1;
    // An initialized SRAM wins over the suggested size; that is no error, so the result is 0
    // although nothing changed.
    if (machine().sram().isInitialized()) return 0;
    machine().setRamMb(mb);
    machine().setPendingRamBytes(static_cast<uint32_t>(mb) * kMegabyte);
    applyRamSizeBeforeFirstFrame();
    return 0;
}

int32_t x68k_sram_ram_mb() {
    // The two bytes are the upper half of a 32-bit size in bytes, so one step of the first is 16
    // MB and 16 steps of the second are 1 MB. For 12 MB, 0x00C00000, they are 0x00 and 0xC0: 0 *
    // 16 + 192 / 16 = 12.
    return x68k_sram_read(8) * 16 + x68k_sram_read(9) / 16;
}

int32_t x68k_bus_ram_mb() {
    return static_cast<int32_t>(machine().bus().ramSize() / kMegabyte);
}

uint8_t x68k_sram_read(uint32_t offset) {
    return machine().sram().readByte(offset);
}

void x68k_sram_write(uint32_t offset, uint8_t value) {
    machine().sram().writeByte(offset, value);
}

// Gives -1 for a boot word of zero, a SCSI ID from 0 to 6 when word and address both fit the SCSI
// board, and -2 for any other setting.
int32_t x68k_get_boot_device() {
    const uint32_t word = (x68k_sram_read(kBootWordOffset) << 8) | x68k_sram_read(kBootWordOffset + 1);
    if (word == 0) return -1;
    const uint32_t address = bootAddress();
    const uint32_t offset = address - kScsiBootBase;
    // The unsigned offset wraps for an address below the base, so the address is compared as well.
    // Entries lie 4 bytes apart: 0xEA002C has offset 12 and is ID 3, and the last aligned offset
    // within 27 is 24, ID 6.
    if (word == kScsiBootWord && address >= kScsiBootBase && offset <= 27 && (address & 3) == 0) {
        return static_cast<int32_t>(offset / 4);
    }
    return -2;
}

int32_t x68k_set_boot_device(int32_t id) {
    // A blank SRAM is refused, so a boot setting is never written into one that is not
    // initialized.
    if (id < -1 || id > kMaxScsiId || !machine().sram().isInitialized()) return -1;
    if (id >= 0) {
        const uint32_t address = kScsiBootBase + 4 * static_cast<uint32_t>(id);
        for (uint32_t i = 0; i < 4; ++i) {
            // Highest byte first, as bootAddress() reads it: ID 3 gives 0xEA002C, stored as 00 EA
            // 00 2C.
            x68k_sram_write(kBootAddressOffset + i, static_cast<uint8_t>(address >> (24 - 8 * i)));
        }
        x68k_sram_write(kBootWordOffset, kScsiBootWord >> 8);
    } else {
        // A zero word is enough for -1; the old address stays, as x68k_get_boot_device checks the
        // word first.
        x68k_sram_write(kBootWordOffset, 0x00);
    }
    // Both possible words, 0xA000 and 0, have a zero low byte.
    x68k_sram_write(kBootWordOffset + 1, 0x00);
    return 0;
}

uint32_t x68k_interrupt_vector(int32_t level) {
    return machine().interruptVector(level);
}

int32_t x68k_interrupt_pending(int32_t level) {
    // Keeps the shift within 0 to 31; levels outside read as not pending.
    if (level < 0 || level > 31) return 0;
    return static_cast<int32_t>((machine().interrupts().levels() >> level) & 1);
}

uint64_t x68k_cycles_total() {
    return machine().totalCycles();
}

uint64_t x68k_vsync_time_ps() {
    return machine().vsyncTime();
}

uint64_t x68k_now_ps() {
    return machine().scheduler().currentTime();
}

uint64_t x68k_advance_us(uint64_t us) {
    x68k::Scheduler& scheduler = machine().scheduler();
    // The scheduler counts in picoseconds, and the target is relative to its present time, so
    // successive calls add up.
    scheduler.runUntil(scheduler.currentTime() + us * x68k::kPsPerMicrosecond);
    return scheduler.currentTime();
}

const uint64_t* x68k_machine_clock() {
    return machine().frameStatistics().data();
}

void x68k_key(int32_t code, int32_t down) {
    machine().keyboard().key(code, down != 0);
}

void x68k_mouse(int32_t dx, int32_t dy, int32_t left, int32_t right) {
    machine().mouse().move(dx, dy, left != 0, right != 0);
}

void x68k_joystick(int32_t port, int32_t value) {
    if (port != 0 && port != 1) return;
    machine().ppi().setJoystick(port, value);
}

void x68k_key_fifo_stats(uint32_t* overflows, uint32_t* deepestFill) {
    // Either pointer may be null when the caller wants just one of the figures.
    if (overflows) *overflows = machine().keyboard().overflowCount();
    if (deepestFill) *deepestFill = machine().keyboard().maxFill();
}

uint32_t x68k_key_bytes_sent() {
    return machine().keyboard().sentCount();
}

uint8_t x68k_recent_key_byte(uint32_t n) {
    // The history holds the last 16 bytes.
    if (n >= 16) return 0;
    return machine().keyboard().recentByte(n);
}

void x68k_key_command(uint8_t byte) {
    machine().keyboard().command(byte);
}

int32_t x68k_set_user_flag(int32_t flag) {
    userFlag = flag != 0 ? 1 : 0;
    return userFlag;
}

int32_t x68k_user_flag() {
    return userFlag;
}

// The first argument is ignored and the result is -1 whatever is passed. A negative count becomes
// 0, and a current choice outside the range becomes -1: with a count of 3, 2 is kept and 3 turns
// into -1.
int32_t x68k_set_choice_range(int32_t, int32_t count, int32_t current) {
    choiceCount = std::max(count, 0);
    currentChoice = current >= -1 && current < choiceCount ? current : -1;
    return -1;
}

int32_t x68k_choice() {
    return currentChoice;
}

void x68k_set_choice(int32_t choice) {
    // A choice outside the range set last is ignored and the old one stays; -1 is accepted and
    // clears it.
    if (choice >= -1 && choice < choiceCount) currentChoice = choice;
}
