/*
 * Passes a front end's requests for video memory, change reports and line output on to the
 * machine.
 */
#include <array>

#include "host/machine_api/machine_functions.hpp"

namespace {

x68k::Machine& machine() {
    return x68k::Machine::instance();
}

}  // namespace

void* const* x68k_video_memory() {
    // Static, so the returned pointer stays valid after the call; a later call refills this same
    // array.
    static std::array<void*, 5> stores{};
    stores = machine().bus().videoMemory();
    return stores.data();
}

void x68k_for_each_dirty_vram(x68k::Bus::VramVisitor visit) {
    machine().bus().forEachDirtyVram(visit);
}

void x68k_set_line_hook(x68k::Machine::LineObserver hook) {
    machine().setLineObserver(hook, nullptr);
}

void x68k_set_external_render(int32_t on) {
    machine().bus().markAllDirty();
    machine().setCompositionOff(on != 0);
}

int32_t x68k_palette_writes() {
    return machine().video().changeCount();
}
