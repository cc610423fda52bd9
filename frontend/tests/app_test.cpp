#include "frontend/app.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "frontend/single_instance.hpp"
#include "frontend/tests/kit/app_run.hpp"
#include "frontend/tests/kit/temp_text_folder.hpp"

namespace frontend {
namespace {

using test::AppRun;
using test::fake;
using test::FakeHost;
using test::TempFolder;

TEST_F(AppRun, SelftestWithAMissingRomNamesItAndTheDataFolder) {
    fake.rom_check_fails = true;
    fake.missing = "cgrom.dat";
    auto [code, output] = run({"--selftest"});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(output, "selftest: cgrom.dat missing in " + folder_.file("data") + "/Tavro\n");
    EXPECT_EQ(calls(), "init\n");

    // Without a name from the host the IPL ROM is named.
    fake.missing = nullptr;
    auto [code2, output2] = run({"--selftest"});
    EXPECT_EQ(code2, 1);
    EXPECT_EQ(output2, "selftest: iplrom.dat missing in " + folder_.file("data") + "/Tavro\n");
}

TEST_F(AppRun, SelftestPassesOnAPictureAfter600Frames) {
    auto [code, output] = run({"--selftest", "ignored.d88"});
    EXPECT_EQ(code, 0);
    EXPECT_NE(output.find("selftest: frames "), std::string::npos) << output;
    EXPECT_NE(output.find(", lit 61440, underruns 0 -> ok\n"), std::string::npos) << output;
    // The settings go to the machine before its threads start; the self-test launches nothing.
    EXPECT_EQ(calls(), "init\napply\nstart\nstop\n");
    // The applied settings were not saved by the fake; the data folder exists.
    EXPECT_TRUE(std::filesystem::is_directory(folder_.file("data") + "/Tavro"));
}

TEST_F(AppRun, SelftestFailsOnABlackScreenOrUnderruns) {
    fake.pixel = 0;
    auto [code, output] = run({"--selftest"});
    EXPECT_EQ(code, 1);
    EXPECT_NE(output.find(", lit 0, underruns 0 -> FAIL\n"), std::string::npos) << output;

    fake.pixel = 0xFFFF;
    fake.underruns = 3;
    auto [code2, output2] = run({"--selftest"});
    EXPECT_EQ(code2, 1);
    EXPECT_NE(output2.find(", lit 61440, underruns 3 -> FAIL\n"), std::string::npos) << output2;
}

TEST_F(AppRun, NoDataFolderIsOneLineAndExitCodeOne) {
    test::write_text(folder_.file("data"), "a file where the folder should be");
    home_ = folder_.file("data");
    auto [code, output] = run({"--selftest"});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(output, "Tavro: cannot make the data folder ($XDG_DATA_HOME/Tavro or ~/.local/share/Tavro)\n");
}

// What a child does first to run in the folder.
std::function<void()> change_to(const std::string& folder) {
    return [folder] { EXPECT_EQ(::chdir(folder.c_str()), 0); };
}

TEST_F(AppRun, ASecondStartHandsItsFileToTheFirstAndEndsWithZero) {
    // The two instances start in different folders and name their files relative to their own.
    const std::string first_folder = folder_.file("first");
    const std::string second_folder = folder_.file("second");
    std::filesystem::create_directories(first_folder);
    std::filesystem::create_directories(second_folder);
    in_child_ = change_to(first_folder);
    pid_t first = start({"first.d88"});
    // The first instance takes the lock before it opens its window; wait until it listens.
    std::string socket = instance_socket_path(runtime_.path());
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(std::filesystem::exists(socket));
    in_child_ = change_to(second_folder);
    EXPECT_EQ(finish(start({"second.d88", "third.d88"}), 1).first, 0);
    // An option is answered by the second start itself, never handed over as a file.
    auto [help_code, help_output] = finish(start({"-h"}), 2);
    EXPECT_EQ(help_code, 0);
    EXPECT_EQ(help_output.rfind("Usage: tavro", 0), 0u) << help_output;
    EXPECT_EQ(finish(start({"--", "-dash.d88"}), 3).first, 0);
    EXPECT_EQ(finish(start({}), 4).first, 0);
    // A self-test runs by itself beside the running instance.
    auto [selftest_code, selftest_output] = finish(start({"--selftest"}), 5);
    EXPECT_EQ(selftest_code, 0);
    EXPECT_NE(selftest_output.find("-> ok"), std::string::npos);

    for (int i = 0; i < 200 && calls().find("dash.d88") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A hang-up ends the first instance in order: its threads stop once.
    ::kill(first, SIGHUP);
    EXPECT_EQ(finish(first).first, 0);
    std::string log = calls();
    EXPECT_NE(log.find("init\napply\nstart\nlaunch " + first_folder + "/first.d88\n"), std::string::npos) << log;
    EXPECT_NE(log.find("launch " + second_folder + "/second.d88\nlaunch " + second_folder + "/-dash.d88\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("third.d88"), std::string::npos) << log;
    EXPECT_EQ(log.find("-h\n"), std::string::npos) << log;
    EXPECT_EQ(log.rfind("stop\n"), log.size() - 5) << log;
}

// Help, version and a refused option end at once, before any window or instance lock; the refusal is one line on
// the standard error stream.
TEST_F(AppRun, OptionsAreAnsweredWithoutAWindow) {
    const std::string errors = folder_.file("stderr.txt");
    in_child_ = [errors] {
        int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
    };
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string output_start;
        std::string error;
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: tavro [--selftest] [--] [FILE]\n", ""},
        {{"game.d88", "-h"}, 0, "Usage: tavro", ""},
        {{"--version"}, 0, "Tavro ", ""},
        {{"--bogus", "game.d88"}, 2, "", "tavro: unknown option '--bogus' (tavro --help lists the options)\n"},
        {{"-x"}, 2, "", "tavro: unknown option '-x' (tavro --help lists the options)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        auto [code, output] = run(c.arguments);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(output.rfind(c.output_start, 0), 0u) << output;
        if (c.output_start.empty()) {
            EXPECT_EQ(output, "");
        }
        EXPECT_EQ(test::read_text(errors), c.error);
        EXPECT_EQ(calls(), "");
    }
    const std::string version = run({"--version"}).second;
    EXPECT_EQ(std::count(version.begin(), version.end(), '\n'), 1);
    EXPECT_EQ(version.back(), '\n');
}

// Without a display the program opens nothing and says why, the self-test included: a self-test that passed
// without its window would prove nothing about it.
TEST_F(AppRun, WithoutADisplayOneLineNamesTheCauseAndTheExitCodeIsOne) {
    in_child_ = [] {
        ::unsetenv("SDL_VIDEODRIVER");
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
    };
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--selftest"}}) {
        SCOPED_TRACE(arguments.empty() ? "normal start" : arguments.front());
        auto [code, output] = run(arguments);
        EXPECT_EQ(code, 1);
        EXPECT_EQ(output.rfind("Tavro: cannot open the window: no display (x11 not available", 0), 0u) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        EXPECT_EQ(output.back(), '\n');
        EXPECT_EQ(calls(), "");
    }
}

}  // namespace
}  // namespace frontend
