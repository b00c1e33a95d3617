/*
 * Tests fileContents on files written into a fresh folder under /tmp for each test: a regular file
 * is read whole up to an inclusive byte limit, anything that is not a readable regular file gives
 * no value without blocking, and a kernel file with no size is read to its end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include "platform/foundation/FileContents.h"

namespace wv {
namespace {

namespace fs = std::filesystem;

class FileContentsTest : public ::testing::Test {
  protected:
    // mkdtemp fills in the XXXXXX in place, so the name must be a writable array; a failed ASSERT
    // here skips the test body.
    void SetUp() override {
        char name[] = "/tmp/wv-file-contents-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder_ = name;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A file that cannot be opened is flagged by EXPECT, and its path is still returned so the
    // test can go on.
    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = folder_ / name;
        FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (!file) return path;
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        return path;
    }

    fs::path folder_;
};

TEST_F(FileContentsTest, ARegularFileIsReadWholeUpToItsLimit) {
    // Larger than one read's chunk, with NULs and a last line without its line feed.
    std::string large;
    for (int i = 0; large.size() < 70000; ++i) large += "line " + std::to_string(i) + '\n';
    // The length argument keeps the NULs, which a plain literal would cut off at the first one.
    large += std::string("\0tail\0", 6);
    // `largest` is inclusive: five bytes pass a limit of 5, and six give no value.
    const struct {
        const char* what;
        std::string bytes;
        size_t largest;
        bool read;
    } cases[] = {
        {"empty", "", 10, true},
        {"several chunks", large, large.size() + 1, true},
        {"exactly at the limit", "12345", 5, true},
        {"one byte past the limit", "123456", 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto contents = fileContents(write("file", c.bytes), c.largest);
        ASSERT_EQ(contents.has_value(), c.read);
        if (c.read) EXPECT_EQ(*contents, c.bytes);
    }
}

TEST_F(FileContentsTest, WhatIsNoReadableRegularFileGivesNothingAtOnce) {
    const fs::path fifo = folder_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path unreadable = write("unreadable", "secret");
    ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
    const bool asRoot = geteuid() == 0;  // root reads a file of mode 0 all the same
    const struct {
        const char* what;
        fs::path path;
    } cases[] = {
        {"missing", folder_ / "missing"},
        {"a folder", folder_},
        {"a pipe nobody writes to", fifo},
        {"a device", "/dev/zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Opening a FIFO for reading blocks until a writer comes, so the call runs on another
        // thread, and a call that hangs fails the five-second wait instead of stalling the run.
        auto reading = std::async(std::launch::async, [&] { return fileContents(c.path); });
        ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_FALSE(reading.get().has_value());
    }
    if (!asRoot) EXPECT_FALSE(fileContents(unreadable).has_value());
}

TEST_F(FileContentsTest, AKernelFileThatTellsNoSizeIsReadToItsEnd) {
    // Files under /proc report a size of zero, so only reading on to end of file yields the
    // TracerPid line and the final line feed.
    const auto status = fileContents("/proc/self/status");
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(status->find("\nTracerPid:"), std::string::npos);
    EXPECT_EQ(status->back(), '\n');
}

}  // namespace
}  // namespace wv
