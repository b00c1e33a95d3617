#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "platform/foundation/MemoryWarmup.h"

namespace wv {
namespace {

const std::size_t kPage = std::size_t(sysconf(_SC_PAGESIZE));

// Whether each page of [begin, begin + pages * page size) is resident; empty when the range is
// not mapped.
std::vector<bool> residentPages(const void* begin, std::size_t pages) {
    std::vector<unsigned char> bits(pages);
    if (mincore(const_cast<void*>(begin), pages * kPage, bits.data()) != 0) return {};
    std::vector<bool> resident;
    for (unsigned char bit : bits) resident.push_back(bit & 1);
    return resident;
}

// How far the heap's end moves when allocations outgrow its free space.
std::ptrdiff_t growthOfTheHeap() {
    const char* end = static_cast<char*>(sbrk(0));
    std::vector<void*> blocks;
    blocks.reserve(1024);
    while (static_cast<char*>(sbrk(0)) == end && blocks.size() < 1024) blocks.push_back(malloc(16 << 10));
    const std::ptrdiff_t growth = static_cast<char*>(sbrk(0)) - end;
    for (void* block : blocks) free(block);
    return growth;
}

TEST(MemoryWarmup, BacksTheWholePagesOfARangeAndKeepsWhatTheyHold) {
    constexpr std::size_t kPages = 16;
    auto* memory = static_cast<char*>(
        mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(memory, MAP_FAILED);
    memory[3 * kPage + 7] = 'x';
    memory[9 * kPage] = 'y';

    // From the middle of page 1 to the middle of page 14: pages 2 to 13 lie wholly within.
    memory::backPages(memory + kPage + kPage / 2, 13 * kPage);

    const std::vector<bool> resident = residentPages(memory, kPages);
    ASSERT_EQ(resident.size(), kPages);
    for (std::size_t page = 2; page <= 13; ++page) EXPECT_TRUE(resident[page]) << "page " << page;
    for (std::size_t page : {0, 1, 14, 15}) EXPECT_FALSE(resident[page]) << "page " << page;
    EXPECT_EQ(memory[3 * kPage + 7], 'x');
    EXPECT_EQ(memory[9 * kPage], 'y');
    EXPECT_EQ(memory[5 * kPage], 0);
    munmap(memory, kPages * kPage);
}

TEST(MemoryWarmup, MemoryUnmappedMeanwhileIsLeftAlone) {
    constexpr std::size_t kPages = 8;
    void* memory = mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    munmap(memory, kPages * kPage);

    memory::backPages(memory, kPages * kPage);

    EXPECT_TRUE(residentPages(memory, kPages).empty()) << "nothing was mapped there";
}

TEST(MemoryWarmup, TheHeapGrowsAheadWithItsNewSpaceBackedUntilTheWarmupEnds) {
    constexpr std::size_t kAhead = 2 << 20;
    memory::warmHeap(kAhead).get();

    const std::size_t spare = mallinfo2().keepcost;
    ASSERT_GE(spare, kAhead);
    const char* end = static_cast<char*>(sbrk(0));
    const std::size_t pages = (spare - kPage) / kPage;
    const char* firstWhole = end - pages * kPage;
    const std::vector<bool> resident = residentPages(firstWhole, pages);
    ASSERT_EQ(resident.size(), pages);
    for (std::size_t page = 0; page < pages; ++page) ASSERT_TRUE(resident[page]) << "page " << page;

    // Each later growth takes the large step too, until the warmup ends.
    EXPECT_GE(growthOfTheHeap(), std::ptrdiff_t(kAhead));
    memory::endHeapWarmup();
    malloc_trim(0);
    EXPECT_LT(growthOfTheHeap(), std::ptrdiff_t(kAhead / 4));
}

}  // namespace
}  // namespace wv
