#include "synth/mu2000/effect_bus/effect_apply.hpp"

#include "synth/mu2000/engine/native_engine.hpp"

namespace smu2000 {

void native_engine::apply_dirty(uint32_t latency) {
    ++effect_section.applies;
    effect_section.last_latency = latency;
}

void native_engine::update_effect_routing() {
    ++effect_section.routing_updates;
}

}  // namespace smu2000
