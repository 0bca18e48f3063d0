// Storage for the value model's own blocks: the control blocks of dictionaries and
// collections made by the reader, and the lists inside them. A document is built of
// tens of thousands of such blocks and dropped all at once; the general allocator
// keeps only a few freed blocks of each size at hand and sorts the rest back into its
// heap, which costs more than reading the document. Here every thread keeps its own
// lists of free blocks by size (16-byte steps up to 4 KiB), with no limit, carved
// from 64 KiB slabs. A block may be freed on any thread: it joins that thread's
// lists. A thread that ends hands its lists to a shared depot that the others draw
// on, so nothing is lost. Slabs are kept for the life of the process and reused;
// larger blocks go to the general allocator. Sanitizer builds use the general
// allocator for everything, so that every block keeps its own checks (and, under
// ThreadSanitizer, a reused block starts with no history of the thread before).
#pragma once

#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLON_VALUE_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
#define QUILLON_VALUE_POOL 0
#endif
#endif
#ifndef QUILLON_VALUE_POOL
#define QUILLON_VALUE_POOL 1
#endif

namespace quillon::detail {

#if QUILLON_VALUE_POOL

struct PoolBlock {
    PoolBlock* next;
};

constexpr std::size_t kPoolGranule = 16;
constexpr std::size_t kPoolClasses = 256;  // 16 to 4096 bytes
constexpr std::size_t kPoolLargest = kPoolGranule * kPoolClasses;

// The calling thread's free blocks by class (class c holds blocks of 16 * (c + 1)
// bytes), and whether the thread has yet arranged to hand them on when it ends.
extern constinit thread_local PoolBlock* t_poolFree[kPoolClasses];
extern constinit thread_local bool t_poolEnrolled;

void* PoolRefill(std::size_t cls);
void PoolEnroll() noexcept;

inline std::size_t PoolClass(std::size_t bytes) { return (bytes - (bytes != 0)) / kPoolGranule; }

inline void* PoolAllocate(std::size_t bytes) {
    if (bytes > kPoolLargest) return ::operator new(bytes);
    const std::size_t cls = PoolClass(bytes);
    if (PoolBlock* b = t_poolFree[cls]) {
        t_poolFree[cls] = b->next;
        return b;
    }
    return PoolRefill(cls);
}

inline void PoolRelease(void* p, std::size_t bytes) noexcept {
    if (bytes > kPoolLargest) {
        ::operator delete(p);
        return;
    }
    if (!t_poolEnrolled) PoolEnroll();
    const std::size_t cls = PoolClass(bytes);
    auto* b = static_cast<PoolBlock*>(p);
    b->next = t_poolFree[cls];
    t_poolFree[cls] = b;
}

#else

inline void* PoolAllocate(std::size_t bytes) { return ::operator new(bytes); }
inline void PoolRelease(void* p, std::size_t) noexcept { ::operator delete(p); }

#endif

// A standard allocator over the pool, for the containers' lists and for
// std::allocate_shared. Every instance is interchangeable with every other.
template <class T>
struct PoolAllocator {
    using value_type = T;
    static_assert(alignof(T) <= 16, "pool blocks are aligned to 16 bytes");

    PoolAllocator() = default;
    template <class U>
    PoolAllocator(const PoolAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(PoolAllocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { PoolRelease(p, n * sizeof(T)); }

    template <class U>
    friend bool operator==(const PoolAllocator&, const PoolAllocator<U>&) {
        return true;
    }
};

}  // namespace quillon::detail
