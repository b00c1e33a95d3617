#include "platform/foundation/MemoryWarmup.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

namespace wv::memory {

namespace {

// The heap's usual step, as mallopt(3) gives it.
constexpr std::size_t kUsualTopPad = 128 * 1024;

std::uintptr_t pageSize() {
    static const std::uintptr_t size = std::uintptr_t(sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace

void backPages(void* begin, std::size_t bytes) {
    const std::uintptr_t page = pageSize();
    const std::uintptr_t from = (std::uintptr_t(begin) + page - 1) & ~(page - 1);
    const std::uintptr_t to = (std::uintptr_t(begin) + bytes) & ~(page - 1);
    if (to <= from) return;
    // A kernel older than 5.14 does not know the request and refuses it: the pages are then
    // backed at their first write, as they would have been.
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

std::future<void> warmHeap(std::size_t bytes) {
    mallopt(M_TOP_PAD, int(bytes));
    // Allocations are carved from free space first and from the top of the heap last; taking
    // blocks until the heap's end moves makes it grow once, by the pad too, and handing them back
    // leaves all of it free on top. Blocks below the allocator's mapping threshold come from the
    // heap; a start leaves little free space, so a handful of them are enough.
    constexpr std::size_t kStep = 32 * 1024;
    constexpr int kMostSteps = 64;
    void* taken[kMostSteps];
    int count = 0;
    const void* const end = sbrk(0);
    while (count < kMostSteps && sbrk(0) == end) taken[count++] = malloc(kStep);
    while (count > 0) free(taken[--count]);
    char* const top = static_cast<char*>(sbrk(0));
    const std::size_t spare = mallinfo2().keepcost;
    std::packaged_task<void()> back([top, spare] {
        pthread_setname_np(pthread_self(), "wovanu.memory");
        backPages(top - spare, spare);
    });
    std::future<void> done = back.get_future();
    std::thread(std::move(back)).detach();
    return done;
}

void endHeapWarmup() { mallopt(M_TOP_PAD, int(kUsualTopPad)); }

}  // namespace wv::memory
