// Tracking the loader's images into the table and "binary_images.qxrecord", through a real
// context in a temporary report folder and real shared objects.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dispatch/SerialQueue.h"
#include "sdk/crash/context/QXContext.h"
#include "sdk/crash/context/QXContextInitialize.h"
#include "sdk/crash/context/QXFileReadSections.h"
#include "sdk/crash/context/QXUtility.h"
#include "sdk/crash/context/tests/CrashTestSupport.h"
#include "sdk/crash/images/QXBinaryImage.h"
#include "sdk/crash/unwind/QXEhFrameHeader.h"

namespace wv {
namespace {

std::string buildIDFromReadelf(const std::string& path) {
    std::string command = "readelf -n '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    char line[512];
    std::string id;
    while (fgets(line, sizeof line, pipe)) {
        std::string text = line;
        auto at = text.find("Build ID: ");
        if (at != std::string::npos) {
            id = text.substr(at + 10);
            while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        }
    }
    pclose(pipe);
    return id;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Base to path, as the next launch reads the record: lines in order, an unload removing what
// was loaded at its base.
std::map<uint64_t, std::string> imagesNamedBy(const std::vector<nlohmann::json>& lines) {
    std::map<uint64_t, std::string> images;
    for (const auto& line : lines) {
        if (line.contains("unload")) images.erase(line["unload"]["base"].get<uint64_t>());
        if (line.contains("load"))
            images[line["load"]["base"].get<uint64_t>()] = line["load"]["path"];
    }
    return images;
}

// Base to path of every object with code the loader lists now.
std::map<uint64_t, std::string> imagesLoadedNow() {
    struct Walk {
        std::map<uint64_t, std::string> images;
        bool first = true;
    } walk;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* w = static_cast<Walk*>(data);
            const LoadedImage image = QXBinaryImageLoadedImageOf(info, w->first);
            w->first = false;
            QXBinaryImageNode node;
            if (QXBinaryImageNodeFromProgramHeaders(info, &node))
                w->images[node.baseAddress] = image.path;
            return 0;
        },
        &walk);
    return walk.images;
}

class ImageTracking : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "qximages-XXXXXX").string();
        folder_ = mkdtemp(pattern.data());
        QXContextInstallers installers{};
        installers.binaryImages = QXBinaryImageInit;
        installers.recordExecutable = QXBinaryImageRecordMainImage;
        QXContextSetInstallers(installers);
        QXContextInitData data{};
        data.reportDirectory = folder_.c_str();
        ASSERT_TRUE(QXContextInitialize(&data));
        ASSERT_TRUE(test::waitForContextSetUp());
    }
    void TearDown() override {
        Loader::unregisterCallbacks();
        if (qxBinaryImagesQueue != nullptr) qxBinaryImagesQueue->drain();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    std::vector<nlohmann::json> lines() {
        qxBinaryImagesQueue->drain();
        auto read = QXFileReadSections(folder_ / "binary_images.qxrecord", false);
        return read ? *read : std::vector<nlohmann::json>{};
    }
    std::string sdkLog() { return readFile(folder_ / "sdk.log"); }
    uint64_t recordSize() {
        qxBinaryImagesQueue->drain();
        return std::filesystem::file_size(folder_ / "binary_images.qxrecord");
    }
    // Slots held by made-up images in unmapped low memory take every slot still free.
    void fillTheTable() {
        for (auto& slot : qxWritableContext->binaryImages)
            if (slot.baseAddress == 0) slot = {0x1000, 0x1000, 0, 0, 0};
    }

    std::filesystem::path folder_;
};

TEST_F(ImageTracking, TheFirstLineIsTheExecutableLoadedBeforeTheKit) {
    auto all = lines();
    ASSERT_GE(all.size(), 2u);
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    ASSERT_TRUE(all[0].contains("load"));
    EXPECT_EQ(all[0]["load"]["path"], self);
    EXPECT_EQ(all[0]["load"]["uuid"], buildIDFromReadelf(self));
    EXPECT_EQ(all[0]["load"]["uuid"].get<std::string>().size(), 40u);
    QXBinaryImageNode node{};
    ASSERT_TRUE(QXBinaryImageSafeFindImageForAddress(
        reinterpret_cast<uintptr_t>(&buildIDFromReadelf), &node));
    EXPECT_EQ(node.baseAddress, all[0]["load"]["base"].get<uint64_t>());
    EXPECT_EQ(node.size, all[0]["load"]["size"].get<uint64_t>());
}

