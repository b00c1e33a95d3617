/*
 * Tests finding the image that holds an address. One test runs lookups over a hand-built table
 * covering adjacent bounds, an unset size, a wrapping top image and a slot mid-rewrite. Another
 * checks that every field is copied, and another that lookup refuses a null out node or an
 * uninitialised context. The threshold for compact unwind info is checked, as is the node of this
 * executable against its ELF headers on disk. Functions of the C library and the loader must
 * resolve to their own objects.
 */
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/crash/images/QXBinaryImage.h"
#include "sdk/crash/unwind/QXEhFrameHeader.h"
#include "sdk/crash/images/testing/QXTestImageTable.h"

namespace wv {
namespace {

using test::QXTestImageTable;

// The name becomes the test's suffix, and expectedBase is checked only when found is true.
struct LookupCase {
    const char* name;
    uint64_t address;
    bool found;
    uint64_t expectedBase;
};

// Two images side by side, a claimed slot whose size is not stored yet, one at the very top
// of the address space, where base + size would wrap, and one whose slot a loader callback is
// rewriting (its change count odd) when the crash comes.
class BinaryImageLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(BinaryImageLookup, findsTheImageThatHoldsTheAddress) {
    QXTestImageTable table;
    // This drops the images reload added, so only the five below remain, in slots 0 to 4 in order.
    table.clear();
    table.add({0x10000, 0x1000, 0x10800, 0x10900, 0});
    // This image starts exactly where the first ends (0x10000 + 0x1000), and ends at 0x13000.
    table.add({0x11000, 0x2000, 0, 0, 0});
    table.add({0x20000, 0, 0, 0, 0});
    // Here base + size is 0x10000000000000000, which wraps to 0, so the end cannot be found by
    // adding.
    table.add({0xfffffffffffff000, 0x1000, 0, 0, 0});
    table.add({0x30000, 0x1000, 0, 0, 0});
    // Slot 4 is the 0x30000 image, and an odd change count means the slot is being rewritten.
    table.writable().binaryImageSequences[4] = 7;
    const LookupCase& c = GetParam();
    QXBinaryImageNode node{};
    EXPECT_EQ(QXBinaryImageSafeFindImageForAddress(c.address, &node), c.found);
    if (c.found) {
        EXPECT_EQ(node.baseAddress, c.expectedBase);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BinaryImageLookup,
    ::testing::Values(LookupCase{"first_byte", 0x10000, true, 0x10000},
                      LookupCase{"last_byte", 0x10fff, true, 0x10000},
                      LookupCase{"next_image_starts", 0x11000, true, 0x11000},
                      LookupCase{"past_every_image", 0x13000, false, 0},
                      LookupCase{"below_every_image", 0xffff, false, 0},
                      LookupCase{"inside_image_without_size", 0x20010, false, 0},
                      LookupCase{"inside_image_being_rewritten", 0x30010, false, 0},
                      LookupCase{"zero", 0, false, 0},
                      LookupCase{"top_of_address_space", 0xffffffffffffffff, true,
                                 0xfffffffffffff000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BinaryImage, copiesEveryFieldOfTheMatchingNode) {
    QXTestImageTable table;
    table.clear();
    table.add({0x10000, 0x1000, 0x10800, 0x10900, 0x10a00});
    QXBinaryImageNode node{};
    ASSERT_TRUE(QXBinaryImageSafeFindImageForAddress(0x10010, &node));
    EXPECT_EQ(node.size, 0x1000u);
    EXPECT_EQ(node.ehFrame, 0x10800u);
    EXPECT_EQ(node.unwindInfo, 0x10900u);
    EXPECT_EQ(node.crashInfo, 0x10a00u);
}

TEST(BinaryImage, refusesWithoutAnInitialisedContextOrAnOutNode) {
    QXTestImageTable table;
    table.clear();
    table.add({0x10000, 0x1000, 0, 0, 0});
    // This is refused even though 0x10010 lies inside the image.
    EXPECT_FALSE(QXBinaryImageSafeFindImageForAddress(0x10010, nullptr));
    // This clears the flag on the table's own context, which the destructor then swaps out.
    qxContext->initialized = 0;
    QXBinaryImageNode node{};
    EXPECT_FALSE(QXBinaryImageSafeFindImageForAddress(0x10010, &node));
}

TEST(BinaryImage, hasCompactUnwindInfoOnlyForARealAddress) {
    QXBinaryImageNode node{};
    // These cases put the cut between 4095 and 4096: anything below counts as no info.
    for (auto [address, expected] : {std::pair<uint64_t, bool>{0, false},
                                     {4095, false},
                                     {4096, true},
                                     {0x7f0000001000, true}}) {
        node.unwindInfo = address;
        EXPECT_EQ(QXBinaryImageHasCompactUnwindInfo(&node), expected) << address;
    }
    EXPECT_FALSE(QXBinaryImageHasCompactUnwindInfo(nullptr));
}

// The section headers of our own executable on disk: where the loader put .eh_frame and
// .eh_frame_hdr, and where the executable segments end.
struct FileLayout {
    uint64_t ehFrame = 0, ehFrameHdr = 0, executableEnd = 0;
};

// Section names come from the section-name string table at index e_shstrndx. executableEnd is the
// largest p_vaddr + p_memsz of an executable PT_LOAD, for example 0x1000 + 0x2500 = 0x3500.
FileLayout readOwnLayout() {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    FileLayout layout;
    auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
    auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + header->e_shoff);
    const char* names = bytes.data() + sections[header->e_shstrndx].sh_offset;
    for (int i = 0; i < header->e_shnum; ++i) {
        std::string name = names + sections[i].sh_name;
        if (name == ".eh_frame") layout.ehFrame = sections[i].sh_addr;
        if (name == ".eh_frame_hdr") layout.ehFrameHdr = sections[i].sh_addr;
    }
    auto* programs = reinterpret_cast<const Elf64_Phdr*>(bytes.data() + header->e_phoff);
    for (int i = 0; i < header->e_phnum; ++i) {
        if (programs[i].p_type == PT_LOAD && (programs[i].p_flags & PF_X) != 0) {
            layout.executableEnd =
                std::max<uint64_t>(layout.executableEnd, programs[i].p_vaddr + programs[i].p_memsz);
        }
    }
    return layout;
}

TEST(BinaryImage, nodeOfOurOwnExecutableMatchesItsSectionHeaders) {
    QXTestImageTable table;
    // This is a function of this executable, so the lookup must land in its image.
    auto here = reinterpret_cast<uintptr_t>(&readOwnLayout);
    QXBinaryImageNode node{};
    ASSERT_TRUE(QXBinaryImageSafeFindImageForAddress(here, &node));
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(here), &info), 0);
    EXPECT_EQ(node.baseAddress, reinterpret_cast<uint64_t>(info.dli_fbase));
    // The base must point at the mapped ELF header, which begins with the ELF magic.
    EXPECT_EQ(memcmp(reinterpret_cast<const void*>(node.baseAddress), ELFMAG, SELFMAG), 0);

