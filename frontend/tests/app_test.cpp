#include "frontend/app.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

TEST_F(AppRun, ASecondStartHandsItsFileToTheFirstAndEndsWithZero) {
    pid_t first = start({"first.d88"});
    // The first instance takes the lock before it opens its window; wait until it listens.
    std::string socket = instance_socket_path(runtime_.path());
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(std::filesystem::exists(socket));
    EXPECT_EQ(finish(start({"--fast", "second.d88", "third.d88"}), 1).first, 0);
    EXPECT_EQ(finish(start({}), 2).first, 0);
    // A self-test runs by itself beside the running instance.
    auto [selftest_code, selftest_output] = finish(start({"--selftest"}), 3);
    EXPECT_EQ(selftest_code, 0);
    EXPECT_NE(selftest_output.find("-> ok"), std::string::npos);

    for (int i = 0; i < 200 && calls().find("launch second.d88") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A hang-up ends the first instance in order: its threads stop once.
    ::kill(first, SIGHUP);
    EXPECT_EQ(finish(first).first, 0);
    std::string log = calls();
    EXPECT_NE(log.find("init\napply\nstart\nlaunch first.d88\n"), std::string::npos) << log;
    EXPECT_NE(log.find("launch second.d88\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("third.d88"), std::string::npos) << log;
    EXPECT_EQ(log.rfind("stop\n"), log.size() - 5) << log;
}

}  // namespace
}  // namespace frontend
