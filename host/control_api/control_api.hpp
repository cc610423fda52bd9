#pragma once
// The control API: what a front end asks of the emulated world. Each function that changes the machine checks
// its arguments at once, on the caller's thread, and posts a job that the emulation thread runs at the start of
// its next frame; a job owns copies of all it needs. Requests with bad arguments are dropped, or refused with -1
// where a result is returned. The getters read host state kept under its own lock or in atomic words.

#include <cstddef>
#include <cstdint>

// Keys, typing and touch.
void mac_hid_key(int32_t usage, int32_t pressed);
void mac_release_all_keys();
void mac_x68k_key(int32_t code, int32_t pressed);
// -1 when no keystroke types the character.
int32_t mac_type_char(int32_t character);
void mac_touch_down(int32_t id, float x, float y, double time);
void mac_touch_move(int32_t id, float x, float y, double time);
void mac_touch_up(int32_t id, double time);
void mac_touch_cancel();
void mac_set_layout_jis(int32_t jis);

// Mouse and joystick ports as they are.
void mac_mouse(int32_t dx, int32_t dy, int32_t left, int32_t right);
void mac_joypad(int32_t port, int32_t value);

// Game pads through the pad mapping.
void mac_pad_button(int32_t pad, int32_t control, int32_t down);
void mac_pad_stick(int32_t pad, int32_t stick, float x, float y);
void mac_pad_hat(int32_t pad, float x, float y);
void mac_pad_trigger(int32_t pad, int32_t trigger, float value);
void mac_pad_release_all();
void mac_pad_set_mode(int32_t mode);
int32_t mac_pad_get_mode();
void mac_pad_set_mapping(const char* text);
// The mapping's text form with its NUL; its length, or -1 when it does not fit.
int32_t mac_pad_get_mapping(char* buffer, std::size_t size);
void mac_pad_choose(int32_t control, int32_t choice);
const char* mac_pad_binding_name(int32_t control);
int32_t mac_pad_choice_count(int32_t control);
const char* mac_pad_choice_name(int32_t control, int32_t choice);
const char* mac_pad_control_name(int32_t control);

// Disk images: 0, or -1 when a path fails the image-path check (nothing is posted then); a null path ejects.
int32_t mac_insert_fd(int32_t drive, const char* path);
int32_t mac_insert_hd(int32_t unit, const char* path);
int32_t mac_insert_scsi(int32_t id, const char* path);
// Both floppies (null ejects), the SASI and SCSI ID 0 images (null keeps them), the boot device and a reset.
int32_t mac_launch(const char* fd0, const char* fd1, const char* sasi, const char* scsi, int32_t bootFromScsi);
// 0 FAST, 1 REAL, 2 NO WAIT.
void mac_set_fd_wait(int32_t mode);

// The machine.
void mac_set_boot_device(int32_t scsiId);
void mac_reset();
void mac_nmi();
void mac_set_cpu_mhz(int32_t mhz);
// 0 = automatic: 8 MB unless SRAM already records a size.
void mac_set_ram_mb(int32_t mb);

namespace mac {

// The sound module kind 0-4 (above 4 counts as OFF) becomes the machine's connected module.
void core_midi(int32_t kind);

}  // namespace mac
