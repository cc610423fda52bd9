#pragma once
// Runs the program's spine in a child process over a fake emulation host that publishes a frame of one colour
// on every take and logs the calls the spine makes (or over another host a test names), with private data,
// runtime and log folders.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/app.hpp"
#include "frontend/tests/kit/temp_text_folder.hpp"

namespace frontend::test {

// The fake host of one child process: what it reports, and a log file of the calls the spine made.
struct FakeHost {
    const char* missing = nullptr;  // non-null: the ROM check fails naming it
    bool rom_check_fails = false;
    uint16_t pixel = 0x7C1F;  // the colour of every pixel of the frames it publishes
    uint32_t underruns = 0;
    std::string log_path;
    uint32_t frames = 0;
};
inline FakeHost fake;

inline void log_call(const std::string& line) {
    std::FILE* log = std::fopen(fake.log_path.c_str(), "a");
    std::fprintf(log, "%s\n", line.c_str());
    std::fclose(log);
}

inline AppServices fake_services() {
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
        for (int i = 0; i < 256 * 240; ++i) frame_pixels(frame)[i] = fake.pixel;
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
            if (display_.empty()) {
                ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
            } else {
                ::setenv("SDL_VIDEODRIVER", "x11", 1);
                ::setenv("DISPLAY", display_.c_str(), 1);
            }
            ::setenv("SDL_AUDIODRIVER", "dummy", 1);
            ::setenv("XDG_DATA_HOME", folder_.file("data").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
            if (!home_.empty()) ::setenv("HOME", home_.c_str(), 1);
            if (in_child_) in_child_();
            std::vector<const char*> argv = {"tavro"};
            for (const std::string& a : arguments) argv.push_back(a.c_str());
            ::_exit(run_app(parse_command_line(static_cast<int>(argv.size()), argv.data()), services_()));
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
    std::string display_;  // empty: SDL's offscreen driver
    std::vector<int> outputs_;
    // The host the child's spine runs over, and what the child does first.
    AppServices (*services_)() = fake_services;
    std::function<void()> in_child_;
};

}  // namespace frontend::test
