#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "frontend/single_instance.hpp"
#include "frontend/tests/kit/temp_text_folder.hpp"
#include "frontend/tests/kit/x_window_probe.hpp"
#include "frontend/tests/kit/xvfb_display.hpp"
#include "machine/tests/kit/png_image.hpp"
#include "machine/tests/kit/standin_roms.hpp"

namespace frontend {
namespace {

// SDL's dummy audio driver plays at the device's rate. Under the sanitizers the machine runs too close to real
// time, or below it, to keep a device's ring filled, so there no driver opens and the wall clock paces the frames.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr const char* kAudioDriver = "none";
#else
constexpr const char* kAudioDriver = "dummy";
#endif

using test::Screenshot;
using test::TempFolder;
using test::XvfbDisplay;

// A data folder holding the stand-in IPL ROM (one that paints a picture, or one that leaves the screen black,
// or none) and the generated character ROM.
enum class Rom { Picture, Black, KeyColour, None };

// The stand-in's white is the machine's 0xFFFE, a shade off full white once widened to 8 bits.
bool is_white(uint32_t rgb) {
    return (rgb >> 16 & 0xFF) >= 0xF0 && (rgb >> 8 & 0xFF) >= 0xF0 && (rgb & 0xFF) >= 0xF0;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The program itself in a child process, with its own data and runtime folders and SDL's dummy audio.
class TavroProcess : public ::testing::Test {
public:
    void SetUp() override { std::filesystem::create_directories(data_folder()); }

    std::string data_folder() const { return folder_.file("data") + "/Tavro"; }

    void install(Rom rom) {
        if (rom == Rom::None) return;
        const std::string ipl = rom == Rom::Picture     ? TAVRO_STANDIN_PICTURE_ROM
                                : rom == Rom::KeyColour ? TAVRO_STANDIN_KEY_COLOUR_ROM
                                                        : TAVRO_STANDIN_BLACK_ROM;
        write_file(data_folder() + "/iplrom.dat", x68k::test::readWholeFile(ipl));
        write_file(data_folder() + "/cgrom.dat", x68k::test::characterRomImage());
    }

    pid_t start(const std::vector<std::string>& arguments, const std::string& display = "") {
        std::fflush(stdout);
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::setenv("SDL_VIDEODRIVER", display.empty() ? "offscreen" : "x11", 1);
            if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("SDL_AUDIODRIVER", kAudioDriver, 1);
            // SDL's software renderer into the window's own framebuffer: a GL driver's threads would race
            // among themselves under ThreadSanitizer. The GL path is shown by the window test over the fake host.
            ::setenv("SDL_RENDER_DRIVER", "software", 1);
            ::setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
            // The system libraries SDL loads (D-Bus, and GL where it is used) keep allocations to the end that
            // LeakSanitizer reports; the front end's own code is leak-checked by the in-process suites.
            ::setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
            ::setenv("XDG_DATA_HOME", folder_.file("data").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
            std::vector<char*> argv = {const_cast<char*>(TAVRO_BINARY)};
            for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(TAVRO_BINARY, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        outputs_[pid] = out[0];
        return pid;
    }

    // The exit code and the standard output of a started process.
    std::pair<int, std::string> finish(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(outputs_[pid], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
        ::close(outputs_[pid]);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
    }

    std::pair<int, std::string> run(const std::vector<std::string>& arguments) { return finish(start(arguments)); }

    bool wait_for_instance() const {
        const std::string socket = instance_socket_path(runtime_.path());
        return test::wait_until([&] { return std::filesystem::exists(socket); });
    }

    TempFolder folder_;
    TempFolder runtime_;
    std::map<pid_t, int> outputs_;
};

TEST_F(TavroProcess, SelftestSeesTheStandInPicture) {
    install(Rom::Picture);
    // Settings applied at the start: a boot device restored once, and an image that no longer exists.
    test::write_text(data_folder() + "/settings.ini", "# Tavro settings\ncpu=25\nbootRestore=3\nfd0=/gone.d88\n");
    auto [code, output] = run({"--selftest"});
    EXPECT_EQ(code, 0) << output;
    // The stand-in paints 128 x 128 white pixels; the frame count is the first sample after 599 frames.
    EXPECT_EQ(output.rfind("selftest: frames ", 0), 0u) << output;
    EXPECT_NE(output.find(", lit 16384, underruns 0 -> ok\n"), std::string::npos) << output;
    // The settings were saved once applied: the restore is gone, the missing image's path stays, and with no
    // SC-55 ROMs the first start chose no module.
    EXPECT_EQ(test::read_text(data_folder() + "/settings.ini"),
              "# Tavro settings\ncpu=25\nram=0\nboot=-1\nmidi=0\nmidiVolume=0\nfdFast=1\nfdWait=0\njis=1\npadMode=0\n"
              "fd0=/gone.d88\n");
}

TEST_F(TavroProcess, SelftestFailsOnABlackScreen) {
    install(Rom::Black);
    auto [code, output] = run({"--selftest"});
    EXPECT_EQ(code, 1);
    // The black screen alone fails it; underruns on a loaded machine may fail it too, and are no part of this case.
    EXPECT_NE(output.find(", lit 0, underruns "), std::string::npos) << output;
    EXPECT_NE(output.find(" -> FAIL\n"), std::string::npos) << output;
}

TEST_F(TavroProcess, SelftestWithoutRomsNamesTheMissingOne) {
    auto [code, output] = run({"--selftest"});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(output, "selftest: iplrom.dat missing in " + data_folder() + "\n");
}

TEST_F(TavroProcess, OneInstanceTakesTheOthersAndStopsInOrderOnAHangUp) {
    install(Rom::Picture);
    pid_t first = start({});
    ASSERT_TRUE(wait_for_instance());
    EXPECT_EQ(run({"game.d88"}).first, 0);
    EXPECT_EQ(run({}).first, 0);
    auto [selftest_code, selftest_output] = run({"--selftest"});
    EXPECT_EQ(selftest_code, 0) << selftest_output;
    ::kill(first, SIGHUP);
    EXPECT_EQ(finish(first).first, 0);
    EXPECT_TRUE(std::filesystem::exists(data_folder() + "/settings.ini"));
}

// The real window on a private X server: screenshots until done says the picture is there, then the program is
// hung up and the last screenshot is kept as a PNG under the build folder's screenshots/.
Screenshot screenshot_of_window(TavroProcess& test, pid_t tavro, const XvfbDisplay& display, const std::string& name,
                                bool (*done)(const Screenshot&)) {
    const Screenshot shot = display.screenshot_when(test.folder_.file(name + ".ppm"), tavro, done);
    ::kill(tavro, SIGHUP);
    const auto [code, output] = test.finish(tavro);
    EXPECT_EQ(code, 0) << output;
    if (shot.rgb.empty()) return shot;
    std::filesystem::create_directories(TAVRO_SCREENSHOT_DIR);
    x68k::test::RgbImage image{shot.width, shot.height, shot.rgb};
    EXPECT_TRUE(x68k::test::writePng(std::string(TAVRO_SCREENSHOT_DIR) + "/" + name + ".png", image));
    return shot;
}

// Pixels in the warning colour of the missing-ROM line (orange, anti-aliased text).
int warning_pixels(const Screenshot& shot) {
    int count = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            uint32_t p = shot.pixel(x, y);
            int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
            count += (r > 0xA0 && g > r / 3 && g < r * 3 / 4 && b < r / 4) ? 1 : 0;
        }
    }
    return count;
}

TEST_F(TavroProcess, WithoutRomsTheWindowSaysWhichIsMissing) {
    XvfbDisplay display(1280, 800);
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    pid_t tavro = start({}, display.name());
    Screenshot shot = screenshot_of_window(*this, tavro, display, "tavro_missing_rom",
                                           [](const Screenshot& s) { return warning_pixels(s) > 300; });
    ASSERT_EQ(shot.width, 1280);
    EXPECT_GT(warning_pixels(shot), 300);
    // The emulated screen stays black below the settings window.
    EXPECT_EQ(shot.pixel(640, 600), 0u);
}

TEST_F(TavroProcess, TheWindowShowsTheStandInPicture) {
    install(Rom::Picture);
    XvfbDisplay display(1280, 800);
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    pid_t tavro = start({}, display.name());
    Screenshot shot = screenshot_of_window(*this, tavro, display, "tavro_window",
                                           [](const Screenshot& s) { return is_white(s.pixel(640, 400)); });
    ASSERT_EQ(shot.width, 1280);
    ASSERT_EQ(shot.height, 800);

    // The 4:3 screen fills 1067 x 800 from x = 107; the white square covers its middle half.
    struct Probe {
        int x;
        int y;
        bool white;
    };
    const Probe probes[] = {{640, 400, true},  {390, 215, true},  {890, 585, true},
                            {360, 400, false}, {920, 400, false}, {640, 185, false},
                            {640, 615, false}, {50, 400, false},  {1230, 400, false}};
    for (const Probe& probe : probes) {
        SCOPED_TRACE(testing::Message() << "x " << probe.x << " y " << probe.y);
        uint32_t pixel = shot.pixel(probe.x, probe.y);
        if (probe.white) {
            EXPECT_TRUE(is_white(pixel)) << std::hex << pixel;
        } else {
            EXPECT_EQ(pixel, 0u);
        }
    }
}

// The stand-in's blue for a make code, 0x003E, widened to 8 bits: no red or green, most of the blue.
bool is_blue(unsigned long rgb) {
    return (rgb >> 16 & 0xFF) < 0x10 && (rgb >> 8 & 0xFF) < 0x10 && (rgb & 0xFF) >= 0xC0;
}

// A key pressed and let go through the X server, as a player's would be: the stand-in sees the make code and
// paints the screen blue, then the break code and paints it white again.
TEST_F(TavroProcess, KeysThroughTheXServerReachTheProgramInTheMachine) {
    install(Rom::KeyColour);
    XvfbDisplay display(1280, 800);
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    pid_t tavro = start({}, display.name());
    test::XWindowProbe window(display.name());
    ASSERT_NE(window.display(), nullptr) << "no XTEST on the server";
    ASSERT_TRUE(test::wait_until([&] { return window.find("Tavro"); }));
    window.take_focus(640, 400);
    ASSERT_TRUE(test::wait_until([&] { return is_white(static_cast<uint32_t>(window.pixel(640, 400))); }));
    for (int press = 0; press < 3; ++press) {
        SCOPED_TRACE(testing::Message() << "press " << press);
        window.key(test::kKeyA, true);
        EXPECT_TRUE(test::wait_until([&] { return is_blue(window.pixel(640, 400)); }))
            << std::hex << window.pixel(640, 400);
        // The screen's top may show the new colour a frame later, when the key came in the middle of a frame.
        EXPECT_TRUE(test::wait_until([&] { return is_blue(window.pixel(200, 20)); }))
            << "one palette write colours the whole screen";
        window.key(test::kKeyA, false);
        EXPECT_TRUE(test::wait_until([&] { return is_white(static_cast<uint32_t>(window.pixel(640, 400))); }));
    }
    ::kill(tavro, SIGHUP);
    EXPECT_EQ(finish(tavro).first, 0);
}

}  // namespace
}  // namespace frontend
