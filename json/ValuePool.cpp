#include "json/ValuePool.h"

#if QUILLON_VALUE_POOL

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <tuple>
#include <vector>

namespace quillon::detail {

constinit thread_local PoolBlock* t_poolFree[kPoolClasses] = {};
constinit thread_local bool t_poolEnrolled = false;

namespace {

constexpr std::size_t kSlabBytes = std::size_t{64} << 10;

// Where a thread carves new blocks from: the rest of its current slab.
constinit thread_local char* t_carve = nullptr;
constinit thread_local char* t_carveEnd = nullptr;

// What ended threads left behind, for the others to take. The slabs are listed so
// that they stay reachable (leak checkers see them) and live as long as the process.
struct Depot {
    std::mutex mutex;
    std::array<PoolBlock*, kPoolClasses> free{};
    std::array<std::atomic<bool>, kPoolClasses> stocked{};
    std::vector<std::pair<char*, char*>> spareAreas;
    std::vector<void*> slabs;
};

Depot& TheDepot() {
    static Depot* depot = new Depot;  // never destroyed: threads may end after exit starts
    return *depot;
}

// Hands the thread's free blocks and the rest of its slab to the depot when the
// thread ends.
struct Enrolment {
    ~Enrolment() {
        Depot& depot = TheDepot();
        std::lock_guard lock(depot.mutex);
        for (std::size_t cls = 0; cls < kPoolClasses; ++cls) {
            PoolBlock* first = t_poolFree[cls];
            if (!first) continue;
            PoolBlock* last = first;
            while (last->next) last = last->next;
            last->next = depot.free[cls];
            depot.free[cls] = first;
            depot.stocked[cls].store(true, std::memory_order_relaxed);
            t_poolFree[cls] = nullptr;
        }
        if (t_carve != t_carveEnd) depot.spareAreas.emplace_back(t_carve, t_carveEnd);
        t_carve = t_carveEnd = nullptr;
    }
};

}  // namespace

void PoolEnroll() noexcept {
    static thread_local Enrolment enrolment;
    (void)enrolment;
    t_poolEnrolled = true;
}

void* PoolRefill(std::size_t cls) {
    if (!t_poolEnrolled) PoolEnroll();
    Depot& depot = TheDepot();
    const std::size_t size = (cls + 1) * kPoolGranule;
    if (depot.stocked[cls].load(std::memory_order_relaxed)) {
        std::lock_guard lock(depot.mutex);
        if (PoolBlock* b = depot.free[cls]) {
            depot.free[cls] = nullptr;
            depot.stocked[cls].store(false, std::memory_order_relaxed);
            t_poolFree[cls] = b->next;
            return b;
        }
    }
    if (static_cast<std::size_t>(t_carveEnd - t_carve) < size) {
        // The few bytes left of the old slab stay unused.
        std::lock_guard lock(depot.mutex);
        if (!depot.spareAreas.empty() &&
            static_cast<std::size_t>(depot.spareAreas.back().second -
                                     depot.spareAreas.back().first) >= size) {
            std::tie(t_carve, t_carveEnd) = depot.spareAreas.back();
            depot.spareAreas.pop_back();
        } else {
            // Room for the slab's entry before the slab is made, so that a failure
            // loses nothing. The list doubles: grown by one at a time, each old list
            // would be left as a hole between two slabs, and the holes together
            // grow with the square of the slab count (a third of the memory of a
            // large document).
            if (depot.slabs.size() == depot.slabs.capacity())
                depot.slabs.reserve(std::max<std::size_t>(64, depot.slabs.size() * 2));
            char* slab = static_cast<char*>(::operator new(kSlabBytes));
            depot.slabs.push_back(slab);
            t_carve = slab;
            t_carveEnd = slab + kSlabBytes;
        }
    }
    void* p = t_carve;
    t_carve += size;
    return p;
}

}  // namespace quillon::detail

#endif
