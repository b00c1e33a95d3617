#pragma once

#include <cstddef>

namespace wv::memory {

// The first write to a page costs a trap into the kernel, which allocates the page then; in a
// virtual machine that can be ten microseconds a page, and a start that fills a few megabytes
// of fresh memory spends tens of milliseconds so. The kernel can back a whole range in one call
// instead, a few times cheaper, and on another thread while the owner of the memory works on.
// Nothing here changes the contents of a page, and the call is harmless on memory that is
// unmapped meanwhile (the kernel then refuses quietly), so it needs no lock with its owner.

// Backs the whole pages within [begin, begin + bytes) with memory on the calling thread.
void backPages(void* begin, std::size_t bytes);

}  // namespace wv::memory