    FileLayout layout = readOwnLayout();
    ASSERT_NE(layout.ehFrame, 0u);
    // A position-independent executable is loaded at a bias; its first segment starts at 0.
    uint64_t bias = node.baseAddress;
    EXPECT_EQ(node.unwindInfo, bias + layout.ehFrameHdr);
    // .eh_frame is found through .eh_frame_hdr only when a crash needs it.
    EXPECT_EQ(node.ehFrame, 0u);
    EXPECT_EQ(QXEhFrameHeaderFrameSection(node.unwindInfo), bias + layout.ehFrame);
    // Size runs from the base to the end of the last executable segment, counted in link-time
    // addresses.
    EXPECT_EQ(node.size, layout.executableEnd);
    EXPECT_EQ(node.crashInfo, 0u);
}

TEST(BinaryImage, everyLoadedObjectWithCodeIsFoundByItsOwnFunctions) {
    QXTestImageTable table;
    // A function of the C library and one of the loader: each lies in its own object.
    for (void* function : {reinterpret_cast<void*>(&memcpy), reinterpret_cast<void*>(&dladdr)}) {
        Dl_info info{};
        ASSERT_NE(dladdr(function, &info), 0);
        QXBinaryImageNode node{};
        ASSERT_TRUE(
            QXBinaryImageSafeFindImageForAddress(reinterpret_cast<uintptr_t>(function), &node))
            << info.dli_fname;
        EXPECT_EQ(node.baseAddress, reinterpret_cast<uint64_t>(info.dli_fbase)) << info.dli_fname;
        // The frame section reached through .eh_frame_hdr must be at least 4096, the same bound
        // the compact-unwind test treats as real.
        EXPECT_GE(QXEhFrameHeaderFrameSection(node.unwindInfo), 4096u) << info.dli_fname;
    }
}

}  // namespace
}  // namespace wv
