// Heap high-water mark of a benchmark program: every operator new and delete of the program
// goes through here, so a run can read how far above its starting point the heap rose.
// Include it in exactly one source file of a program (it replaces the global operators).
#pragma once

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace heap_peak {

inline std::atomic<std::size_t> liveBytes{0};
inline std::atomic<std::size_t> peakBytes{0};

inline void* track(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    const std::size_t now = liveBytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}

inline void release(void* p) noexcept {
    if (p == nullptr) return;
    liveBytes.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

// Starts a measurement: the peak from here on, relative to what is allocated now.
inline std::size_t reset() {
    const std::size_t now = liveBytes.load();
    peakBytes.store(now);
    return now;
}

inline std::size_t peakSince(std::size_t start) { return peakBytes.load() - std::min(start, peakBytes.load()); }

}  // namespace heap_peak

void* operator new(std::size_t n) { return heap_peak::track(std::malloc(n == 0 ? 1 : n)); }
void* operator new[](std::size_t n) { return heap_peak::track(std::malloc(n == 0 ? 1 : n)); }
void* operator new(std::size_t n, std::align_val_t a) {
    const auto al = static_cast<std::size_t>(a);
    return heap_peak::track(std::aligned_alloc(al, (std::max<std::size_t>(n, 1) + al - 1) / al * al));
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { heap_peak::release(p); }
void operator delete[](void* p) noexcept { heap_peak::release(p); }
void operator delete(void* p, std::size_t) noexcept { heap_peak::release(p); }
void operator delete[](void* p, std::size_t) noexcept { heap_peak::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { heap_peak::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { heap_peak::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { heap_peak::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { heap_peak::release(p); }
