#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace smu2000::native_fx {

// The engine's shared memory: 1 MiB of floats into which it stores the tables the flows upload.
inline constexpr size_t shared_memory_floats = 262144;

// Read-only view of the shared memory as the flows see it; indexes come from parameters, so a read outside the
// memory gives 0.
class shared_memory_view {
public:
    shared_memory_view() = default;
    explicit shared_memory_view(std::span<const float> floats) : floats_(floats) {}

    size_t size() const { return floats_.size(); }
    // Every word, for reads whose indexes are known to lie inside.
    const float* data() const { return floats_.data(); }
    float read(int64_t index) const {
        return index >= 0 && index < static_cast<int64_t>(floats_.size()) ? floats_[static_cast<size_t>(index)] : 0.0f;
    }

private:
    std::span<const float> floats_;
};

}  // namespace smu2000::native_fx
