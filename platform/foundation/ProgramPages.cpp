#include "platform/foundation/ProgramPages.h"

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace wv::memory {

namespace {
constexpr std::uint64_t kPresent = 1ull << 63;
constexpr std::uint64_t kFileOrShared = 1ull << 61;

// The pages of the range that are mapped and still the file's: a page the process wrote to is
// its own copy, and letting it go would bring back the file's bytes in its place.
std::vector<bool> filePagesOf(std::uintptr_t begin, std::size_t pages) {
    std::vector<bool> file(pages, false);
    const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return file;
    std::vector<std::uint64_t> entries(pages);
    const off_t at = off_t(begin / size_t(getpagesize()) * sizeof(std::uint64_t));
    const ssize_t read = pread(fd, entries.data(), pages * sizeof(std::uint64_t), at);
    close(fd);
    if (read != ssize_t(pages * sizeof(std::uint64_t))) return file;
    for (std::size_t i = 0; i < pages; ++i)
        file[i] = (entries[i] & kPresent) && (entries[i] & kFileOrShared);
    return file;
}

int releaseSegments(dl_phdr_info* info, size_t, void* released) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        // Writable segments hold the relocated tables and the data: never the file's bytes.
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W)) continue;
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        *static_cast<std::size_t*>(released) += releaseFilePages(start, start + segment.p_memsz);
    }
    return 1;  // the program comes first; its libraries are not its own
}
}  // namespace

std::size_t releaseFilePages(std::uintptr_t begin, std::uintptr_t end) {
    const std::uintptr_t page = std::uintptr_t(getpagesize());
    begin = (begin + page - 1) / page * page;  // a page shared with what lies before stays
    end = end / page * page;
    if (end <= begin) return 0;
    const std::size_t pages = (end - begin) / page;
    // Mapped again one page at a time: the kernel would otherwise map the neighbours of each
    // page touched, most of which the start alone used.
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_RANDOM);
    const std::vector<bool> file = filePagesOf(begin, pages);
    std::size_t released = 0;
    for (std::size_t first = 0; first < pages;) {
        if (!file[first]) {
            ++first;
            continue;
        }
        std::size_t last = first;
        while (last + 1 < pages && file[last + 1]) ++last;
        const std::size_t bytes = (last - first + 1) * page;
        if (madvise(reinterpret_cast<void*>(begin + first * page), bytes, MADV_DONTNEED) == 0)
            released += bytes;
        first = last + 1;
    }
    return released;
}

std::size_t releaseProgramPages() {
    std::size_t released = 0;
    dl_iterate_phdr(releaseSegments, &released);
    return released;
}

void releaseProgramPagesLater(std::chrono::milliseconds delay) {
    std::thread([delay] {
        std::this_thread::sleep_for(delay);
        releaseProgramPages();
    }).detach();
}

}  // namespace wv::memory
