/*
 * Turns front-end calls into jobs for the emulation thread. Arguments are narrowed, checked or
 * copied on the calling thread, and a lambda that holds them by value goes to post_input_job for
 * keys, mouse, touch and pad events, or to post_job for media, settings and resets. A job of the
 * second kind holds back input posted after it until the drain between frames. The pad mapping
 * exists twice: a host copy under padLock, which the getters read, and the one a job installs in
 * the pad mapper.
 */
#include "host/control_api/control_api.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "host/control_api/image_path_check.hpp"
#include "host/control_api/job_queue.hpp"
#include "host/control_api/refused_images.hpp"
#include "host/input/key_table.hpp"
#include "host/input/machine_input.hpp"
#include "host/input/pad_mapping.hpp"
#include "host/input/typed_keystrokes.hpp"
#include "host/machine_api/machine_functions.hpp"
#include "host/machine_api/machine_host.hpp"

namespace {

using mac::post_input_job;
using mac::post_job;
using mac::input::PadMapping;

constexpr uint8_t kLeftGui = 0xE3;
constexpr uint8_t kRightGui = 0xE7;
constexpr int32_t kAutomaticRamMb = 8;
// Connection numbers by module kind: OFF, SC-55, SC-88PRO, CM-64, MU2000.
constexpr std::array<int32_t, 5> kConnectionByKind{0, 1, 3, 2, 4};

// Guards the mapping behind host_pad_mapping(), which hands out a bare reference: hold the lock
// for as long as that reference is used.
std::mutex padLock;
PadMapping& host_pad_mapping() {
    static PadMapping mapping = PadMapping::defaults();
    return mapping;
}
// 1 in mapping mode, 0 otherwise. It lets mac_pad_get_mode answer without touching the mapper,
// which belongs to the jobs.
std::atomic<uint32_t> padModeMirror{0};

// Must pass before a control indexes bindings: cast to size_t, -1 would become a huge index.
bool valid_control(int32_t control) {
    return control >= 0 && control < mac::input::kPadControlCount;
}

// Reads the mapper, so call it only from inside a job.
void mirror_pad_mode() {
    padModeMirror.store(mac::input::pad_mapper().mode() == mac::input::PadMapper::kMappingMode ? 1 : 0);
}

// The job carries its own copy of the mapping, so it needs no padLock when it runs.
void post_mapping(const PadMapping& mapping) {
    post_job([mapping] { mac::input::pad_mapper().install(mapping); });
}

// The machine's media functions; an image the machine refuses waits for the UI thread to report it.
void insert_fd(int32_t drive, const char* path) {
    // An eject that fails also gets here, but record_refused_image ignores a null path, so it is
    // not reported as a refused image.
    if (x68k_insert_fd(drive, path) != 0) mac::record_refused_image(mac::ImageDrive::Floppy, drive, path);
}
void insert_hd(int32_t unit, const char* path) {
    if (x68k_set_hd(unit, path) != 0) mac::record_refused_image(mac::ImageDrive::Sasi, unit, path);
}
void insert_scsi(int32_t id, const char* path) {
    if (x68k_set_scsi(id, path) != 0) mac::record_refused_image(mac::ImageDrive::Scsi, id, path);
}

// 0 means queued, not inserted: the machine's own answer comes later, inside the job. The number
// is passed on unchecked.
int32_t post_image(const char* path, void (*operation)(int32_t, const char*), int32_t number) {
    if (!mac::check_image_path(path)) return -1;
    post_job(mac::with_path(path, operation, number));
    return 0;
}

// Undoes the launch job's storing of a null path as an empty string. The result points into text,
// so the string must outlive its use.
const char* null_when_empty(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}

}  // namespace

void mac_hid_key(int32_t usage, int32_t pressed) {
    // Only the low byte counts: 0x700E3 becomes 0xE3 and is dropped as the left GUI key.
    const auto low = static_cast<uint8_t>(usage);
    if (low == kLeftGui || low == kRightGui) return;
    post_input_job([low, pressed] { mac::input::host_keys().hostKey(low, pressed != 0); });
}

void mac_release_all_keys() {
    post_input_job([] { mac::input::host_keys().releaseAll(); });
}

