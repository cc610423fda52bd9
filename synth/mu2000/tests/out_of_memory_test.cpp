// Creation under allocation failure: every failure point gives the fixed message and leaves no engine behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "synth/mu2000/mu2000_module.hpp"
#include "synth/mu2000/tests/kit/synthetic_rom_set.hpp"

namespace {

// Counts allocations and, when armed, fails the one that brings the countdown to zero.
std::atomic<int64_t> allocations{0};
// Holds an absolute index into the allocation count, not a number left to go. The count starts at
// 0 and only rises, so -1 matches nothing and means disarmed.
std::atomic<int64_t> fail_at{-1};

void* allocate(std::size_t size, std::size_t alignment) {
    // The value before the increment is this allocation's own index. A failed one is counted too,
    // so an armed index fails once and later allocations succeed.
    const int64_t n = allocations.fetch_add(1, std::memory_order_relaxed);
    if (n == fail_at.load(std::memory_order_relaxed)) throw std::bad_alloc();
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 20 bytes at
    // 16 become 32. A zero size takes one whole alignment unit, since new must not return null.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    if (void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Replacing the global operators catches every ordinary new in the program, the test framework's
// included, so the tests count differences rather than totals.
void* operator new(std::size_t size) {
    return allocate(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size) {
    return allocate(size, alignof(std::max_align_t));
}
void* operator new(std::size_t size, std::align_val_t align) {
    return allocate(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return allocate(size, static_cast<std::size_t>(align));
}
// Memory from aligned_alloc is returned with free, so each form of delete must be replaced along
// with new.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace smu2000 {
namespace {

TEST(Mu2000OutOfMemory, EveryFailurePointGivesTheFixedMessageAndNoEngine) {
    testing::synthetic_rom_set roms;
    int64_t needed = 0;
    {
        catalog_slot catalog;
        module_state module(catalog);
        mu2000_rom_set set = roms.rom_set();
        // Taken after the set-up, so that only the allocations of create itself are counted.
        const int64_t before = allocations.load();
        ASSERT_TRUE(module.create(set, nullptr));
        needed = allocations.load() - before;
    }
    // More than ten keeps needed - 3 and its neighbours from going negative, and each k below
    // stays under needed, so create reaches it.
    ASSERT_GT(needed, 10);
    for (int64_t k : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{3}, needed / 7, needed / 3, needed / 2,
                      needed - 3, needed - 2, needed - 1}) {
        SCOPED_TRACE(k);
        catalog_slot catalog;
        module_state module(catalog);
        mu2000_rom_set set = roms.rom_set();
        const char* error = nullptr;
        // Armed last, directly before create, so that k = 0 hits its first allocation and not one
        // of the set-up.
        fail_at = allocations.load() + k;
        const bool created = module.create(set, &error);
        // Disarmed before the checks, because reporting a failed one may allocate.
        fail_at = -1;
        EXPECT_FALSE(created);
        EXPECT_STREQ(error, "mu2000 out of memory");
        EXPECT_FALSE(module.ready());
        EXPECT_EQ(module.view(), nullptr);
        EXPECT_EQ(module.panel(), nullptr);
    }
}

}  // namespace
}  // namespace smu2000
