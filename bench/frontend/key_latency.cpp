// Key to pixel as a player feels it: presses and releases of a key go through the X server's real input path
// (XTEST) to the Tavro window, whose pixel is read back every 0.1 ms until it changes colour. Meant for
// key_latency.sh, which runs the program with a stand-in IPL ROM that recolours the whole screen on every make
// and break code. Prints min, median, 90th percentile and maximum for presses and releases, and how many of them
// took longer than the limit.
//
// key_latency [PRESSES (30)] [ROW (0.5): the pixel's height in the window, 0 top to 1 bottom] [LIMIT_MS (52.7)]

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "frontend/tests/kit/x_window_probe.hpp"

namespace {

constexpr long kPollNs = 100'000;
constexpr double kGiveUpMs = 1000.0;
constexpr double kWindowWaitMs = 20000.0;
// Between edges: long enough for the picture to settle, varied so that the edges fall at every phase of the
// emulated frame and of the display refresh.
constexpr int kGapMinMs = 90;
constexpr int kGapMaxMs = 260;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void sleep_until(Clock::time_point when) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    timespec t{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

void sleep_ms(int ms) {
    sleep_until(Clock::now() + std::chrono::milliseconds(ms));
}

using frontend::test::kKeyA;
using frontend::test::XWindowProbe;

struct Probe {
    XWindowProbe& window;
    int x;
    int y;

    unsigned long pixel() const { return window.pixel(x, y); }
};

// The colour once it has held for 300 ms: the picture the stand-in paints at power-on.
unsigned long settled_colour(const Probe& probe) {
    const Clock::time_point start = Clock::now();
    unsigned long colour = probe.pixel();
    Clock::time_point since = Clock::now();
    while (ms_since(start) < kWindowWaitMs) {
        sleep_ms(10);
        unsigned long now = probe.pixel();
        if (now != colour) {
            colour = now;
            since = Clock::now();
        } else if (colour != 0 && ms_since(since) >= 300) {
            return colour;
        }
    }
    return colour;
}

// Milliseconds from the key event to the pixel leaving from_colour; none when it did not within a second.
std::optional<double> edge(const Probe& probe, bool press, unsigned long from_colour) {
    const Clock::time_point start = Clock::now();
    probe.window.key(kKeyA, press);
    for (long tick = 1;; ++tick) {
        if (probe.pixel() != from_colour) return ms_since(start);
        if (ms_since(start) > kGiveUpMs) return std::nullopt;
        sleep_until(start + std::chrono::nanoseconds(tick * kPollNs));
    }
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    // Nearest rank.
    auto rank = static_cast<std::size_t>(std::max(1.0, std::ceil(p * static_cast<double>(values.size()))));
    return values[std::min(rank, values.size()) - 1];
}

void print_row(const char* name, const std::vector<double>& values, int missed) {
    if (values.empty()) {
        std::printf("%-9s none seen (%d missed)\n", name, missed);
        return;
    }
    std::printf("%-9s min %5.1f  median %5.1f  p90 %5.1f  max %5.1f ms", name, percentile(values, 0.0),
                percentile(values, 0.5), percentile(values, 0.9), percentile(values, 1.0));
    if (missed) std::printf("  (%d missed)", missed);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int presses = argc > 1 ? std::atoi(argv[1]) : 30;
    const double row = argc > 2 ? std::atof(argv[2]) : 0.5;
    const double limit_ms = argc > 3 ? std::atof(argv[3]) : 52.7;
    XWindowProbe window("");
    if (!window.display()) {
        std::fprintf(stderr, "key_latency: cannot open the display, or it has no XTEST\n");
        return 1;
    }
    const Clock::time_point start = Clock::now();
    while (!window.find("Tavro") && ms_since(start) < kWindowWaitMs) sleep_ms(20);
    if (window.width() == 0) {
        std::fprintf(stderr, "key_latency: no Tavro window\n");
        return 1;
    }
    const Probe probe{window, window.width() / 2,
                      std::clamp(static_cast<int>(row * window.height()), 0, window.height() - 1)};
    window.take_focus(probe.x, probe.y);
    const unsigned long released = settled_colour(probe);

    std::mt19937 random(77);
    std::uniform_int_distribution<int> gap(kGapMinMs, kGapMaxMs);
    std::vector<double> down;
    std::vector<double> up;
    int missed_down = 0;
    int missed_up = 0;
    unsigned long pressed = released;
    for (int i = 0; i < presses; ++i) {
        sleep_ms(gap(random));
        if (std::optional<double> ms = edge(probe, true, released)) {
            down.push_back(*ms);
            pressed = probe.pixel();
        } else {
            ++missed_down;
        }
        sleep_ms(gap(random));
        if (std::optional<double> ms = edge(probe, false, pressed)) {
            up.push_back(*ms);
        } else {
            ++missed_up;
        }
    }

    int over = missed_down + missed_up;
    for (double ms : down) over += ms > limit_ms ? 1 : 0;
    for (double ms : up) over += ms > limit_ms ? 1 : 0;
    std::printf("key to pixel at (%d, %d) of the %d x %d window, colours %06lx and %06lx\n", probe.x, probe.y,
                window.width(), window.height(), released, pressed);
    print_row("presses", down, missed_down);
    print_row("releases", up, missed_up);
    std::printf("over %.1f ms: %d of %d\n", limit_ms, over, 2 * presses);
    return 0;
}
