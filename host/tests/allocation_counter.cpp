/*
 * Replaces the global operator new and delete with versions that go through malloc and free and
 * keep their tallies in shared atomics. Both sides measure a block by malloc_usable_size, so a
 * free takes off exactly what the allocation added, even where malloc rounded the request up.
 */
#include "host/tests/allocation_counter.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> held{0};
std::atomic<uint64_t> peak{0};

void note_peak(uint64_t now) {
    uint64_t seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop also ends once another thread has stored a peak
    // at least this high.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void* counted_allocation(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be thrown as bad_alloc below.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    const uint64_t bytes = ::malloc_usable_size(p);
    note_peak(held.fetch_add(bytes, std::memory_order_relaxed) + bytes);
    return p;
}

void counted_free(void* p) {
    if (!p) return;
    // The size has to be read while the block is still allocated.
    held.fetch_sub(::malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

namespace mac::test {

uint64_t allocation_count() {
    return allocations.load(std::memory_order_relaxed);
}

void reset_peak_heap_bytes() {
    peak.store(held.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

uint64_t peak_heap_bytes() {
    return peak.load(std::memory_order_relaxed);
}

}  // namespace mac::test

void* operator new(std::size_t size) {
    return counted_allocation(size);
}
void* operator new[](std::size_t size) {
    return counted_allocation(size);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_free(p);
}
