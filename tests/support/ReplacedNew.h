#pragma once

// The global operator new and delete of a test binary that watches its allocations, replaced with
// ones that first call `mic::test::beforeAllocation()`, which the binary defines:
//
//     #include "tests/support/ReplacedNew.h"   // in one source file of the binary, and only there
//     void mic::test::beforeAllocation() { ++allocations; }
//
// NOTE: these are definitions, not declarations (a replacement may not be inline), so one source
// file of a binary includes this header and no other does. ThreadSanitizer's runtime defines
// operator new itself, so such binaries are left out of that build.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace mic::test {

/// Called on the allocating thread before every allocation through operator new; may throw
/// std::bad_alloc to make that allocation fail. Defined by the binary that includes this header.
void beforeAllocation();

namespace detail {

inline void* allocate(std::size_t size) {
    beforeAllocation();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

inline void* allocateOrNull(std::size_t size) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace detail
}  // namespace mic::test

void* operator new(std::size_t size) {
    return mic::test::detail::allocate(size);
}
void* operator new[](std::size_t size) {
    return mic::test::detail::allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return mic::test::detail::allocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return mic::test::detail::allocateOrNull(size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
