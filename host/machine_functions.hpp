#pragma once
// The flat functions through which the host drives the machine. Each wraps one of the machine's own operations,
// refuses out-of-range arguments without changing anything, and runs on the emulation thread (or before it
// starts).

#include <cstdint>

#include "machine/frame_result.hpp"
#include "machine/host_callbacks.hpp"

// Machine set-up and the frame.
int32_t x68k_init(const x68k::HostCallbacks* host, const char* dataFolder, const char** missingFile);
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

// Values a front end may keep in the host for its own use.
int32_t x68k_set_user_flag(int32_t flag);
int32_t x68k_user_flag();
int32_t x68k_set_choice_range(int32_t ignored, int32_t count, int32_t current);
int32_t x68k_choice();
void x68k_set_choice(int32_t choice);