void mac_x68k_key(int32_t code, int32_t pressed) {
    // The low byte is read as signed, so only 1 to 0x7F pass: 0x180 gives 0x80, which is -128, and
    // is dropped, while 0x101 gives 1.
    if (static_cast<int8_t>(code & 0xFF) <= 0) return;
    const auto low = static_cast<uint8_t>(code);
    post_input_job([low, pressed] { mac::input::host_keys().directKey(low, pressed != 0); });
}

// The character is translated before posting, so that -1 can still be returned. The whole stroke
// is one job, so no other queued job can fall between shift going down and coming up.
int32_t mac_type_char(int32_t character) {
    uint8_t code = 0;
    bool shift = false;
    if (!mac::input::ascii_to_keystrokes(character, code, shift)) return -1;
    post_input_job([code, shift] {
        if (shift) x68k_key(mac::input::kShiftKey, 1);
        x68k_key(code, 1);
        x68k_key(code, 0);
        if (shift) x68k_key(mac::input::kShiftKey, 0);
    });
    return 0;
}

// The time is the caller's, captured with the position, so a wait in the queue does not alter it.
void mac_touch_down(int32_t id, float x, float y, double time) {
    post_input_job([=] { mac::input::touch_tracker().down(id, x, y, time); });
}

void mac_touch_move(int32_t id, float x, float y, double time) {
    post_input_job([=] { mac::input::touch_tracker().move(id, x, y, time); });
}

void mac_touch_up(int32_t id, double time) {
    post_input_job([=] { mac::input::touch_tracker().up(id, time); });
}

void mac_touch_cancel() {
    post_input_job([] { mac::input::touch_tracker().cancel(); });
}

// Not an input job: keys posted after the switch stay behind it and are handled under the new
// layout.
void mac_set_layout_jis(int32_t jis) {
    post_job([jis] { mac::input::host_keys().setUsLayout(jis == 0); });
}

void mac_mouse(int32_t dx, int32_t dy, int32_t left, int32_t right) {
    post_input_job([=] { x68k_mouse(dx, dy, left, right); });
}

void mac_joypad(int32_t port, int32_t value) {
    post_input_job([=] { x68k_joystick(port, value); });
}

void mac_pad_button(int32_t pad, int32_t control, int32_t down) {
    if (!valid_control(control)) return;
    post_input_job([=] {
        mac::input::pad_mapper().button(pad, control, down != 0);
        // Refreshed after each button, so the mirror follows if the mapper changed its mode while
        // handling it.
        mirror_pad_mode();
    });
}

void mac_pad_stick(int32_t pad, int32_t stick, float x, float y) {
    post_input_job([=] { mac::input::pad_mapper().stick(pad, stick, x, y); });
}

void mac_pad_hat(int32_t pad, float x, float y) {
    post_input_job([=] { mac::input::pad_mapper().hat(pad, x, y); });
}

void mac_pad_trigger(int32_t pad, int32_t trigger, float value) {
    post_input_job([=] { mac::input::pad_mapper().trigger(pad, trigger, value); });
}

void mac_pad_release_all() {
    post_input_job([] { mac::input::pad_mapper().releaseAll(); });
}

void mac_pad_set_mode(int32_t mode) {
    const uint8_t wanted = mode != 0 ? mac::input::PadMapper::kMappingMode : mac::input::PadMapper::kJoystickMode;
    // Stored at once, so that mac_pad_get_mode shows the new mode before the job has run.
    padModeMirror.store(mode != 0 ? 1 : 0);
    post_job([wanted] {
        mac::input::pad_mapper().setMode(wanted);
        // Settles the mirror on the mapper's own mode, whatever a button job run in between has
        // written.
        mirror_pad_mode();
    });
}

int32_t mac_pad_get_mode() {
    return static_cast<int32_t>(padModeMirror.load());
}

void mac_pad_set_mapping(const char* text) {
    // Parsed before the lock is taken, which then covers only the assignment; the local copy is
    // what gets posted.
    const PadMapping mapping = PadMapping::parse(text);
    {
        std::lock_guard<std::mutex> hold(padLock);
        host_pad_mapping() = mapping;
    }
    post_mapping(mapping);
}

int32_t mac_pad_get_mapping(char* buffer, std::size_t size) {
    std::lock_guard<std::mutex> hold(padLock);
    return host_pad_mapping().format(buffer, size);
}

