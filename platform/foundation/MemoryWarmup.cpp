#include "platform/foundation/MemoryWarmup.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace wv::memory {

namespace {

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

}  // namespace wv::memory
