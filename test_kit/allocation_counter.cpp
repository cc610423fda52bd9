/*
 * Replaces the global new and delete so that tests can read how many allocations were made and how
 * many heap bytes were held at the peak. The forms of new lead to counted and those of delete to
 * countedFree, which measure a block the same way, so what is added is later taken off again. The
 * counters are atomic but relaxed: each is exact by itself, with no order promised between them.
 */
#include "test_kit/allocation_counter.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> held{0};
std::atomic<uint64_t> peak{0};

// The allocation p, counted; null stays null.
void* counted(void* p) {
    if (!p) return nullptr;
    allocations.fetch_add(1, std::memory_order_relaxed);
    // The usable size can be larger than the size asked for, but it can be read again from the
    // pointer alone when the block is freed.
    const uint64_t bytes = ::malloc_usable_size(p);
    const uint64_t now = held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    uint64_t seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once the peak is stored or another thread
    // has stored a higher one.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    return p;
}

void* countedMalloc(std::size_t size) {
    // new must return a real pointer even for size 0, where malloc may return null.
    return counted(std::malloc(size == 0 ? 1 : size));
}

void* countedAllocation(std::size_t size) {
    if (void* p = countedMalloc(size)) return p;
    throw std::bad_alloc();
}

void* countedAlignedAllocation(std::size_t size, std::align_val_t align) {
    const auto a = static_cast<std::size_t>(align);
    // The size is rounded up to a multiple of the alignment: 100 bytes at 64 become 128.
    if (void* p = counted(std::aligned_alloc(a, (size + a - 1) / a * a))) return p;
    throw std::bad_alloc();
}

void countedFree(void* p) {
    if (!p) return;
    // The size has to be read while the block still exists, so before free.
    held.fetch_sub(::malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

namespace test_kit {

uint64_t allocationCount() {
    return allocations.load(std::memory_order_relaxed);
}

void resetPeakHeapBytes() {
    // The new peak starts at the bytes held now, not at 0.
    peak.store(held.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

uint64_t peakHeapBytes() {
    return peak.load(std::memory_order_relaxed);
}

}  // namespace test_kit

void* operator new(std::size_t size) {
    return countedAllocation(size);
}
void* operator new[](std::size_t size) {
    return countedAllocation(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
    return countedAlignedAllocation(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return countedAlignedAllocation(size, align);
}
// The nothrow forms too: every block the replaced delete frees must come from this file's allocations.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return countedMalloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return countedMalloc(size);
}
void operator delete(void* p) noexcept {
    countedFree(p);
}
void operator delete[](void* p) noexcept {
    countedFree(p);
}
void operator delete(void* p, std::size_t) noexcept {
    countedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    countedFree(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    countedFree(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    countedFree(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    countedFree(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    countedFree(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    countedFree(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    countedFree(p);
}
