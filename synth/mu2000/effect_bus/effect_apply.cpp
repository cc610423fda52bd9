// native_engine::apply_dirty and native_engine::update_effect_routing: how parameter changes reach the effect
// section. Until the effect blocks and their routing are configured from the parameters, the engine records each
// request (its count and latency) so that the parameter side can be followed.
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
