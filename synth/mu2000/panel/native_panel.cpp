#include "synth/mu2000/panel/native_panel.hpp"

namespace smu2000 {

void native_panel::tick(native_engine&, uint32_t frames) {
    clock_ += frames;
    ++ticks_;
}

void native_panel::snapshot(panel_snapshot& into, const native_engine&) const {
    into.clock = clock_;
    into.ticks = ticks_;
}

}  // namespace smu2000
