/*
 * Checks memory::backPages against mincore's view of residency: the pages lying wholly inside the
 * given range of an anonymous mapping must become resident, while partly covered pages and pages
 * outside the range must not. Bytes written before the call must survive it. A range that was
 * unmapped before the call must still be unmapped afterwards.
 */
#include <gtest/gtest.h>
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
    // mincore fails when any part of the range is unmapped; the empty result is what the second
    // test checks for.
    if (mincore(const_cast<void*>(begin), pages * kPage, bits.data()) != 0) return {};
    std::vector<bool> resident;
    // Only bit 0 of each mincore byte reports residency, so the other bits are masked off.
    for (unsigned char bit : bits) resident.push_back(bit & 1);
    return resident;
}

TEST(MemoryWarmup, BacksTheWholePagesOfARangeAndKeepsWhatTheyHold) {
    constexpr std::size_t kPages = 16;
    auto* memory = static_cast<char*>(
        mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(memory, MAP_FAILED);
    // These writes make pages 3 and 9 resident before the call, and the checks at the end require
    // that backPages keeps these bytes.
    memory[3 * kPage + 7] = 'x';
    memory[9 * kPage] = 'y';

    // From the middle of page 1 to the middle of page 14: pages 2 to 13 lie wholly within.
    memory::backPages(memory + kPage + kPage / 2, 13 * kPage);

    const std::vector<bool> resident = residentPages(memory, kPages);
    ASSERT_EQ(resident.size(), kPages);
    for (std::size_t page = 2; page <= 13; ++page) EXPECT_TRUE(resident[page]) << "page " << page;
    // The range runs from 1.5 to 14.5 pages (1.5 + 13), so pages 1 and 14 are only partly covered
    // and must stay out, like pages 0 and 15.
    for (std::size_t page : {0, 1, 14, 15}) EXPECT_FALSE(resident[page]) << "page " << page;
    EXPECT_EQ(memory[3 * kPage + 7], 'x');
    EXPECT_EQ(memory[9 * kPage], 'y');
    // Page 5 was never written, so once backed it must read as zero fill.
    EXPECT_EQ(memory[5 * kPage], 0);
    munmap(memory, kPages * kPage);
}

TEST(MemoryWarmup, MemoryUnmappedMeanwhileIsLeftAlone) {
    constexpr std::size_t kPages = 8;
    void* memory = mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    // The range is unmapped before the call, so backPages gets an address with nothing mapped
    // behind it.
    munmap(memory, kPages * kPage);

    memory::backPages(memory, kPages * kPage);

    EXPECT_TRUE(residentPages(memory, kPages).empty()) << "nothing was mapped there";
}

}  // namespace
}  // namespace wv
