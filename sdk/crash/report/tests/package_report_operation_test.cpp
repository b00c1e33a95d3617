#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "UploadTestSupport.h"
#include "sdk/core/TRNQueueFile.h"
#include "sdk/crash/context/QXSDKLog.h"
#include "sdk/crash/report/QXFileManager.h"
#include "sdk/crash/report/QXPackageReportOperation.h"

namespace wv {
namespace {

using test::kSignalRecord;
using test::partsOf;
using test::readFile;

const std::string kThreads = "{\"threads\":[{\"stacktrace\":[4096,8192]}]}\n";

struct Packaged {
    std::filesystem::path path;
    std::string boundary;
    std::vector<test::Part> parts;
};

// Every name in a folder, hidden ones too.
std::vector<std::string> everyName(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

Packaged package(const test::ReportTree& tree, const std::shared_ptr<QXInternalReport>& report,
                 const std::optional<std::string>& kitAPIKey = std::nullopt) {
    const auto before = everyName(tree.fileManager->preparedPath());
    QXPackageReportOperation operation(report, tree.fileManager, kitAPIKey);
    operation.start();
    EXPECT_TRUE(operation.finalPath());
    if (!operation.finalPath()) return {};
    const auto path = *operation.finalPath();
    EXPECT_EQ(path.parent_path(), tree.fileManager->preparedPath());
    EXPECT_EQ(path.extension(), ".multipartmime");
    // The package went in under its own name, with nothing written beside it.
    auto expected = before;
    expected.push_back(path.filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(everyName(tree.fileManager->preparedPath()), expected);
    const std::string boundary = path.stem().string();
    return {path, boundary, partsOf(readFile(path), boundary)};
}

std::vector<std::string> partNames(const std::vector<test::Part>& parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.push_back(p.name);
    return out;
}

TEST(PackageReportOperation, BodyHoldsKeyIdentifierAndEveryFileCompressedUnderItsOwnName) {
    test::ScopedLogContext sdkLog;
    test::ReportTree tree;
    // Bytes a text reader would trip over must come back exactly.
    const std::string binary("\x00\xff\r\n--\x1f\x8b", 8);
    auto report = tree.makeReport("RUN-1", {{"signal.qxrecord", kSignalRecord},
                                            {"threads.qxrecord", kThreads},
                                            {"zz_binary.qxrecord", binary}});
    const auto out = package(tree, report);
    ASSERT_EQ(
        partNames(out.parts),
        (std::vector<std::string>{"api_key", "report_id", "metadata.qxrecord", "signal.qxrecord",
                                  "threads.qxrecord", "zz_binary.qxrecord"}));
    EXPECT_EQ(out.parts[0].content, "API-KEY-1");
    EXPECT_EQ(out.parts[1].content, "RUN-1");
    const std::map<std::string, std::string> originals = {
        {"metadata.qxrecord", readFile(report->metadataPath())},
        {"signal.qxrecord", kSignalRecord},
        {"threads.qxrecord", kThreads},
        {"zz_binary.qxrecord", binary}};
    for (size_t i = 2; i < out.parts.size(); ++i) {
        const auto& part = out.parts[i];
        EXPECT_EQ(part.filename, part.name + ".gz");
        EXPECT_EQ(part.contentType, "application/x-gzip");
        EXPECT_EQ(test::gunzip(part.content), originals.at(part.name)) << part.name;
    }
    EXPECT_EQ(readFile(report->path() / "signal.qxrecord"), kSignalRecord)
        << "the original changed";
}

// A package is known by the report it carries, whatever key went before the identifier, as
// long as it is one the queue would send; an identifier among the files counts for nothing.
TEST(PackageReportOperation, APackageIsKnownByTheReportItCarries) {
    test::ScopedLogContext sdkLog;
    test::ReportTree tree;
    const auto prepared = tree.fileManager->preparedPath();
    const auto withKey =
        package(tree, tree.makeReport("RUN-K", {{"signal.qxrecord", kSignalRecord}}));
    const auto keyless =
        package(tree, tree.makeReport("RUN-N", {{"signal.qxrecord", kSignalRecord}}, std::nullopt));
    const auto longKey = package(
        tree,
        tree.makeReport("RUN-L", {{"signal.qxrecord", kSignalRecord}}, std::string(20000, 'k')));
    test::writeFile(prepared / "B0UNDARY.multipartmime", test::packagedBody("B0UNDARY", "RUN-P"));
    test::writeFile(prepared / "F1LES.multipartmime",
                    "MIME-Version: 1.0\r\n--F1LES\r\nContent-Disposition: form-data; "
                    "name=\"signal.qxrecord\"; filename=\"signal.qxrecord\"\r\n"
                    "Content-Type: text/plain\r\n\r\n{}\r\n--F1LES\r\n"
                    "Content-Disposition: form-data; name=\"report_id\"\r\n"
                    "Content-Type: text/plain\r\n\r\nRUN-F\r\n--F1LES--\r\n");
    std::filesystem::copy_file(withKey.path, prepared / "0THER.multipartmime");
    std::filesystem::create_symlink(withKey.path, prepared / "L1NK.multipartmime");
    struct Case {
        const char* what;
        std::filesystem::path path;
        std::optional<std::string> identifier;
    };
    const Case cases[] = {
        {"with the run's key", withKey.path, "RUN-K"},
        {"without a key", keyless.path, "RUN-N"},
        {"with a long key", longKey.path, "RUN-L"},
        {"an identifier and nothing else", prepared / "B0UNDARY.multipartmime", "RUN-P"},
        {"an identifier after the files", prepared / "F1LES.multipartmime", std::nullopt},
        {"under another boundary's name", prepared / "0THER.multipartmime", std::nullopt},
        {"a link to a package", prepared / "L1NK.multipartmime", std::nullopt},
        {"nothing there", prepared / "G0NE.multipartmime", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QXPackageReportOperation::reportIdentifierOfPackage(c.path), c.identifier);
    }
}

// A package stands for its report only when whole: a file part after the values and the
// closing delimiter at its end. Cut anywhere short of its last byte it stands for none.
TEST(PackageReportOperation, OnlyAWholePackageStandsForItsReport) {
    test::ScopedLogContext sdkLog;
    test::ReportTree tree;
    const auto made = package(tree, tree.makeReport("RUN-W", {{"signal.qxrecord", kSignalRecord}}));
    const std::string body = readFile(made.path);
    // The identifier's value and the delimiter that ends it.
    const std::string value = "\r\n\r\nRUN-W\r\n--" + made.boundary;
    ASSERT_NE(body.find(value), std::string::npos);
    const size_t fileData = body.find("\r\n\r\n", body.find("filename=\"")) + 4;
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::string> identifier;
    };
    const Case cases[] = {
        {"whole", body, "RUN-W"},
        {"cut after the identifier", body.substr(0, body.find(value) + value.size()),
         std::nullopt},
        {"cut inside the first file part", body.substr(0, fileData + 10), std::nullopt},
        {"cut after the last part", body.substr(0, body.rfind("--" + made.boundary + "--")),
         std::nullopt},
        {"one byte short", body.substr(0, body.size() - 1), std::nullopt},
        {"values alone", test::packagedBody(made.boundary, "RUN-W"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::writeFile(made.path, c.bytes);
        EXPECT_EQ(QXPackageReportOperation::reportIdentifierOfWholePackage(made.path),
                  c.identifier);
        // The head alone still names the report, as an earlier launch's package did.
        EXPECT_EQ(QXPackageReportOperation::reportIdentifierOfPackage(made.path), "RUN-W");
    }
}

TEST(PackageReportOperation, MissingKeyAndEmptyFilesAreLeftOut) {
    test::ScopedLogContext sdkLog;
    test::ReportTree tree;
    auto report = tree.makeReport(
        "RUN-2", {{"signal.qxrecord", kSignalRecord}, {"log_a.qxrecord", ""}}, std::nullopt);
    const auto out = package(tree, report);
    EXPECT_EQ(partNames(out.parts),
              (std::vector<std::string>{"report_id", "metadata.qxrecord", "signal.qxrecord"}));
    EXPECT_NE(sdkLog.log().find("Error: unable to read data for compression: log_a.qxrecord"),
              std::string::npos)
        << sdkLog.log();
}

// The key comes from the run that recorded the report. Only a report whose metadata gives
// no identity at all (unreadable, torn, gone) borrows the running kit's key: without one the
// service could not tell whose report it is. A run that had no key keeps sending none.
TEST(PackageReportOperation, AReportWithoutItsRunsIdentityGoesWithTheKitsKey) {
    const struct {
        const char* name;
        std::optional<std::string> metadata;  // none: no metadata file
        std::optional<std::string> key;       // the api_key part, none when absent
    } cases[] = {
        {"metadata of random bytes", std::string("\x8f\x01\xfe{\n\x00\x93]\"\n\xc3", 11),
         "KIT-KEY"},
        {"metadata torn in its first line", "{\"identity\":{\"session_id\":\"RUN-G\",\"api_",
         "KIT-KEY"},
        {"no metadata file", std::nullopt, "KIT-KEY"},
        {"an identity without a key", "{\"identity\":{\"session_id\":\"RUN-G\"}}\n",
         std::nullopt},
        {"an identity with a null key",
         "{\"identity\":{\"session_id\":\"RUN-G\",\"api_key\":null}}\n", std::nullopt},
        {"an identity with its own key",
         "{\"identity\":{\"session_id\":\"RUN-G\",\"api_key\":\"RUN-KEY\"}}\n", "RUN-KEY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedLogContext sdkLog;
        test::ReportTree tree;
        const auto folder = tree.makeReport("RUN-G", {{"signal.qxrecord", kSignalRecord}})->path();
        if (c.metadata)
            test::writeFile(folder / "metadata.qxrecord", *c.metadata);
        else
            std::filesystem::remove(folder / "metadata.qxrecord");
        // Known by its folder's name, as a report whose metadata cannot be read is.
        const auto out =
            package(tree, std::make_shared<QXInternalReport>(folder, "RUN-G"), "KIT-KEY");
        ASSERT_FALSE(out.parts.empty());
        if (c.key) {
            EXPECT_EQ(out.parts[0].name, "api_key");
            EXPECT_EQ(out.parts[0].content, *c.key);
        } else {
            EXPECT_EQ(out.parts[0].name, "report_id");
        }
    }
}

// A file put in a report folder larger than any file the kits write (a record of the deepest
// stack the unwinder walks stays far below it) is left out without being read: a launch would
// otherwise hold it whole in memory, at every start, for as long as it lay there.
TEST(PackageReportOperation, AFileLargerThanAnyTheKitsWriteIsLeftOutUnread) {
    test::ScopedLogContext sdkLog;
    test::ReportTree tree;
    auto report = tree.makeReport("RUN-6", {{"signal.qxrecord", kSignalRecord},
                                            {"threads.qxrecord", kThreads}});
    // Sparse: it takes no room on the disk.
    std::filesystem::resize_file(report->path() / "threads.qxrecord",
                                 TRNQueueFile::kLargestFile + 1);
    const auto out = package(tree, report);
    EXPECT_EQ(partNames(out.parts), (std::vector<std::string>{"api_key", "report_id",
                                                              "metadata.qxrecord",
                                                              "signal.qxrecord"}));
    EXPECT_NE(sdkLog.log().find("Error: unable to read data for compression: threads.qxrecord"),
              std::string::npos)
        << sdkLog.log();
}

// A kit's log longer than the limit its writer keeps (left by an older version, or made on
// the disk) is read and sent only up to that limit.
TEST(PackageReportOperation, AnOverlongKitLogIsSentUpToItsLimit) {
    test::ScopedLogContext sdkLog;
    test::ReportTree tree;
    std::string log;
    for (int i = 0; log.size() <= kQXSDKLogMaximumBytes + 100000; ++i)
        log += "WARN  [QXUnwindNextFrame:" + std::to_string(i) + "] a step\n";
    auto report = tree.makeReport("RUN-5", {{"sdk.log", log}, {"signal.qxrecord", kSignalRecord}});
    const auto out = package(tree, report);
    std::map<std::string, std::string> parts;
    for (const auto& part : out.parts) parts[part.name] = test::gunzip(part.content);
    ASSERT_TRUE(parts.count("sdk.log")) << partNames(out.parts).size();
    EXPECT_EQ(parts["sdk.log"].size(), kQXSDKLogMaximumBytes);
    EXPECT_TRUE(parts["sdk.log"] == log.substr(0, kQXSDKLogMaximumBytes));
    EXPECT_EQ(parts["signal.qxrecord"], kSignalRecord);
}

TEST(PackageReportOperation, ASecondRunGetsItsOwnNameAndNeverPackagesTheFirstRunsGzFiles) {
    test::ScopedLogContext sdkLog;
    test::ReportTree tree;
    auto report = tree.makeReport("RUN-3", {{"signal.qxrecord", kSignalRecord}});
    const auto first = package(tree, report);
    ASSERT_TRUE(std::filesystem::exists(report->path() / "signal.qxrecord.gz"));
    const auto second = package(tree, report);
    EXPECT_NE(first.boundary, second.boundary);
    EXPECT_EQ(tree.prepared().size(), 2u);
    EXPECT_EQ(partNames(second.parts), partNames(first.parts));
    for (const auto& part : second.parts)
        EXPECT_EQ(part.name.find(".gz"), std::string::npos) << part.name;
}

// A report folder is read and written for what it holds itself: a link among its records is
// left out of the package, and a link under a compressed copy's name is replaced, never
// written through. Neither target is read or changed.
TEST(PackageReportOperation, LinksInTheFolderAreNeitherFollowedNorWrittenThrough) {
    test::ScopedLogContext sdkLog;
    test::ReportTree tree;
    test::TempFolder outside;
    test::writeFile(outside / "secret", "the user's secret");
    test::writeFile(outside / "target", "keep me");
    auto report = tree.makeReport("RUN-L", {{"signal.qxrecord", kSignalRecord}});
    std::filesystem::create_symlink(outside / "secret", report->path() / "threads.qxrecord");
    std::filesystem::create_symlink(outside / "target", report->path() / "signal.qxrecord.gz");
    const auto out = package(tree, report);
    ASSERT_EQ(
        partNames(out.parts),
        (std::vector<std::string>{"api_key", "report_id", "metadata.qxrecord", "signal.qxrecord"}));
    EXPECT_EQ(test::gunzip(out.parts[3].content), kSignalRecord);
    EXPECT_EQ(readFile(outside / "secret"), "the user's secret");
    EXPECT_EQ(readFile(outside / "target"), "keep me");
}

// When no gzip file can be written beside it, the file goes as it is: as text, under its own
// name, so nobody tries to decompress it.
TEST(PackageReportOperation, AFileThatCannotBeCompressedIsSentAsTextUnderItsOwnName) {
    test::ScopedLogContext sdkLog;
    test::ReportTree tree;
    auto report = tree.makeReport("RUN-4", {{"signal.qxrecord", kSignalRecord}});
    std::filesystem::create_directories(report->path() / "signal.qxrecord.gz");
    const auto out = package(tree, report);
    ASSERT_EQ(
        partNames(out.parts),
        (std::vector<std::string>{"api_key", "report_id", "metadata.qxrecord", "signal.qxrecord"}));
    const auto& part = out.parts[3];
    EXPECT_EQ(part.filename, "signal.qxrecord");
    EXPECT_EQ(part.contentType, "text/plain");
    EXPECT_EQ(part.content, kSignalRecord);
    EXPECT_EQ(test::gunzip(out.parts[2].content), readFile(report->metadataPath()));
    EXPECT_NE(sdkLog.log().find("Error: compression failed for signal.qxrecord.gz"),
              std::string::npos)
        << sdkLog.log();
}

TEST(PackageReportOperation, ACancelledOrIncompleteRunLeavesNoPackage) {
    test::ScopedLogContext sdkLog;
    struct Case {
        const char* name;
        std::function<void(test::ReportTree&, QXPackageReportOperation&)> spoil;
    };
    const std::vector<Case> cases = {
        {"cancelled while running", [](test::ReportTree&, QXPackageReportOperation& op) {
             op.cancel();
         }},
        {"no prepared folder", [](test::ReportTree& tree, QXPackageReportOperation&) {
             std::filesystem::remove_all(tree.fileManager->preparedPath());
         }},
    };
    for (const auto& c : cases) {
        test::ReportTree tree;
        auto report = tree.makeReport("RUN-5", {{"signal.qxrecord", kSignalRecord}});
        QXPackageReportOperation operation(report, tree.fileManager);
        c.spoil(tree, operation);
        operation.main();  // as a run that was cancelled after it began
        EXPECT_FALSE(operation.finalPath()) << c.name;
        EXPECT_TRUE(everyName(tree.fileManager->preparedPath()).empty()) << c.name;
    }
}

// Letters that compress poorly, so packaging them takes long enough to be caught midway.
std::string incompressibleLetters(size_t size) {
    std::string bytes(size, '\0');
    uint64_t x = 88172645463325252ull;
    for (char& c : bytes) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = char('a' + x % 26);
    }
    return bytes;
}

// A launch that dies while packaging leaves nothing a later launch would take for a package.
TEST(PackageReportOperation, APackagingKilledMidwayLeavesNoHalfPackage) {
    test::ReportTree tree;
    const std::string bytes = incompressibleLetters(6 << 20);
    auto report = tree.makeReport("RUN-K", {{"a.qxrecord", bytes}, {"b.qxrecord", bytes}});
    for (int delayMs : {20, 80, 200}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            QXPackageReportOperation operation(report, tree.fileManager);
            operation.start();
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // Whatever a listing shows must be a whole package.
        for (const auto& path : tree.prepared()) {
            const auto parts = partsOf(readFile(path), path.stem().string());
            EXPECT_FALSE(parts.empty()) << delayMs << " ms: " << path;
        }
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(report->path(), ec))
            if (entry.path().extension() == ".gz") std::filesystem::remove(entry.path(), ec);
    }
}

// A record that holds bytes but cannot be read, or a folder that cannot be listed, says
// nothing of what the report holds: no package is made, and the report is not one of nothing
// (which would have it deleted unsent); once it can be read it goes whole. A launch with a
// backlog of reports ran out of descriptors this way and deleted hundreds.
TEST(PackageReportOperation, AReportThatCannotBeReadIsKeptNeverTakenForEmpty) {
    struct Case {
        const char* what;
        std::function<void(const test::ReportTree&)> spoil;  // in the child, before packaging
    };
    const auto asNobodyWith = [](mode_t mode, const char* name) {
        return [mode, name](const test::ReportTree& tree) {
            const auto report = tree.fileManager->activePath() / "RUN-U";
            ::chmod((name ? report / name : report).c_str(), mode);
            if (::geteuid() != 0) return;  // the mode alone keeps the owner out
            // Root reads whatever the mode says: the child becomes a user the mode keeps out,
            // owning the rest of the tree.
            const auto top = tree.root().parent_path();
            ::chown(top.c_str(), 65534, 65534);
            for (const auto& e : std::filesystem::recursive_directory_iterator(top))
                ::lchown(e.path().c_str(), 65534, 65534);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(9);
        };
    };
    const std::vector<Case> cases = {
        {"no descriptor is left to read with",
         [](const test::ReportTree&) {
             const struct rlimit limit { 64, 64 };
             setrlimit(RLIMIT_NOFILE, &limit);
             int last = -1;
             for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) last = fd;
             ::close(last);  // one left: the package's own file takes it
         }},
        {"a record cannot be read", asNobodyWith(0, "signal.qxrecord")},
        {"the folder cannot be listed", asNobodyWith(0300, nullptr)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ReportTree tree;
        auto report = tree.makeReport("RUN-U", {{"signal.qxrecord", kSignalRecord}});
        fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            c.spoil(tree);
            QXPackageReportOperation operation(report, tree.fileManager);
            operation.start();
            _exit((operation.finalPath() ? 1 : 0) | (operation.foundNothingToSend() ? 2 : 0));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: packaged, 2: nothing to send";
        EXPECT_TRUE(everyName(tree.fileManager->preparedPath()).empty());
        ::chmod(report->path().c_str(), 0700);
        ::chmod((report->path() / "signal.qxrecord").c_str(), 0600);
        EXPECT_EQ(readFile(report->path() / "signal.qxrecord"), kSignalRecord);
        const auto packaged = package(tree, report);
        const auto names = partNames(packaged.parts);
        EXPECT_NE(std::find(names.begin(), names.end(), "signal.qxrecord"), names.end());
    }
}

// A launch removes the half packages of runs that died while packaging; one a running copy
// is still writing is held by it and stays, so that copy's package comes out whole.
TEST(PackageReportOperation, AHalfPackageStillBeingWrittenOutlastsAnotherLaunchsSweep) {
    test::ReportTree tree;
    const std::string bytes = incompressibleLetters(6 << 20);
    auto report = tree.makeReport("RUN-S", {{"a.qxrecord", bytes}, {"b.qxrecord", bytes}});
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QXPackageReportOperation operation(report, tree.fileManager);
        operation.start();
        _exit(operation.finalPath() ? 0 : 1);
    }
    // Another launch starts, again and again, while the package is written.
    QXFileManager other(tree.root());
    bool sawHalf = false;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        sawHalf |=
            everyName(tree.fileManager->preparedPath()).size() == 1 && tree.prepared().empty();
        other.prepareForNewLaunch();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(sawHalf) << "the sweeps came after the package was whole";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the package was swept away half made";
    ASSERT_EQ(tree.prepared().size(), 1u);
    const auto path = tree.prepared().front();
    const auto names = partNames(partsOf(readFile(path), path.stem().string()));
    EXPECT_NE(std::find(names.begin(), names.end(), "b.qxrecord"), names.end());
}

TEST(PackageReportOperation, CompressionRefusesNothingToWriteAndAnUnopenablePath) {
    test::ScopedLogContext sdkLog;
    test::TempFolder folder;
    EXPECT_FALSE(QXPackageReportOperation::compressData("", folder / "empty.gz"));
    EXPECT_FALSE(QXPackageReportOperation::compressData("x", folder / "missing" / "x.gz"));
    EXPECT_NE(sdkLog.log().find("Error: unable to open file for compression"), std::string::npos);
    ASSERT_TRUE(QXPackageReportOperation::compressData("hello", folder / "ok.gz"));
    EXPECT_EQ(test::gunzip(readFile(folder / "ok.gz")), "hello");
}

}  // namespace
}  // namespace wv
