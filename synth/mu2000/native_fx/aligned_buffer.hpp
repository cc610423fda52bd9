#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace smu2000::native_fx {

// A zero-filled, 32-byte aligned float buffer of fixed size, allocated once when a flow is built.
class aligned_buffer {
public:
    aligned_buffer() = default;
    explicit aligned_buffer(size_t floats);

    float* data() { return data_.get(); }
    const float* data() const { return data_.get(); }
    size_t size() const { return size_; }
    float& operator[](size_t i) { return data_[i]; }
    const float& operator[](size_t i) const { return data_[i]; }
    void zero();

private:
    struct aligned_delete {
        void operator()(float* p) const { ::operator delete[](p, std::align_val_t{32}); }
    };

    std::unique_ptr<float[], aligned_delete> data_;
    size_t size_ = 0;
};

}  // namespace smu2000::native_fx
