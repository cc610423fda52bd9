#pragma once
// The sound-module thread: builds the chosen module, applies SoundFont and card changes, drains the MidiRing
// into the active module and renders it into the module AudioRing up to the shared target fill, with
// denormals flushed to zero.

namespace mac {

// A second start, or a stop while stopped, does nothing. The stop joins the thread, which silences the module
// it was feeding on its way out.
void start_module_thread();
void stop_module_thread();

}  // namespace mac