TEST_F(ImageTracking, OpenWritesLoadAndIsFoundCloseWritesUnloadAndIsNotFound) {
    const size_t before = lines().size();
    void* handle = dlopen(WV_TEST_IMAGE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    const auto address = reinterpret_cast<uintptr_t>(dlsym(handle, "wv_loader_test_image_answer"));
    auto all = lines();
    ASSERT_EQ(all.size(), before + 1);
    ASSERT_TRUE(all.back().contains("load")) << all.back().dump();
    const auto load = all.back()["load"];
    EXPECT_EQ(load["path"], WV_TEST_IMAGE);
    EXPECT_EQ(load["uuid"], buildIDFromReadelf(WV_TEST_IMAGE));
    QXBinaryImageNode node{};
    ASSERT_TRUE(QXBinaryImageSafeFindImageForAddress(address, &node));
    EXPECT_EQ(node.baseAddress, load["base"].get<uint64_t>());
    EXPECT_NE(node.unwindInfo, 0u);  // .eh_frame_hdr
    EXPECT_NE(QXEhFrameHeaderFrameSection(node.unwindInfo), 0u);  // .eh_frame
    EXPECT_EQ(node.crashInfo, 0u);

    ASSERT_EQ(dlclose(handle), 0);
    all = lines();
    ASSERT_EQ(all.size(), before + 2);
    ASSERT_TRUE(all.back().contains("unload"));
    EXPECT_EQ(all.back()["unload"]["path"], WV_TEST_IMAGE);
    EXPECT_EQ(all.back()["unload"]["base"], load["base"]);
    EXPECT_EQ(all.back()["unload"]["uuid"], load["uuid"]);
    EXPECT_FALSE(QXBinaryImageSafeFindImageForAddress(address, &node));
}

TEST_F(ImageTracking, AnUnloadEmptiesTheLiveSlotNotAnEarlierDeadOneAtTheSameBase) {
    void* first = dlopen(WV_TEST_IMAGE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(first, nullptr);
    const auto firstAddress =
        reinterpret_cast<uintptr_t>(dlsym(first, "wv_loader_test_image_answer"));
    dlclose(first);
    void* second = dlopen(WV_TEST_IMAGE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(second, nullptr);
    const auto address = reinterpret_cast<uintptr_t>(dlsym(second, "wv_loader_test_image_answer"));
    if (address != firstAddress) GTEST_SKIP() << "the loader chose another address";
    QXBinaryImageNode node{};
    ASSERT_TRUE(QXBinaryImageSafeFindImageForAddress(address, &node));
    dlclose(second);
    EXPECT_FALSE(QXBinaryImageSafeFindImageForAddress(address, &node));
    EXPECT_EQ(sdkLog().find("Unable to track a unloaded"), std::string::npos);
}

TEST_F(ImageTracking, AFullTableLogsTheLoadAndStillWritesIt) {
    fillTheTable();
    const size_t before = lines().size();
    void* handle = dlopen(WV_TEST_IMAGE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    auto all = lines();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back()["load"]["path"], WV_TEST_IMAGE);
    EXPECT_NE(sdkLog().find("Error: Unable to track a loaded node 0x"), std::string::npos);
    QXBinaryImageNode node{};
    EXPECT_FALSE(QXBinaryImageSafeFindImageForAddress(
        reinterpret_cast<uintptr_t>(dlsym(handle, "wv_loader_test_image_answer")), &node));
    dlclose(handle);
}

// The loader tells of a library only once the program's dlopen has returned. A crash before
// that (in the library's constructor, or while another thread is inside dlopen) adds it from
// the loader's own list, to the table and the record; a program that lives through the signal
// keeps the one slot when the loader reports the library, and its unload empties it.
TEST_F(ImageTracking, AnImageTheLoaderHasNotReportedIsAddedAtCrashTimeOnce) {
    using Open = void* (*)(const char*, int);
    const auto loadersOwn = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    ASSERT_NE(loadersOwn, nullptr);
    const size_t before = lines().size();
    void* handle = loadersOwn(WV_TEST_IMAGE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    const auto address = reinterpret_cast<uintptr_t>(dlsym(handle, "wv_loader_test_image_answer"));
    QXBinaryImageNode node{};
    ASSERT_FALSE(QXBinaryImageSafeFindImageForAddress(address, &node));

    EXPECT_EQ(QXBinaryImageSafeAddUnreportedImages(), 1u);
    ASSERT_TRUE(QXBinaryImageSafeFindImageForAddress(address, &node));
    EXPECT_NE(QXEhFrameHeaderFrameSection(node.unwindInfo), 0u);
    auto all = lines();
    ASSERT_EQ(all.size(), before + 1);
    ASSERT_TRUE(all.back().contains("load")) << all.back().dump();
    EXPECT_EQ(all.back()["load"]["path"], WV_TEST_IMAGE);
    EXPECT_EQ(all.back()["load"]["uuid"], buildIDFromReadelf(WV_TEST_IMAGE));
    EXPECT_EQ(all.back()["load"]["base"], node.baseAddress);
    EXPECT_EQ(all.back()["load"]["size"], node.size);
    EXPECT_EQ(QXBinaryImageSafeAddUnreportedImages(), 0u);
    EXPECT_EQ(lines().size(), before + 1);

    Loader::rescanIfChanged();
    size_t slots = 0;
    for (const auto& slot : qxWritableContext->binaryImages)
        slots += slot.baseAddress == node.baseAddress && slot.size != 0;
    EXPECT_EQ(slots, 1u);
    ASSERT_EQ(dlclose(handle), 0);
    EXPECT_FALSE(QXBinaryImageSafeFindImageForAddress(address, &node));
}

// A library opened with RTLD_DEEPBIND binds its own dlclose to the loader's, so the kit never
// hears of the plug-ins it unloads. At crash time the slot of an image no longer mapped is
// freed and its unload written, so the next launch names nothing after it.
TEST_F(ImageTracking, AnImageUnloadedBehindTheKitsBackIsDroppedAtCrashTime) {
    using Close = int (*)(void*);
    const auto loadersOwn = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
    ASSERT_NE(loadersOwn, nullptr);
    void* handle = dlopen(WV_TEST_IMAGE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    const auto address = reinterpret_cast<uintptr_t>(dlsym(handle, "wv_loader_test_image_answer"));
    QXBinaryImageNode node{};
    ASSERT_TRUE(QXBinaryImageSafeFindImageForAddress(address, &node));
    const uint64_t base = node.baseAddress;
    ASSERT_EQ(imagesNamedBy(lines()).count(base), 1u);
    ASSERT_EQ(loadersOwn(handle), 0);
    uint8_t first;
    if (QXUtilityReadMemory(uintptr_t(base), &first, 1))
        GTEST_SKIP() << "the loader kept the image mapped, or mapped another there";
    ASSERT_TRUE(QXBinaryImageSafeFindImageForAddress(address, &node)) << "the kit was told";

    EXPECT_EQ(QXBinaryImageSafeAddUnreportedImages(), 0u);
    EXPECT_FALSE(QXBinaryImageSafeFindImageForAddress(address, &node));
    const auto all = lines();
    ASSERT_TRUE(all.back().contains("unload")) << all.back().dump();
    EXPECT_EQ(all.back()["unload"]["base"], base);
    EXPECT_EQ(imagesNamedBy(all).count(base), 0u);
    // The executable and the libraries still loaded keep their slots.
    EXPECT_TRUE(QXBinaryImageSafeFindImageForAddress(
        reinterpret_cast<uintptr_t>(&buildIDFromReadelf), &node));
    EXPECT_TRUE(QXBinaryImageSafeFindImageForAddress(reinterpret_cast<uintptr_t>(&dlopen), &node));
}

// The loader callbacks fill the table at once but leave the record's lines to their queue, so
// a crash soon after a dlopen or a dlclose, with the queue not yet run (other work on the same
// cores), would die with those lines unwritten: a library loaded named after nothing, or after
// the one unloaded where it now lies. Here the queue is held while the kit hears of an unload,
// and of a load after it or not, and the crash-time pass must leave a record that names what
// is mapped at every base, and the unloaded library at none that nothing else took.
class LinesWaiting : public ImageTracking, public ::testing::WithParamInterface<bool> {};

TEST_P(LinesWaiting, ACrashBeforeTheQueueWroteTheLinesNamesWhatIsMapped) {
    const bool loadsAnother = GetParam();
    void* earlier = dlopen(WV_TEST_IMAGE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(earlier, nullptr) << dlerror();
    const auto address = reinterpret_cast<uintptr_t>(dlsym(earlier, "wv_loader_test_image_answer"));
    QXBinaryImageNode node{};
    ASSERT_TRUE(QXBinaryImageSafeFindImageForAddress(address, &node));
    const uint64_t unloadedBase = node.baseAddress;
    ASSERT_EQ(imagesNamedBy(lines()).count(unloadedBase), 1u);

    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    qxBinaryImagesQueue->async([held] { held.wait(); });
    const auto recordedSoFar = [&] {
        auto read = QXFileReadSections(folder_ / "binary_images.qxrecord", false);
        return imagesNamedBy(read ? *read : std::vector<nlohmann::json>{});
    };
    ASSERT_EQ(dlclose(earlier), 0);
    void* handle = nullptr;
    uint64_t base = 0;
    if (loadsAnother) {
        handle = dlopen(WV_PLAIN_IMAGE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        ASSERT_TRUE(QXBinaryImageSafeFindImageForAddress(
            reinterpret_cast<uintptr_t>(dlsym(handle, "wv_plain_image_answer")), &node));
        base = node.baseAddress;
        const auto before = recordedSoFar();
        ASSERT_TRUE(!before.contains(base) || before.at(base) != WV_PLAIN_IMAGE)
            << "the queue wrote the line already";
    }
    ASSERT_EQ(recordedSoFar().count(unloadedBase), 1u) << "the queue wrote the unload already";

    QXBinaryImageSafeAddUnreportedImages();
    const auto named = recordedSoFar();
    release.set_value();
    if (loadsAnother) EXPECT_EQ(named.count(base) ? named.at(base) : "", WV_PLAIN_IMAGE);
    const auto mapped = imagesLoadedNow();
    for (const auto& [at, path] : mapped)
        EXPECT_EQ(named.count(at) ? named.at(at) : "", path) << "mapped at " << at;
    if (!mapped.contains(unloadedBase)) EXPECT_EQ(named.count(unloadedBase), 0u);
    if (handle != nullptr) EXPECT_EQ(dlclose(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(Unloads, LinesWaiting, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ThenALoad" : "Alone";
                         });

// A program that keeps opening and closing a plug-in must not use the table up: the library
// it opens next still has to be found when it crashes.
TEST_F(ImageTracking, ALibraryOpenedAfterMoreCyclesThanTheTableHasSlotsIsFound) {
    for (uint32_t i = 0; i < kQXBinaryImageNodeCount + 64; ++i) {
        void* cycled = dlopen(WV_PLAIN_IMAGE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(cycled, nullptr) << dlerror();
        ASSERT_EQ(dlclose(cycled), 0);
    }
    void* handle = dlopen(WV_TEST_IMAGE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    void* function = dlsym(handle, "wv_loader_test_image_answer");
    Dl_info info{};
    ASSERT_NE(dladdr(function, &info), 0);
    QXBinaryImageNode node{};
    EXPECT_TRUE(QXBinaryImageSafeFindImageForAddress(reinterpret_cast<uintptr_t>(function), &node));
    EXPECT_EQ(node.baseAddress, reinterpret_cast<uint64_t>(info.dli_fbase));
    EXPECT_EQ(sdkLog().find("Unable to track"), std::string::npos) << sdkLog();
    dlclose(handle);
}

// Each load and unload of an image the full table cannot hold is written to the record, but
// saying so each time would push everything else out of the bounded SDK log.
TEST_F(ImageTracking, AFullTableIsLoggedOnceHoweverOftenALibraryComesAndGoes) {
    fillTheTable();
    const size_t before = lines().size();
    for (int i = 0; i < 3; ++i) {
        void* handle = dlopen(WV_TEST_IMAGE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        ASSERT_EQ(dlclose(handle), 0);
    }
    EXPECT_EQ(lines().size(), before + 6);
    EXPECT_EQ(occurrences(sdkLog(), "Unable to track"), 1u) << sdkLog();
}

// The record of a long run that keeps opening and closing a library: rewritten from what is
// still loaded once it passes its budget, and still naming exactly the loaded images, also
// for the unloads written after a rewrite.
TEST_F(ImageTracking, TheRecordStaysWithinItsBudgetAndNamesExactlyTheLoadedImages) {
    void* kept = dlopen(WV_TEST_IMAGE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(kept, nullptr) << dlerror();
    const uint64_t start = recordSize();
    void* cycled = dlopen(WV_PLAIN_IMAGE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(cycled, nullptr) << dlerror();
    ASSERT_EQ(dlclose(cycled), 0);
    const uint64_t perCycle = recordSize() - start;
    ASSERT_GT(perCycle, 0u);
    // Enough cycles to write the budget twice over.
    for (uint64_t i = 0; i < 2 * kQXBinaryImagesRecordBudget / perCycle; ++i) {
        cycled = dlopen(WV_PLAIN_IMAGE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(cycled, nullptr) << dlerror();
        ASSERT_EQ(dlclose(cycled), 0);
    }
    EXPECT_LE(recordSize(), kQXBinaryImagesRecordBudget);
    auto named = imagesNamedBy(lines());
    EXPECT_EQ(named, imagesLoadedNow());
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines().front()["load"]["path"], self);

    ASSERT_EQ(dlclose(kept), 0);
    named = imagesNamedBy(lines());
    EXPECT_EQ(named, imagesLoadedNow());
    for (const auto& [base, path] : named) EXPECT_NE(path, WV_TEST_IMAGE);

    // A cache cleaner may take the record away under the running program: what a crash puts
    // back is the record as it is now, not the one the start began.
    std::filesystem::remove(folder_ / "binary_images.qxrecord");
    QXContextRestoreReportFolder((folder_ / "signal.qxrecord").c_str());
    EXPECT_EQ(imagesNamedBy(lines()), imagesLoadedNow());
}

TEST_F(ImageTracking, AnImageWithoutBuildIDHasAnEmptyUUID) {
    void* handle = dlopen(WV_PLAIN_IMAGE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto all = lines();
    ASSERT_TRUE(all.back().contains("load"));
    EXPECT_EQ(all.back()["load"]["path"], WV_PLAIN_IMAGE);
    EXPECT_EQ(all.back()["load"]["uuid"], "");
    dlclose(handle);
}

TEST_F(ImageTracking, FindByUUIDAndTheExecutableMetadataLine) {
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string id = buildIDFromReadelf(self);
    QXBinaryImageDetails details;
    ASSERT_TRUE(QXBinaryImageFindImageForUUID(id.c_str(), &details));
    EXPECT_EQ(details.path, self);
    EXPECT_FALSE(QXBinaryImageFindImageForUUID(std::string(40, '0').c_str(), &details));
    EXPECT_FALSE(QXBinaryImageFindImageForUUID("", &details));
    EXPECT_FALSE(QXBinaryImageFindImageForUUID(nullptr, &details));

    auto metadata = QXFileReadSections(folder_ / "metadata.qxrecord", false);
    ASSERT_TRUE(metadata);
    ASSERT_EQ(metadata->size(), 4u);
    const auto& executable = metadata->back()["executable"];
    EXPECT_EQ(executable["architecture"], "x86_64");
    EXPECT_EQ(executable["uuid"], id);
    EXPECT_EQ(executable["encrypted"], false);
    EXPECT_EQ(executable["built_sdk_version"], "0.0.0");
    EXPECT_TRUE(executable["minimum_sdk_version"].is_string());
}

}  // namespace
}  // namespace wv
