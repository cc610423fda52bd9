#pragma once
// The seven interrupt levels of the X68000. Devices set or clear their level; the highest requested level is
// presented to the CPU core. When the core acknowledges a level, that level's vector provider names the vector,
// or the core takes the autovector.

#include <array>
#include <cstdint>

namespace x68k {

// The core's autovector code, returned when a level has no provider.
inline constexpr uint32_t kAutovectorCode = 0xFFFFFFFFu;
inline constexpr int kNmiLevel = 7;

// A device's output line: on = request, off = release.
using LineFn = void (*)(void* context, bool on);

class InterruptLines {
public:
    using PresentFn = void (*)(void* context, int level);
    using VectorFn = uint32_t (*)(void* context);

    // Where the highest requested level goes (the core's set-interrupt-level).
    void connect(PresentFn present, void* context);
    // No level requested, no provider; nothing is presented.
    void clear();

    // Drops every request and presents level 0.
    void clearLevels() {
        levels_ = 0;
        present();
    }
    // Sets or clears one level (1..7) and presents the highest remaining one.
    void set(int level, bool on);
    void present();
    int highest() const;
    uint32_t levels() const { return levels_; }

    void setProvider(int level, VectorFn vector, void* context);
    // The vector for an acknowledged level. The NMI is edge-triggered: its acknowledge drops the request.
    uint32_t acknowledge(int level);

private:
    struct Provider {
        VectorFn vector = nullptr;
        void* context = nullptr;
    };

    uint32_t levels_ = 0;
    std::array<Provider, 8> providers_{};
    PresentFn present_ = nullptr;
    void* presentContext_ = nullptr;
};

}  // namespace x68k
