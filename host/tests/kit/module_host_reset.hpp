#pragma once
// Returns the module host to its first state of choices for a test: no thread, nothing chosen, applied or active.

#include "host/modules/module_host_state.hpp"
#include "host/modules/module_thread.hpp"

namespace mac::test {

inline void reset_module_choices() {
    stop_module_thread();
    ModuleHostState& state = module_host_state();
    state.selected_kind = 0;
    state.selection_counter = 0;
    state.applied_selection = 0;
    state.load_start_selection = 0;
    state.active_kind = 0;
}

}  // namespace mac::test
