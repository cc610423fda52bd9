#pragma once
// The flat functions through which the host drives the machine. Each wraps one of the machine's own operations,
// refuses out-of-range arguments without changing anything, and runs on the emulation thread (or before it
// starts).

#include <cstddef>
#include <cstdint>

#include "machine/bus.hpp"
#include "machine/frame_result.hpp"
#include "machine/host_face/host_callbacks.hpp"
#include "machine/machine.hpp"

// Machine set-up and the frame.
int32_t x68k_init(const x68k::HostCallbacks* host, const char* dataFolder, const char** missingFile);
// 0: the next x68k_init leaves the drives empty that the "config" file names (the host fills them itself).
void x68k_set_config_floppies(int32_t insert);
void x68k_run_frame(x68k::FrameResult& result);
void x68k_reset();
void x68k_nmi();
void x68k_shutdown();
int32_t x68k_run_cycles(int32_t cycles);

// Processor clock and RAM.
int32_t x68k_set_cpu_mhz(int32_t mhz);
int32_t x68k_cpu_mhz();
const char* x68k_cpu_core_name();
int32_t x68k_set_ram_mb(int32_t mb);
int32_t x68k_set_ram_mb_if_blank(int32_t mb);
int32_t x68k_sram_ram_mb();
int32_t x68k_bus_ram_mb();

// SRAM and the boot device it records: an SCSI ID, -1 for the standard boot, -2 for anything else.
uint8_t x68k_sram_read(uint32_t offset);
void x68k_sram_write(uint32_t offset, uint8_t value);
int32_t x68k_get_boot_device();
int32_t x68k_set_boot_device(int32_t id);

// Interrupts and time.
uint32_t x68k_interrupt_vector(int32_t level);
int32_t x68k_interrupt_pending(int32_t level);
uint64_t x68k_cycles_total();
uint64_t x68k_vsync_time_ps();
uint64_t x68k_now_ps();
// Fires the events due within the next us microseconds without running the processor; the machine time after.
uint64_t x68k_advance_us(uint64_t us);
// The last frame's timing counters.
const uint64_t* x68k_machine_clock();

// Keyboard, mouse and joysticks.
void x68k_key(int32_t code, int32_t down);
void x68k_mouse(int32_t dx, int32_t dy, int32_t left, int32_t right);
void x68k_joystick(int32_t port, int32_t value);
void x68k_key_fifo_stats(uint32_t* overflows, uint32_t* deepestFill);
uint32_t x68k_key_bytes_sent();
uint8_t x68k_recent_key_byte(uint32_t n);
void x68k_key_command(uint8_t byte);

// Floppy drives 0-1, SASI units 0-1 and SCSI IDs 0-6; paths are UTF-8, at most 299 bytes; a null path ejects.
int32_t x68k_insert_fd(int32_t drive, const char* path);
void x68k_queue_fd(int32_t drive, const char* path);
// The oldest queued path and its drive: 1, or 0 when none is queued.
int32_t x68k_take_queued_fd(int32_t* drive, char* buffer, std::size_t length);
// The image the running software ejected; "" for a drive above 1.
const char* x68k_fd_ejected_path(int32_t drive);
// The path of the drive's image ("" when empty); null for a drive above 1.
const char* x68k_fd_image_path(int32_t drive);
const char* x68k_fd_path(int32_t drive);
int32_t x68k_fd_inserted(int32_t drive);
// Writes byte into the first data byte of cylinder 0, head 0, record 1: 1, or 0 without such a sector.
int32_t x68k_patch_boot_sector(int32_t drive, uint8_t byte);
// Presses the drive's eject button through the drive control register.
void x68k_fd_eject_request(int32_t drive);
// 0 FAST, 1 REAL, 2 NO WAIT.
void x68k_set_fd_wait(int32_t mode);
// Reads cylinder 0, head 0, record 1 of the drive through the floppy controller and DMA channel 0 into RAM at
// 0x10000 without the processor: the bytes moved, or -1 when the read did not finish.
int32_t x68k_fdc_read_test(int32_t drive);
int32_t x68k_set_hd(int32_t unit, const char* path);
const char* x68k_hd_path(int32_t unit);
int32_t x68k_set_scsi(int32_t id, const char* path);
const char* x68k_scsi_path(int32_t id);

// Video memory for a front end that renders the screen itself.
// Text VRAM, graphic VRAM, PCG/BG, sprite and palette stores.
void* const* x68k_video_memory();
void x68k_for_each_dirty_vram(x68k::Bus::VramVisitor visit);
void x68k_set_line_hook(x68k::Machine::LineObserver hook);
// Reports every store as changed once, then turns the machine's own line composition off (on != 0) or on.
void x68k_set_external_render(int32_t on);
int32_t x68k_palette_writes();

// Values a front end may keep in the host for its own use.
int32_t x68k_set_user_flag(int32_t flag);
int32_t x68k_user_flag();
int32_t x68k_set_choice_range(int32_t ignored, int32_t count, int32_t current);
int32_t x68k_choice();
void x68k_set_choice(int32_t choice);
