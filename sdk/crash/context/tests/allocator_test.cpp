/*
 * Checks the crash allocator: how a requested size becomes page-rounded writable and protected
 * regions, the guard pages mapped around both, 16-byte-aligned bump allocation, the heap fallback
 * taken when a region is full, when protection is on or when the allocator is null, and the
 * read-only state that protection leaves. Guard pages are probed through QXUtilityReadMemory,
 * which gives false on an unmapped page. Writes that must fault run in a forked child, so the
 * SIGSEGV cannot end the test process. ScopedLogContext captures the SDK log so that each
 * fallback's message can be matched.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "CrashTestSupport.h"
#include "sdk/crash/context/QXAllocator.h"
#include "sdk/crash/context/QXHost.h"
#include "sdk/crash/context/QXUtility.h"

namespace wv {
namespace {

TEST(QXAllocator, RegionSizesAreWholePagesWithOneToSpare) {
    struct Case {
        uint64_t requested;
        uint64_t page;
        uint64_t writable;
    };
    // A size gets requested / page + 1 whole pages, and zero alone gets none: 544872 / 4096 is
    // 133, so 134 pages or 548864 bytes; 4095 gives 0 + 1 pages.
    const Case cases[] = {
        {544872, 4096, 548864}, {0, 4096, 0},
        {4096, 4096, 8192},  // already a multiple: still gains a page
        {4095, 4096, 4096},     {1, 16384, 16384},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QXAllocatorWritableRegionSize(c.requested, c.page), c.writable) << c.requested;
    }
    // The record's 64 bytes count against the protected request.
    EXPECT_EQ(QXAllocatorProtectedRegionSize(17064, 4096), 20480u);
    // The protected size follows the same rule over requested + 64: 4032 + 64 is exactly one page,
    // so two pages; 4031 + 64 stays under a page, and even 0 gets one page for the record.
    EXPECT_EQ(QXAllocatorProtectedRegionSize(4032, 4096), 8192u);
    EXPECT_EQ(QXAllocatorProtectedRegionSize(4031, 4096), 4096u);
    EXPECT_EQ(QXAllocatorProtectedRegionSize(0, 4096), 4096u);
}

TEST(QXAllocator, LayoutHasGuardPagesAroundBothRegions) {
    uint64_t page = QXHostGetPageSize();
    // The mapping runs guard page, writable region, guard page, then the protected region opening
    // with the 64-byte allocator record itself, then a last guard page.
    QXAllocator* allocator = QXAllocatorCreate(544872, 17064);
    ASSERT_NE(allocator, nullptr);
    char* base = static_cast<char*>(allocator->mappingBase);
    EXPECT_EQ(allocator->writable.start, base + page);
    EXPECT_EQ(allocator->protectedRegion.start,
              allocator->writable.start + allocator->writable.size + page);
    EXPECT_EQ(reinterpret_cast<char*>(allocator), allocator->protectedRegion.start);
    EXPECT_EQ(allocator->protectedRegion.nextFree, allocator->protectedRegion.start + 64);
    char* guards[] = {base, allocator->writable.start + allocator->writable.size,
                      allocator->protectedRegion.start + allocator->protectedRegion.size};
    // Both the first and the last byte of each guard page are probed, so each guard must span a
    // whole page.
    char probe;
    for (char* guard : guards) {
        EXPECT_FALSE(QXUtilityReadMemory(reinterpret_cast<uintptr_t>(guard), &probe, 1));
        EXPECT_FALSE(QXUtilityReadMemory(reinterpret_cast<uintptr_t>(guard + page - 1), &probe, 1));
    }
    EXPECT_TRUE(
        QXUtilityReadMemory(reinterpret_cast<uintptr_t>(allocator->writable.start), &probe, 1));
    if (page == 4096) {
        EXPECT_EQ(allocator->writable.size, 548864u);
        EXPECT_EQ(allocator->protectedRegion.size, 20480u);
        // 3 guard pages (12288) + 548864 + 20480 = 581632 bytes mapped in all.
        EXPECT_EQ(3 * page + allocator->writable.size + allocator->protectedRegion.size, 581632u);
    }
}

TEST(QXAllocator, AllocationsAreAlignedAndFallBackToTheHeapWhenFull) {
    test::ScopedLogContext scope;
    QXAllocator* allocator = QXAllocatorCreate(100, 100);
    ASSERT_NE(allocator, nullptr);
    QXAllocatorRegion& region = allocator->writable;
    char* a = static_cast<char*>(QXAllocatorSafeAllocate(allocator, 3, QXAllocationRegionWritable));
    char* b =
        static_cast<char*>(QXAllocatorSafeAllocate(allocator, 17, QXAllocationRegionWritable));
    char* c =
        static_cast<char*>(QXAllocatorSafeAllocate(allocator, 1, QXAllocationRegionProtected));
    EXPECT_EQ(a, region.start);
    // Allocations advance nextFree in 16-byte steps, so 3 bytes still take 16 and b lands at a +
    // 16.
    EXPECT_EQ(b, a + 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 16, 0u);
    // A region argument of 2 is refused with null rather than served from the heap.
    EXPECT_EQ(QXAllocatorSafeAllocate(allocator, 8, 2), nullptr);
    for (const char* p : {a, b, c}) EXPECT_TRUE(QXAllocatorOwns(allocator, p));

    char* before = region.nextFree;
    // Once a and b are taken, a request for the whole region cannot fit, so it comes from malloc:
    // it lies outside the mapping, is not owned, leaves nextFree untouched, and the caller must
    // free it.
    void* heap = QXAllocatorSafeAllocate(allocator, region.size, QXAllocationRegionWritable);
    ASSERT_NE(heap, nullptr);
    EXPECT_TRUE(heap < static_cast<void*>(allocator->mappingBase) ||
                heap >= static_cast<void*>(allocator->protectedRegion.start +
                                           allocator->protectedRegion.size));
    EXPECT_EQ(region.nextFree, before);
    EXPECT_FALSE(QXAllocatorOwns(allocator, heap));
    EXPECT_NE(scope.log().find("Unable to allocate sufficient memory, falling back to malloc"),
              std::string::npos);
    free(heap);

    void* absent = QXAllocatorSafeAllocate(nullptr, 8, QXAllocationRegionWritable);
    EXPECT_NE(absent, nullptr);
    EXPECT_FALSE(QXAllocatorOwns(nullptr, absent));
    free(absent);
    EXPECT_NE(scope.log().find("Allocator invalid, falling back to malloc"), std::string::npos);
}

TEST(QXAllocator, ConcurrentAllocationsNeverOverlap) {
    // No protected space is requested; 4 threads × 200 × 32 bytes is 25600 bytes, well inside 64
    // KiB, so every request fits in the region.
    QXAllocator* allocator = QXAllocatorCreate(64 * 1024, 0);
    ASSERT_NE(allocator, nullptr);
    std::vector<std::vector<uintptr_t>> got(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                got[t].push_back(reinterpret_cast<uintptr_t>(
                    QXAllocatorSafeAllocate(allocator, 32, QXAllocationRegionWritable)));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<uintptr_t> all;
    for (const auto& list : got) all.insert(list.begin(), list.end());
    // There are 800 distinct addresses, and in sorted order each lies at least 32 above the one
    // before, so no two blocks overlap.
    EXPECT_EQ(all.size(), 800u);
    uintptr_t previous = 0;
    for (uintptr_t p : all) {
        EXPECT_TRUE(previous == 0 || p - previous >= 32);
        previous = p;
    }
}

TEST(QXAllocator, ProtectionMakesTheRegionReadOnlyAndLaterRequestsUseTheHeap) {
    test::ScopedLogContext scope;
    EXPECT_FALSE(QXAllocatorProtect(nullptr));
    QXAllocator* allocator = QXAllocatorCreate(4096, 4096);
    ASSERT_NE(allocator, nullptr);
    auto* value =
        static_cast<uint64_t*>(QXAllocatorSafeAllocate(allocator, 8, QXAllocationRegionProtected));
    auto* writable =
        static_cast<uint64_t*>(QXAllocatorSafeAllocate(allocator, 8, QXAllocationRegionWritable));
    *value = 11;
    ASSERT_TRUE(QXAllocatorProtect(allocator));
    EXPECT_TRUE(QXAllocatorProtect(allocator));
    *writable = 12;
    EXPECT_EQ(*value, 11u);
    // After protection, writable requests go to the heap as well, though the writable region
    // itself stays writable, as the store of 12 shows.
    void* heap = QXAllocatorSafeAllocate(allocator, 8, QXAllocationRegionWritable);
    free(heap);
    std::string log = scope.log();
    EXPECT_NE(log.find("Invalid allocator"), std::string::npos);
    EXPECT_NE(log.find("Write protection already enabled"), std::string::npos);
    EXPECT_NE(log.find("Allocator already protected, falling back to malloc"), std::string::npos);

    // The allocator record starts the protected region, so both its isProtected flag and the value
    // must fault, each in a child that has to die by SIGSEGV.
    for (void* target : {static_cast<void*>(value), static_cast<void*>(&allocator->isProtected)}) {
        pid_t child = fork();
        if (child == 0) {
            *static_cast<volatile uint8_t*>(target) = 1;
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    }
}

}  // namespace
}  // namespace wv
