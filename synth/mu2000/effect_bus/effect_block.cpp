/*
 * Empties a block's flow slots in reverse order, leaving null pointers.
 */
#include "synth/mu2000/effect_bus/effect_block.hpp"

namespace smu2000 {

void release_flows(flow_slots& flows) {
    for (auto slot = flows.rbegin(); slot != flows.rend(); ++slot) slot->reset();
}

}  // namespace smu2000
