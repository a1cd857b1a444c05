/*
 * Replaces the global operator new and delete with versions built on malloc and free. The new
 * forms end in Allocate, which raises the process total and, while a counter lives on the calling
 * thread, that thread's total too. A ThreadAllocations object notes the thread total at its start
 * and reports the difference, so nested objects can share one running number.
 */
#include "support/AllocationCount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Counted on the thread itself, so that a count of the worker's ticks or the host's calls
// leaves out what other threads do meanwhile.
thread_local long threadAllocations = 0;
// A depth rather than a flag: when the inner of two nested counters ends, 1 is left and the outer
// one goes on counting.
thread_local int threadCounters = 0;
std::atomic<long> processAllocations{0};

void* Allocate(std::size_t size) {
    processAllocations.fetch_add(1, std::memory_order_relaxed);
    if (threadCounters > 0) {
        ++threadAllocations;
    }
    // malloc(0) may return null, which the throwing operator new would take for a failure.
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
    void* memory = Allocate(size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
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
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

ThreadAllocations::ThreadAllocations() : start(threadAllocations) {
    ++threadCounters;
}

ThreadAllocations::~ThreadAllocations() {
    --threadCounters;
}

// Reads the calling thread's total, so it has to be called on the thread that made the object.
long ThreadAllocations::Count() const {
    return threadAllocations - start;
}

long ProcessAllocations() {
    return processAllocations.load();
}
