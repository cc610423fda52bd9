#pragma once

#include <atomic>
#include <cstdint>

namespace smu2000::native_fx {

// A number that no earlier hand-over of settings was given, in any flow of any thread. A flow keeps the stamp of its
// settings, so equal stamps mean equal settings and a lane form built from them can be kept; 0 stands for the
// settings a flow is built with.
inline uint64_t next_params_stamp() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace smu2000::native_fx
