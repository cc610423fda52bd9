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
#include "frontend/tests/temp_folder.hpp"

namespace frontend {
namespace {

using test::read_text;
using test::TempFolder;

// The fake host of one child process: what it reports, and a log file of the calls the spine made.
struct FakeHost {
    const char* missing = nullptr;  // non-null: the ROM check fails naming it
    bool rom_check_fails = false;
    uint16_t pixel = 0x7C1F;  // the colour of every pixel of the frames it publishes
    uint32_t underruns = 0;
    std::string log_path;
    uint32_t frames = 0;
};
FakeHost fake;

void log_call(const std::string& line) {
    std::FILE* log = std::fopen(fake.log_path.c_str(), "a");
    std::fprintf(log, "%s\n", line.c_str());
    std::fclose(log);
}

AppServices fake_services() {
    AppServices services{};
    services.init_machine = [](const char*, const char** missing) {
        log_call("init");
        *missing = fake.missing;
        return fake.rom_check_fails ? 1 : 0;
    };
    services.apply_settings = [] { log_call("apply"); };
    services.start_machine_thread = [] { log_call("start"); };
    services.stop_machine_thread = [] { log_call("stop"); };
    services.take_latest_frame = [](UiFrame& frame) {
        // One new 256 x 240 frame per call, 10 emulated frames each.
        fake.frames += 10;
        frame.width = 256;
        frame.height = 240;
        frame.aspect = 1333;
        frame.sequence = static_cast<int32_t>(fake.frames);
        for (int i = 0; i < 256 * 240; ++i) frame.pixels[i] = fake.pixel;
        return 1;
    };
    services.emulation_stats = [] { return EmulationFigures{fake.underruns, fake.frames}; };
    services.launch_file = [](const std::string& path) { log_call("launch " + path); };
    return services;
}

// One run of the program in a child process with a private data, runtime and log folder.
class AppRun : public ::testing::Test {
protected:
    void SetUp() override {
        fake = FakeHost{};
        fake.log_path = folder_.file("calls.log");
    }

    pid_t start(const std::vector<std::string>& arguments) {
        std::fflush(stdout);
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
            ::setenv("SDL_AUDIODRIVER", "dummy", 1);
            ::setenv("XDG_DATA_HOME", folder_.file("data").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
            if (!home_.empty()) ::setenv("HOME", home_.c_str(), 1);
            std::vector<const char*> argv = {"tavro"};
            for (const std::string& a : arguments) argv.push_back(a.c_str());
            ::_exit(run_app(parse_command_line(static_cast<int>(argv.size()), argv.data()), fake_services()));
        }
        ::close(out[1]);
        outputs_.push_back(out[0]);
        return pid;
    }

    // The exit code and everything the child wrote to its standard output.
    std::pair<int, std::string> finish(pid_t pid, std::size_t index = 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(outputs_[index], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
        ::close(outputs_[index]);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
    }

    std::pair<int, std::string> run(const std::vector<std::string>& arguments) { return finish(start(arguments)); }

    std::string calls() const { return read_text(fake.log_path); }

    TempFolder folder_;
    TempFolder runtime_;
    std::string home_;
    std::vector<int> outputs_;
};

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
