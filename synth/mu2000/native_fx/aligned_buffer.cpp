/*
 * Allocates the floats with 32-byte alignment and clears them, because operator new[] leaves the
 * memory uninitialised.
 */
#include "synth/mu2000/native_fx/aligned_buffer.hpp"

#include <algorithm>

namespace smu2000::native_fx {

aligned_buffer::aligned_buffer(size_t floats)
    : data_(static_cast<float*>(::operator new[](floats * sizeof(float), std::align_val_t{32}))), size_(floats) {
    zero();
}

void aligned_buffer::zero() {
    std::fill_n(data_.get(), size_, 0.0f);
}

}  // namespace smu2000::native_fx
