#include "platform/foundation/ProgramPages.h"

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <system_error>
#include <thread>
#include <vector>

namespace wv::memory {

namespace {
constexpr std::uint64_t kPresent = 1ull << 63;
constexpr std::uint64_t kFileOrShared = 1ull << 61;

struct Run {
    std::uintptr_t begin;
    std::size_t bytes;
};

// The runs of pages within [begin, end) that are mapped and still the file's: a page the
// process wrote to is its own copy, and letting it go would bring back the file's bytes in its
// place.
void addFileRuns(std::uintptr_t begin, std::uintptr_t end, std::vector<Run>& runs) {
    const std::uintptr_t page = std::uintptr_t(getpagesize());
    begin = (begin + page - 1) / page * page;  // a page shared with what lies around stays
    end = end / page * page;
    if (end <= begin) return;
    const std::size_t pages = (end - begin) / page;
    std::vector<std::uint64_t> entries(pages);
    const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t read =
        pread(fd, entries.data(), pages * sizeof(std::uint64_t), off_t(begin / page * 8));
    close(fd);
    if (read != ssize_t(pages * sizeof(std::uint64_t))) return;
    const auto file = [&](std::size_t i) {
        return (entries[i] & kPresent) && (entries[i] & kFileOrShared);
    };
    for (std::size_t first = 0; first < pages;) {
        if (!file(first)) {
            ++first;
            continue;
        }
        std::size_t last = first;
        while (last + 1 < pages && file(last + 1)) ++last;
        runs.push_back({begin + first * page, (last - first + 1) * page});
        first = last + 1;
    }
}

// Everything is looked up first and only then let go: what runs after the first run is let go
// maps its page, and the kernel the pages around it, back at once (the program's headers, the
// name of the file read, the code that reads it).
std::size_t release(const std::vector<Run>& runs) {
    std::size_t released = 0;
    for (const Run& run : runs)
        if (madvise(reinterpret_cast<void*>(run.begin), run.bytes, MADV_DONTNEED) == 0)
            released += run.bytes;
    return released;
}

int addProgramRuns(dl_phdr_info* info, size_t, void* runs) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        // Writable segments hold the relocated tables and the data: never the file's bytes.
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W)) continue;
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        addFileRuns(start, start + segment.p_memsz, *static_cast<std::vector<Run>*>(runs));
    }
    return 1;  // the program comes first; its libraries are not its own
}
}  // namespace

std::size_t releaseFilePages(std::uintptr_t begin, std::uintptr_t end) {
    std::vector<Run> runs;
    addFileRuns(begin, end, runs);
    return release(runs);
}

std::size_t releaseProgramPages() {
    std::vector<Run> runs;
    dl_iterate_phdr(addProgramRuns, &runs);
    return release(runs);
}

void releaseProgramPagesLater(std::chrono::milliseconds delay) {
    try {
        std::thread([delay] {
            std::this_thread::sleep_for(delay);
            releaseProgramPages();
        }).detach();
    } catch (const std::system_error&) {
        // Out of threads or address space: the pages stay, as they would without the release.
    }
}

}  // namespace wv::memory