void mac_pad_choose(int32_t control, int32_t choice) {
    // The control is checked before its choices are counted. With 5 choices, 0 to 4 pass.
    if (choice < 0 || !valid_control(control) || choice >= mac::input::pad_choice_count(control)) return;
    PadMapping mapping;
    {
        std::lock_guard<std::mutex> hold(padLock);
        host_pad_mapping().bindings[static_cast<std::size_t>(control)] = mac::input::pad_choice_value(control, choice);
        // Copied under the same lock as the change, because post_mapping installs a whole mapping,
        // not one binding.
        mapping = host_pad_mapping();
    }
    post_mapping(mapping);
}

const char* mac_pad_binding_name(int32_t control) {
    if (!valid_control(control)) return "";
    std::lock_guard<std::mutex> hold(padLock);
    return mac::input::pad_binding_name(host_pad_mapping().bindings[static_cast<std::size_t>(control)]);
}

int32_t mac_pad_choice_count(int32_t control) {
    return mac::input::pad_choice_count(control);
}

const char* mac_pad_choice_name(int32_t control, int32_t choice) {
    // The control is judged only through its count: a count of 0 leaves no choice that passes.
    if (choice < 0 || choice >= mac::input::pad_choice_count(control)) return "";
    return mac::input::pad_binding_name(mac::input::pad_choice_value(control, choice));
}

const char* mac_pad_control_name(int32_t control) {
    return mac::input::pad_control_name(control);
}

int32_t mac_insert_fd(int32_t drive, const char* path) {
    return post_image(path, &insert_fd, drive);
}

int32_t mac_insert_hd(int32_t unit, const char* path) {
    return post_image(path, &insert_hd, unit);
}

int32_t mac_insert_scsi(int32_t id, const char* path) {
    return post_image(path, &insert_scsi, id);
}

// All paths are checked before anything is posted, so one bad path leaves every drive as it was.
// The steps share one job, so no frame runs between the first insertion and the reset.
int32_t mac_launch(const char* fd0, const char* fd1, const char* sasi, const char* scsi, int32_t bootFromScsi) {
    for (const char* path : {fd0, fd1, sasi, scsi}) {
        if (path && !mac::check_image_path(path)) return -1;
    }
    post_job([fd0 = std::string(fd0 ? fd0 : ""), fd1 = std::string(fd1 ? fd1 : ""),
              sasi = std::string(sasi ? sasi : ""), scsi = std::string(scsi ? scsi : ""), bootFromScsi] {
        insert_fd(0, null_when_empty(fd0));
        insert_fd(1, null_when_empty(fd1));
        if (!sasi.empty()) insert_hd(0, sasi.c_str());
        if (!scsi.empty()) insert_scsi(0, scsi.c_str());
        // Nonzero bootFromScsi passes 0, the ID that insert_scsi used above; zero passes -1. The
        // reset comes last, so the machine restarts with media and boot device in place.
        x68k_set_boot_device(bootFromScsi != 0 ? 0 : -1);
        x68k_reset();
    });
    return 0;
}

void mac_set_fd_wait(int32_t mode) {
    post_job([mode] { x68k_set_fd_wait(mode); });
}

void mac_set_boot_device(int32_t scsiId) {
    post_job([scsiId] { x68k_set_boot_device(scsiId); });
}

void mac_reset() {
    post_job([] { x68k_reset(); });
}

void mac_nmi() {
    post_job([] { x68k_nmi(); });
}

void mac_set_cpu_mhz(int32_t mhz) {
    post_job([mhz] { x68k_set_cpu_mhz(mhz); });
}

void mac_set_ram_mb(int32_t mb) {
    post_job([mb] {
        if (mb != 0) {
            x68k_set_ram_mb(mb);
        } else {
            x68k_set_ram_mb_if_blank(kAutomaticRamMb);
        }
    });
}

namespace mac {

void core_midi(int32_t kind) {
    // The numbers are not in kind order: kind 2 gives 3 and kind 3 gives 2. Kinds outside the
    // table, such as -1 or 5, give 0.
    const int32_t number = kind >= 0 && kind <= 4 ? kConnectionByKind[static_cast<std::size_t>(kind)] : 0;
    post_job([number] { set_connected_module(number); });
}

}  // namespace mac
