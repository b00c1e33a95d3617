#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace wv::memory {

// Much of the program's own code and constants runs or is read only while it starts (the
// window is built, the settings are read, the first picture is drawn) and never again, yet
// stays mapped into the process for its whole run. The kernel keeps the file's pages in its
// cache either way; this hands the process's mappings of them back, so that only what runs
// afterwards is mapped again as it is used (with the pages around it: the program lays what
// runs after its start side by side, see scripts/startup-symbols).
//
// Only pages that still hold the file's own bytes are let go: a page the process wrote to (a
// breakpoint, a patched instruction) is left as it is. Returns the number of bytes let go.
std::size_t releaseProgramPages();

// Does releaseProgramPages after `delay`, on a thread of its own that ends then: a timer of
// the main loop would wake a window that sits idle.
void releaseProgramPagesLater(std::chrono::milliseconds delay);

// What releaseProgramPages does, for the whole pages within [begin, end) of a private mapping
// of a file. Exposed for tests.
std::size_t releaseFilePages(std::uintptr_t begin, std::uintptr_t end);

}  // namespace wv::memory
