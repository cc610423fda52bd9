/*
 * Swaps three function pointers, the machine's MIDI-out sink and one backend row's midi_in and
 * render, for hooks that note each call against the module ring's write index and forward it.
 * Plain function pointers carry no object, so the hooks find the tap through the static active_,
 * which allows one tap at a time. mutex_ guards the records, and the getters return copies.
 */
#include "host/tests/kit/module_ring_tap.hpp"

#include <algorithm>
#include <utility>

#include "host/audio/audio_output.hpp"
#include "host/machine_api/machine_host.hpp"
#include "host/modules/synth_kind.hpp"
#include "machine/host_face/host_callbacks.hpp"
#include "machine/machine.hpp"

namespace mac::test {
namespace {

// The table the machine reads its MIDI-out sink from; the host owns it and fills it at init_machine.
x68k::HostCallbacks& callbacks() {
    return const_cast<x68k::HostCallbacks&>(host_callbacks_table());
}

}  // namespace

ModuleRingTap::ModuleRingTap(int32_t kind)
    : kind_(kind),
      saved_midi_out_(callbacks().midi_out),
      saved_midi_in_(synth_backends[kind].midi_in),
      saved_render_(synth_backends[kind].render) {
    // Set before the hooks go in, because they dereference active_ unchecked.
    active_ = this;
    callbacks().midi_out = &midi_out;
    synth_backends[kind_].midi_in = &midi_in;
    synth_backends[kind_].render = &render;
}

// Threads that call the hooks must have stopped by now, as a running hook still uses active_.
ModuleRingTap::~ModuleRingTap() {
    callbacks().midi_out = saved_midi_out_;
    synth_backends[kind_].midi_in = saved_midi_in_;
    synth_backends[kind_].render = saved_render_;
    active_ = nullptr;
}

std::vector<TappedMessage> ModuleRingTap::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

uint32_t ModuleRingTap::first_frame() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_frame_;
}

std::vector<double> ModuleRingTap::left() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return left_;
}

void ModuleRingTap::midi_out(const uint8_t* bytes, int32_t length) {
    {
        std::lock_guard<std::mutex> lock(active_->mutex_);
        TappedMessage message;
        message.bytes.assign(bytes, bytes + std::max(length, 0));
        message.wire_ps = x68k::Machine::instance().scheduler().now();
        message.ring_at_wire = module_audio_ring().write_index.load();
        active_->messages_.push_back(std::move(message));
    }
    if (active_->saved_midi_out_) active_->saved_midi_out_(bytes, length);
}

void ModuleRingTap::midi_in(const unsigned char* bytes, int length) {
    {
        std::lock_guard<std::mutex> lock(active_->mutex_);
        // Messages are matched by order alone: with three recorded and delivered_ at 2, this call
        // stamps messages_[2] and the next stamps nothing.
        if (active_->delivered_ < active_->messages_.size()) {
            active_->messages_[active_->delivered_++].ring_at_delivery = module_audio_ring().write_index.load();
        }
    }
    active_->saved_midi_in_(bytes, length);
}

void ModuleRingTap::render(int16_t* out, int frames) {
    const uint32_t at = module_audio_ring().write_index.load();
    active_->saved_render_(out, frames);
    std::lock_guard<std::mutex> lock(active_->mutex_);
    if (!active_->rendered_) {
        active_->rendered_ = true;
        active_->first_frame_ = at;
    }
    // Samples are interleaved, left first; if first_frame_ is 960 and rendering is contiguous,
    // left_[96] sits at ring index 1056.
    for (int i = 0; i < frames; ++i) active_->left_.push_back(out[2 * i]);
}

}  // namespace mac::test
