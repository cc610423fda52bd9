#pragma once
// A private X server (Xvfb) for tests of the real window, and screenshots of its whole screen taken with
// ImageMagick's import.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace frontend::test {

// Runs a program with its arguments and waits for it; its exit code, or -1.
inline int run_program(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // three bytes per pixel, row by row

    // Black outside the picture, so a screenshot lost with its server fails a check instead of crashing it.
    uint32_t pixel(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0;
        const uint8_t* p = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 3];
        return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
};

// How long a test waits for what it checks before it gives up: ample for a machine loaded by a parallel build,
// four times that under the sanitizers. A wait ends as soon as its check holds, so only a failure waits this long;
// the cases' time limits (tavro_add_test's TIMEOUT) leave room for it.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr std::chrono::seconds kPatience{160};
#else
inline constexpr std::chrono::seconds kPatience{40};
#endif

// Asks done every pause until it holds or the patience is spent; its last answer.
template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds pause = std::chrono::milliseconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
    }
    return true;
}

// How a child process stands: empty while it runs, else how it ended ("exit 1", "signal 11"). An ended child is
// left for its owner to reap.
inline std::string process_end(pid_t pid) {
    siginfo_t info{};
    if (pid <= 0 || ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return "gone";
    if (info.si_pid == 0) return "";
    return (info.si_code == CLD_EXITED ? "exit " : "signal ") + std::to_string(info.si_status);
}

class XvfbDisplay {
public:
    // A 24-bit screen of the given size. The server ends with the test process, even when that crashes.
    XvfbDisplay(int width, int height) {
        // Display numbers well away from the ones people and other test processes start from, spread by the
        // process id: a server that ends as another takes its number can remove the newcomer's socket.
        const int first = 1000 + static_cast<int>(::getpid() % 20000) * 2;
        for (int number = first; number < first + 40 && name_.empty(); ++number) start(number, width, height);
    }
    ~XvfbDisplay() {
        if (!log_.empty()) std::remove(log_.c_str());
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":N", or empty when the server did not start.
    const std::string& name() const { return name_; }

    // The whole screen; empty when it cannot be taken.
    Screenshot screenshot(const std::string& ppm_path) const {
        if (run_program({"import", "-display", name_, "-window", "root", "-depth", "8", "ppm:" + ppm_path}) != 0)
            return Screenshot{};
        return read_ppm(ppm_path);
    }

    // Screenshots of the program's window until done says the picture is there; the last one taken. The wait
    // ends early when the program or the server has ended, since the picture can no longer come.
    template <typename Done>
    Screenshot screenshot_when(const std::string& ppm_path, pid_t program, Done done) const {
        Screenshot shot;
        wait_until(
            [&] {
                shot = screenshot(ppm_path);
                if (!shot.rgb.empty() && done(shot)) return true;
                if (ended("the program", program)) return true;
                if (!ended("the X server " + name_, pid_)) return false;
                print_server_log();
                return true;
            },
            std::chrono::milliseconds(100));
        return shot;
    }

    // A screenshot saved earlier; empty when the file is not a whole 8-bit PPM.
    static Screenshot read_ppm(const std::string& ppm_path) {
        Screenshot shot;
        std::FILE* file = std::fopen(ppm_path.c_str(), "rb");
        if (!file) return shot;
        int max = 0;
        if (std::fscanf(file, "P6 %d %d %d", &shot.width, &shot.height, &max) == 3 && max == 255 && shot.width > 0 &&
            shot.height > 0 && std::fgetc(file) != EOF) {
            shot.rgb.resize(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height) * 3);
            if (std::fread(shot.rgb.data(), 1, shot.rgb.size(), file) != shot.rgb.size()) shot.rgb.clear();
        }
        std::fclose(file);
        if (shot.rgb.empty()) shot = Screenshot{};
        return shot;
    }

private:
    // Whether the process has ended, said on the test's output when it has.
    static bool ended(const std::string& what, pid_t pid) {
        const std::string end = process_end(pid);
        if (!end.empty()) std::fprintf(stderr, "%s ended before the picture came: %s\n", what.c_str(), end.c_str());
        return !end.empty();
    }

    // What the server said on its error output, for a test whose server ended early.
    void print_server_log() const {
        std::FILE* file = std::fopen(log_.c_str(), "r");
        if (!file) return;
        char line[256];
        while (std::fgets(line, sizeof line, file)) std::fprintf(stderr, "  Xvfb: %s", line);
        std::fclose(file);
    }

    // Starts a server on the display number; name_ is set once it reports that it is ready.
    void start(int number, int width, int height) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        std::string display = std::string(":").append(std::to_string(number));
        std::string fd = std::to_string(fds[1]);
        std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const std::string log = "/tmp/tavro_xvfb_" + std::to_string(::getpid()) + "_" + std::to_string(number) + ".log";
        pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            int null = ::open("/dev/null", O_WRONLY);
            int errors = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(errors >= 0 ? errors : null, STDERR_FILENO);
            ::close(fds[0]);
            // -noreset: a server resets when its last client leaves and refuses connections meanwhile, so a
            // screenshot ending just as the program connects would leave the program without a display.
            ::execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                     "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The server writes its number once it accepts clients, and then a newline in a write of its own; a
        // server that cannot take the number ends without writing. The pipe stays open until the newline has
        // come: a server whose newline meets a closed pipe ends at once with a fatal error.
        std::string reported;
        char chunk[16];
        ssize_t n = 0;
        while (pid > 0 && reported.find('\n') == std::string::npos &&
               (n = ::read(fds[0], chunk, sizeof chunk)) > 0) {
            reported.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (reported.find('\n') != std::string::npos) {
            pid_ = pid;
            name_ = display;
            log_ = log;
            return;
        }
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        std::remove(log.c_str());
    }

    pid_t pid_ = 0;
    std::string name_;
    std::string log_;  // the server's error output
};

}  // namespace frontend::test
