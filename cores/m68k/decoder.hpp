#pragma once
// The opcode dispatch table: one handler per 16-bit opcode, built once per process and never changed after.
// Opcodes map to a 16-bit index into a short list of distinct handlers, which keeps the table at 128 KB.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "cores/m68k/addressing_modes.hpp"
#include "cores/m68k/core.hpp"

namespace m68k::detail {

// One handler per mode index, for instruction bodies templated as fn<..., M>.
#define M68K_MODE_(fn, m, ...) &fn<__VA_ARGS__ __VA_OPT__(, ) m>
#define M68K_BY_MODE(fn, ...)                                                                                \
    std::array<::m68k::detail::Handler, ::m68k::detail::kModeCount> {                                        \
        M68K_MODE_(fn, 0, __VA_ARGS__), M68K_MODE_(fn, 1, __VA_ARGS__), M68K_MODE_(fn, 2, __VA_ARGS__),      \
            M68K_MODE_(fn, 3, __VA_ARGS__), M68K_MODE_(fn, 4, __VA_ARGS__), M68K_MODE_(fn, 5, __VA_ARGS__),  \
            M68K_MODE_(fn, 6, __VA_ARGS__), M68K_MODE_(fn, 7, __VA_ARGS__), M68K_MODE_(fn, 8, __VA_ARGS__),  \
            M68K_MODE_(fn, 9, __VA_ARGS__), M68K_MODE_(fn, 10, __VA_ARGS__), M68K_MODE_(fn, 11, __VA_ARGS__) \
    }

using ModeHandlers = std::array<Handler, kModeCount>;

class DispatchBuilder {
public:
    explicit DispatchBuilder(Handler fallback);
    void set(unsigned opcode, Handler handler);
    // Sets base | ea for every 6-bit effective-address field whose mode is in the allowed set.
    void setEa(unsigned base, unsigned allowed, const ModeHandlers& handlers);

    std::array<uint16_t, 65536> index{};
    std::vector<Handler> handlers;

private:
    std::unordered_map<Handler, uint16_t> slots_;
};

struct DispatchTable {
    std::array<uint16_t, 65536> index{};
    std::vector<Handler> handlers;
};

// Built on first use (thread-safe), then shared read-only by every core: the table whose handlers check address
// and bus errors as the options say, or the one without those checks.
const DispatchTable& dispatchTable(bool checked);

// The instruction groups install themselves, once from each build of their bodies.
#define M68K_DECLARE_GROUPS                         \
    void installDataMovement(DispatchBuilder& b);   \
    void installArithmetic(DispatchBuilder& b);     \
    void installLogic(DispatchBuilder& b);          \
    void installShifts(DispatchBuilder& b);         \
    void installBitOps(DispatchBuilder& b);         \
    void installBcd(DispatchBuilder& b);            \
    void installMultiplyDivide(DispatchBuilder& b); \
    void installProgramFlow(DispatchBuilder& b);    \
    void installSystem(DispatchBuilder& b);

namespace checked {
M68K_DECLARE_GROUPS
}  // namespace checked
namespace unchecked {
M68K_DECLARE_GROUPS
}  // namespace unchecked

#undef M68K_DECLARE_GROUPS

}  // namespace m68k::detail
