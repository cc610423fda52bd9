/*
 * Calls the control API as a host would and checks what reaches the keyboard, mouse, joystick
 * ports and machine settings. Requests to the machine are posted as jobs, so a test has to drain
 * the queue before it looks at the machine, while pad names, mapping text and mode can be read
 * back at once. Tests that change the layout or the pad mode set it back before they end. The last
 * tests cover image paths and the copying of a path into a job, and need no machine.
 */
#include "host/control_api/control_api.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/control_api/image_path_check.hpp"
#include "host/control_api/job_queue.hpp"
#include "host/input/machine_input.hpp"
#include "host/machine_api/machine_functions.hpp"
#include "host/tests/kit/machine_folder.hpp"

namespace mac {
namespace {

using test::MachineFolder;
using test::signed_sram;
using test::TempFolder;
using test::write_bytes;

// The MFP's receiver status and data registers: the road a key byte takes into the machine.
constexpr uint32_t kMfpRsr = 0xE8802B;
constexpr uint32_t kMfpUdr = 0xE8802F;

class ControlApi : public MachineFolder {
protected:
    // Runs the posted jobs, then lets the keyboard hand its bytes to the MFP and takes them from there.
    std::vector<uint8_t> keyBytesAfterJobs() {
        drain_jobs();
        x68k_key_command(0x49);  // keyboard enabled
        // Bit 0 enables the MFP's receiver; bit 7, polled below, says that a byte is waiting, and
        // reading the data register takes it.
        machine.bus().write8(kMfpRsr, 0x01);
        std::vector<uint8_t> bytes;
        // Forty turns make 200 ms of machine time, ample for the longest expected sequence: eight
        // bytes need about 33 ms.
        for (int i = 0; i < 40; ++i) {
            x68k_advance_us(5000);  // one byte takes 4.17 ms at 2400 baud
            if (machine.bus().read8(kMfpRsr) & 0x80) bytes.push_back(machine.bus().read8(kMfpUdr));
        }
        return bytes;
    }
    // True when the call posted no job.
    template <typename Call>
    static bool postsNothing(Call call) {
        // Comparing the running count works even when earlier jobs are still queued.
        const uint32_t before = jobs_posted();
        call();
        return jobs_posted() == before;
    }
};

TEST_F(ControlApi, TypedCharactersReachTheKeyboardWithShift) {
    init();
    EXPECT_EQ(mac_type_char('A'), 0);
    EXPECT_EQ(mac_type_char('a'), 0);
    EXPECT_EQ(mac_type_char('\n'), 0);
    // A release is the press code with bit 7 set. 'A' is wrapped in shift, 0x70 and 0xF0, while
    // 'a' sends 0x1E and 0x9E alone and the newline becomes RETURN, 0x1D.
    EXPECT_EQ(keyBytesAfterJobs(), (std::vector<uint8_t>{0x70, 0x1E, 0x9E, 0xF0, 0x1E, 0x9E, 0x1D, 0x9D}));
}

TEST_F(ControlApi, HostKeysFollowTheLayoutAndDropRepeats) {
    init();
    mac_hid_key(0x89, 1);  // JIS ¥
    mac_hid_key(0x89, 1);  // a host repeat
    mac_hid_key(0x89, 0);
    mac_set_layout_jis(0);
    mac_hid_key(0x35, 1);  // US ¥
    mac_release_all_keys();
    // Both layouts lead to the same machine key, 0x0E. The host repeat leaves no byte, and the
    // second 0x8E comes from releasing all keys.
    EXPECT_EQ(keyBytesAfterJobs(), (std::vector<uint8_t>{0x0E, 0x8E, 0x0E, 0x8E}));
    mac_set_layout_jis(1);
    drain_jobs();
}

TEST_F(ControlApi, TouchAndPadsReachTheMouseTheJoystickPortsAndTheKeyboard) {
    init();
    mac_touch_down(1, 0, 0, 1.0);
    mac_touch_move(1, 10, 4, 1.1);
    mac_touch_up(1, 2.0);
    drain_jobs();
    // The finger's motion is scaled by 1.5: 10 becomes 15 and 4 becomes 6.
    EXPECT_EQ(machine.mouse().pendingDx(), 15);
    EXPECT_EQ(machine.mouse().pendingDy(), 6);

    mac_pad_set_mode(0);
    mac_pad_button(1, 4, 1);  // A on pad 1 in the joystick mode
    drain_jobs();
    // Pads are numbered from 0, so pad 1 drives port 2; the expected value is 0xDF.
    EXPECT_EQ(machine.bus().read8(0xE9A003), 0xFF & ~0x20);  // port 2 reads low-active, A on bit 5

    mac_pad_set_mode(1);
    mac_pad_button(1, 4, 0);  // held through the switch: the release only frees it
    mac_pad_button(1, 4, 1);
    // The lone 0x1D shows that the earlier release sent no key byte; the button is still held when
    // the bytes are collected.
    EXPECT_EQ(keyBytesAfterJobs(), (std::vector<uint8_t>{0x1D}));  // A is RETURN in the default mapping
    EXPECT_EQ(machine.bus().read8(0xE9A003), 0xFF);
    // Frees the held button and returns to joystick mode, so that neither carries over into a
    // later test.
    mac_pad_release_all();
    mac_pad_set_mode(0);
    drain_jobs();
}

TEST_F(ControlApi, RequestsThatCanNeverActPostNothing) {
    init();
    // 0xE3 and 0xE7 are the left and right GUI keys in the USB HID usage table.
    EXPECT_TRUE(postsNothing([] { mac_hid_key(0xE3, 1); }));
    EXPECT_TRUE(postsNothing([] { mac_hid_key(0xE7, 1); }));
    EXPECT_TRUE(postsNothing([] { mac_hid_key(0x1E3, 1); }));  // the job would see only its low byte
    // Bit 7 marks a release in the key byte, so machine key codes end at 0x7F, which is accepted
    // below.
    EXPECT_TRUE(postsNothing([] { mac_x68k_key(0x80, 1); }));
    EXPECT_TRUE(postsNothing([] { mac_x68k_key(0x100, 1); }));
    EXPECT_TRUE(postsNothing([] { EXPECT_EQ(mac_type_char(127), -1); }));
    EXPECT_TRUE(postsNothing([] { mac_pad_button(0, 26, 1); }));
    // Choice 115 lies past the end of a button's list, but stick control 24 accepts it below.
    EXPECT_TRUE(postsNothing([] { mac_pad_choose(0, 115); }));
    EXPECT_TRUE(postsNothing([] { mac_pad_choose(3, -1); }));
    EXPECT_FALSE(postsNothing([] { mac_pad_choose(24, 115); }));
    EXPECT_FALSE(postsNothing([] { mac_x68k_key(0x7F, 1); }));
    drain_jobs();
}

TEST_F(ControlApi, PadMappingTextAndNamesComeFromTheHostCopy) {
    mac_pad_set_mapping("A=key:35,LS=mouse_move");
    // The names are read before any job is drained, so they have to come from the host's copy.
    EXPECT_STREQ(mac_pad_binding_name(4), "SPACE");
    EXPECT_STREQ(mac_pad_binding_name(24), "MOUSE MOVE");
    mac_pad_choose(5, 1);
    EXPECT_STREQ(mac_pad_binding_name(5), "MOUSE LEFT");
    char text[1024];
    const int32_t length = mac_pad_get_mapping(text, sizeof text);
    ASSERT_GT(length, 0);
    EXPECT_NE(std::string(text).find("A=key:35,B=mouse_left"), std::string::npos);
    // The returned length leaves out the terminating NUL, so a buffer of exactly that size is one
    // byte short and is refused.
    EXPECT_EQ(mac_pad_get_mapping(text, static_cast<std::size_t>(length)), -1);
    drain_jobs();
    // Once the jobs have run, the mapper used by the machine must agree with the text the host
    // reported.
    EXPECT_EQ(input::pad_mapper().mapping(), input::PadMapping::parse(text));
    EXPECT_STREQ(mac_pad_choice_name(0, 3), "ESC");
    EXPECT_STREQ(mac_pad_choice_name(0, 115), "");
    EXPECT_STREQ(mac_pad_control_name(15), "START");
    EXPECT_STREQ(mac_pad_binding_name(26), "");
    EXPECT_EQ(mac_pad_choice_count(25), 116);
    mac_pad_set_mapping(nullptr);
    drain_jobs();
}

TEST_F(ControlApi, PadModeMirrorFollowsTheRequestAndTheSwitch) {
    init();
    mac_pad_set_mode(1);
    // The mirror answers with the requested mode before the job has run.
    EXPECT_EQ(mac_pad_get_mode(), 1);
    drain_jobs();
    EXPECT_EQ(input::pad_mapper().mode(), input::PadMapper::kMappingMode);
    mac_pad_button(2, 14, 1);  // SELECT+START on pad 2 switches back
    mac_pad_button(2, 15, 1);
    drain_jobs();
    // Here the change starts inside the mapper, while the button jobs run, and has to find its way
    // back to the host's mirror.
    EXPECT_EQ(mac_pad_get_mode(), 0);
    mac_pad_release_all();
    drain_jobs();
}

TEST_F(ControlApi, AutomaticRamSizeLeavesSignedSramAlone) {
    init(signed_sram(4));
    // Zero asks for the automatic size, which yields to the 4 MB recorded in the signed SRAM:
    // neither the current nor the pending size changes. An explicit 6 does take effect.
    mac_set_ram_mb(0);
    drain_jobs();
    EXPECT_EQ(x68k_bus_ram_mb(), 4);
    EXPECT_EQ(machine.pendingRamBytes(), 0u);
    mac_set_ram_mb(6);
    drain_jobs();
    EXPECT_EQ(x68k_bus_ram_mb(), 6);
}

TEST_F(ControlApi, MachineRequestsRunAsJobs) {
    init(signed_sram(2));
    mac_set_cpu_mhz(25);
    mac_set_boot_device(2);
    // The speed must still be the old one here, which shows that the request was queued and not
    // carried out by the caller.
    EXPECT_NE(x68k_cpu_mhz(), 25);
    drain_jobs();
    EXPECT_EQ(x68k_cpu_mhz(), 25);
    EXPECT_EQ(x68k_get_boot_device(), 2);
    mac_nmi();
    drain_jobs();
    // The NMI is the 68000's interrupt level 7.
    EXPECT_EQ(x68k_interrupt_pending(7), 1);
}

TEST(ImagePathCheck, NullPassesAndEveryBadPathFails) {
    TempFolder folder;
    write_bytes(folder.file("game.dim"), {1, 2, 3});
    EXPECT_TRUE(check_image_path(nullptr));
    EXPECT_TRUE(check_image_path(folder.file("game.dim").c_str()));
    EXPECT_FALSE(check_image_path(""));
    EXPECT_FALSE(check_image_path(folder.path().c_str()));
    EXPECT_FALSE(check_image_path(folder.file("absent.dim").c_str()));
    // The device node exists and can be opened, but it is not a regular file.
    EXPECT_FALSE(check_image_path("/dev/null"));
    // The path has 300 characters, and its single component is longer than the 255 bytes Linux
    // allows for a file name.
    const std::string tooLong = "/" + std::string(299, 'a');
    EXPECT_FALSE(check_image_path(tooLong.c_str()));
}

TEST(ImagePathCheck, OpenDescriptorsOfRegularFilesPass) {
    TempFolder folder;
    write_bytes(folder.file("game.xdf"), {1});
    const int file = ::open(folder.file("game.xdf").c_str(), O_RDONLY);
    const int dir = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(file, 0);
    ASSERT_GE(dir, 0);
    // The /proc link leads to the open file, so the descriptor has to stay open until the check is
    // done. The directory's link resolves just as well and fails only by its kind.
    EXPECT_TRUE(check_image_path(("/proc/self/fd/" + std::to_string(file)).c_str()));
    EXPECT_FALSE(check_image_path(("/proc/self/fd/" + std::to_string(dir)).c_str()));
    ::close(file);
    ::close(dir);
}

TEST(WithPath, TheJobKeepsItsOwnCopyOfThePath) {
    // Static variables need no capture, so the lambda can still convert to a plain function
    // pointer.
    static std::string seen;
    static int32_t seenNumber = -1;
    const auto operation = [](int32_t number, const char* path) {
        seenNumber = number;
        seen = path ? path : "(null)";
    };
    std::string caller = "/disks/a.xdf";
    const std::function<void()> job = with_path(caller.c_str(), operation, 1);
    // A job that had kept only the caller's pointer would no longer find the first path there.
    caller.assign("/other/overwritten");
    job();
    EXPECT_EQ(seen, "/disks/a.xdf");
    EXPECT_EQ(seenNumber, 1);
    // A null path has to reach the operation as null, not as an empty string.
    with_path(nullptr, operation, 0)();
    EXPECT_EQ(seen, "(null)");
}

}  // namespace
}  // namespace mac
