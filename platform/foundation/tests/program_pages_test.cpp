#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/foundation/ProgramPages.h"

namespace wv {
namespace {

// Without the page map (a kernel that hides it) nothing is let go, and nothing here can tell.
bool pageMapReadable() {
    const int fd = open("/proc/self/pagemap", O_RDONLY);
    std::uint64_t entry = 0;
    const bool readable = fd >= 0 && pread(fd, &entry, sizeof(entry), 0) == ssize_t(sizeof(entry));
    if (fd >= 0) close(fd);
    return readable;
}

#define SKIP_WITHOUT_PAGE_MAP() \
    if (!pageMapReadable()) GTEST_SKIP() << "the kernel shows no page map here"

bool mapped(const void* address) {
    const int fd = open("/proc/self/pagemap", O_RDONLY);
    std::uint64_t entry = 0;
    const off_t at = off_t(std::uintptr_t(address) / size_t(getpagesize()) * sizeof(entry));
    EXPECT_EQ(pread(fd, &entry, sizeof(entry), at), ssize_t(sizeof(entry)));
    close(fd);
    return entry >> 63;
}

// A private mapping of a file of `pages` pages, page i filled with the byte 'a' + i.
class MappedFile {
  public:
    explicit MappedFile(size_t pages) : bytes_(pages * size_t(getpagesize())) {
        char name[] = "/tmp/wv-pages-XXXXXX";
        fd_ = mkstemp(name);
        unlink(name);
        std::vector<char> contents(bytes_);
        for (size_t i = 0; i < bytes_; ++i) contents[i] = char('a' + i / size_t(getpagesize()));
        EXPECT_EQ(write(fd_, contents.data(), bytes_), ssize_t(bytes_));
        data_ = static_cast<char*>(
            mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd_, 0));
    }
    ~MappedFile() {
        munmap(data_, bytes_);
        close(fd_);
    }
    char* page(size_t i) const { return data_ + i * size_t(getpagesize()); }
    std::uintptr_t begin() const { return std::uintptr_t(data_); }
    std::uintptr_t end() const { return begin() + bytes_; }

  private:
    size_t bytes_;
    int fd_ = -1;
    char* data_ = nullptr;
};

TEST(ProgramPages, PagesStillTheFilesAreLetGoAndReadBackTheSame) {
    SKIP_WITHOUT_PAGE_MAP();
    MappedFile file(4);
    volatile char sum = 0;
    for (size_t i = 0; i < 4; ++i) sum = char(sum + *file.page(i));
    ASSERT_TRUE(mapped(file.page(0)));
    EXPECT_EQ(memory::releaseFilePages(file.begin(), file.end()), 4 * size_t(getpagesize()));
    for (size_t i = 0; i < 4; ++i) EXPECT_FALSE(mapped(file.page(i))) << i;
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(*file.page(i), char('a' + i));
}

// A page the process wrote to holds its own bytes (a breakpoint, a relocated pointer): let go,
// it would come back as the file's.
TEST(ProgramPages, APageWrittenToIsKeptWithWhatWasWritten) {
    SKIP_WITHOUT_PAGE_MAP();
    MappedFile file(3);
    volatile char sum = *file.page(0) + *file.page(2);
    (void)sum;
    *file.page(1) = 'Z';
    EXPECT_EQ(memory::releaseFilePages(file.begin(), file.end()), 2 * size_t(getpagesize()));
    EXPECT_TRUE(mapped(file.page(1)));
    EXPECT_EQ(*file.page(1), 'Z');
    EXPECT_EQ(*file.page(0), 'a');
    EXPECT_EQ(*file.page(2), 'c');
}

TEST(ProgramPages, PartsOfPagesAtTheEdgesStay) {
    SKIP_WITHOUT_PAGE_MAP();
    MappedFile file(3);
    volatile char sum = *file.page(0) + *file.page(1) + *file.page(2);
    (void)sum;
    // The range starts inside page 0 and ends inside page 2: only page 1 lies wholly within.
    EXPECT_EQ(memory::releaseFilePages(file.begin() + 10, file.end() - 10),
              size_t(getpagesize()));
    EXPECT_TRUE(mapped(file.page(0)));
    EXPECT_FALSE(mapped(file.page(1)));
    EXPECT_TRUE(mapped(file.page(2)));
}

TEST(ProgramPages, TheProgramsOwnCodeIsLetGoAndStillRuns) {
    SKIP_WITHOUT_PAGE_MAP();
    EXPECT_GT(memory::releaseProgramPages(), 0u);
    // Running on after it is the proof that what was let go comes back.
    EXPECT_EQ(std::to_string(42), "42");
}

}  // namespace
}  // namespace wv
