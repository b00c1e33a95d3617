// The stages chained end to end against a loopback server, as the analytics controller
// chains them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "PipelineChain.h"
#include "UploadFixtures.h"
#include "sdk/analytics/PLRFileUtils.h"
#include "sdk/analytics/PLRWriteEventOperation.h"
#include "sdk/core/TRNItemClaim.h"
#include "sdk/core/TRNQueueFile.h"

namespace wv {
namespace {

using net::testing::ScriptedReply;
using testing::RecordingDelegate;
using testing::TestPKI;
using testing::TestServer;
using ordered_json = nlohmann::ordered_json;

// Event ids found in the bodies the server received, with the lines that carried them;
// every line must be whole and every log must open with its metadata line.
// `skip`: the first requests, answered with an error, do not count.
std::multiset<int> eventIdsReceived(const TestServer& server, size_t skip = 0) {
    std::multiset<int> ids;
    const auto requests = server.requests();
    for (size_t n = skip; n < requests.size(); ++n) {
        const auto& r = requests[n];
        for (const auto& part : r.parts) {
            const auto lines = testing::splitLines(testing::gunzip(part.content));
            EXPECT_FALSE(lines.empty());
            for (size_t i = 0; i < lines.size(); ++i) {
                const auto f = testing::splitFields(lines[i]);
                EXPECT_EQ(f.size(), 4u) << lines[i];
                if (f.size() != 4) continue;
                EXPECT_EQ(std::stoul(f[2]), f[3].size()) << lines[i];
                EXPECT_EQ(f[1] == "metadata", i == 0) << lines[i];
                if (i > 0) ids.insert(ordered_json::parse(f[3]).at("eventId").get<int>());
            }
        }
    }
    return ids;
}

class PipelineTest : public ::testing::Test {
  protected:
    PipelineTest()
        : dir_(testing::freshFolder()),
          queue_(std::make_shared<OperationQueue>("io.plurio.EventQueue", 1)),
          delegate_(std::make_shared<RecordingDelegate>(dir_)),
          uploader_(PLRUploader::create(queue_, delegate_)) {}

    void writeEvents(const std::filesystem::path& log, int from, int to) {
        for (int id = from; id < to; ++id) {
            auto op = std::make_shared<PLRWriteEventOperation>(
                std::make_shared<testing::FixedEvent>(
                    1700000000 + id, "custom", ordered_json{{"eventId", id}, {"text", "é\t\n"}}),
                metadata_, log);
            queue_->addOperation(op);
        }
    }

    testing::PinnedRoots roots_;
    ManualRunLoop loop_;
    testing::EchoMetadata metadata_;
    std::filesystem::path dir_;
    std::shared_ptr<OperationQueue> queue_;
    std::shared_ptr<RecordingDelegate> delegate_;
    std::shared_ptr<PLRUploader> uploader_;
};

TEST_F(PipelineTest, EventsWrittenReachTheServerOnceAndEveryStageFileIsGone) {
    auto server = TestServer::startHTTPS(TestPKI::shared().leafA());
    server->script("/events", {{202, "{}"}});
    testing::PipelineChain chain(queue_, uploader_, server->url("/events"));
    writeEvents(dir_ / "A.log", 0, 50);
    chain.fromLog(dir_ / "A.log");
    writeEvents(dir_ / "B.log", 50, 120);
    chain.fromLog(dir_ / "B.log");
    ASSERT_TRUE(delegate_->waitForFinished(2));
    std::multiset<int> expected;
    for (int i = 0; i < 120; ++i) expected.insert(i);
    EXPECT_EQ(eventIdsReceived(*server), expected);
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << testing::names(dir_);
}

// What an earlier run left at each stage is resumed there; nothing is sent twice.
TEST_F(PipelineTest, LeftoversResumeAtTheirStage) {
    auto server = TestServer::startHTTPS(TestPKI::shared().leafA());
    server->script("/events", {{202, "{}"}});
    {
        // An earlier run: three logs, taken as far as compression, packaging and nowhere.
        for (const auto& [name, from] :
             std::vector<std::pair<std::string, int>>{{"L1", 0}, {"L2", 10}, {"L3", 20}}) {
            for (int id = from; id < from + 10; ++id) {
                PLRWriteEventOperation op(std::make_shared<testing::FixedEvent>(
                                              id, "custom", ordered_json{{"eventId", id}}),
                                          metadata_, dir_ / (name + ".log"));
                op.main();
            }
        }
        PLRCompressLogOperation(dir_ / "L2.log", dir_ / "L2.gz").main();
        PLRCompressLogOperation(dir_ / "L3.log", dir_ / "L3.gz").main();
        const auto b = PLRPackageLogOperation::boundaryForCompressedURL(dir_ / "L3.gz");
        PLRPackageLogOperation(
            dir_ / "L3.gz", PLRPackageLogOperation::multipartURLForCompressedURL(dir_ / "L3.gz", b),
            b)
            .main();
        // A crash mid-line in the log still being written.
        std::ofstream(dir_ / "L1.log", std::ios::app) << "1700\tcustom\t12\t{\"eventI";
    }
    std::multiset<std::string> stages;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
        stages.insert(e.path().extension().string());
    ASSERT_EQ(stages, (std::multiset<std::string>{".log", ".gz", ".multipartmime"}));
    testing::PipelineChain chain(queue_, uploader_, server->url("/events"));
    chain.resume(dir_);
    ASSERT_TRUE(delegate_->waitForFinished(3));
    std::multiset<int> expected;
    for (int i = 0; i < 30; ++i) expected.insert(i);
    EXPECT_EQ(eventIdsReceived(*server), expected);
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << testing::names(dir_);
}

// Which waiting bodies the bound keeps goes by the age of their events: a body is as old as
// the log it was made from, however late it was compressed or packaged, so an earlier run's
// log packaged now never counts as newer than this run's own events.
TEST_F(PipelineTest, ABodyIsAsOldAsTheLogItWasMadeFrom) {
    using namespace std::chrono;
    const auto far = PLRFileUtils::Date::max();
    // Whole seconds on both clocks: the age set through one is read back through the other.
    auto seconds = [](auto t) { return duration_cast<std::chrono::seconds>(t.time_since_epoch()); };
    struct Case {
        const char* name;
        hours age;
    };
    for (const Case& c : std::vector<Case>{{"hours", hours(5)}, {"days", hours(24 * 40)}}) {
        SCOPED_TRACE(c.name);
        const auto dir = testing::freshFolder(c.name);
        writeEvents(dir / "OLD.log", 0, 3);
        queue_->waitUntilAllOperationsAreFinished();
        const auto written = system_clock::now() - c.age;
        std::filesystem::last_write_time(dir / "OLD.log",
                                         std::filesystem::file_time_type::clock::now() - c.age);
        EXPECT_NEAR(seconds(PLRFileUtils::fileCreatedDateAtURL(dir / "OLD.log", far)).count(),
                    seconds(written).count(), 2);
        PLRCompressLogOperation compress(dir / "OLD.log", dir / "OLD.gz");
        compress.main();
        ASSERT_TRUE(compress.success());
        EXPECT_NEAR(seconds(PLRFileUtils::fileCreatedDateAtURL(dir / "OLD.gz", far)).count(),
                    seconds(written).count(), 2);
        const auto boundary = PLRPackageLogOperation::boundaryForCompressedURL(dir / "OLD.gz");
        const auto body =
            PLRPackageLogOperation::multipartURLForCompressedURL(dir / "OLD.gz", boundary);
        PLRPackageLogOperation package(dir / "OLD.gz", body, boundary);
        package.main();
        ASSERT_TRUE(package.success());
        EXPECT_NEAR(seconds(PLRFileUtils::fileCreatedDateAtURL(body, far)).count(),
                    seconds(written).count(), 2);
    }
}

// Files that another program left in the events folder under the names of a log and of a
// compressed log are never sent; an earlier run's log beside them, cut off mid-line, still
// sends its whole lines.
TEST_F(PipelineTest, LeftoversOfAnotherProgramAreNeverSent) {
    auto server = TestServer::startHTTPS(TestPKI::shared().leafA());
    server->script("/events", {{202, "{}"}});
    writeEvents(dir_ / "L1.log", 0, 10);
    queue_->waitUntilAllOperationsAreFinished();
    std::ofstream(dir_ / "L1.log", std::ios::app) << "1700\tcustom\t12\t{\"eventI";
    testing::writeFile(dir_ / "OTHER.log", "another program's private notes\n");
    testing::writeGzipMembers(dir_ / "ARCHIVE.gz",
                              testing::gzipMember("another program's private archive\n"), 1);
    testing::PipelineChain chain(queue_, uploader_, server->url("/events"));
    chain.resume(dir_);
    ASSERT_TRUE(delegate_->waitForFinished(1));
    queue_->waitUntilAllOperationsAreFinished();
    std::multiset<int> expected;
    for (int i = 0; i < 10; ++i) expected.insert(i);
    EXPECT_EQ(eventIdsReceived(*server), expected);
    EXPECT_EQ(server->requestCount(), 1u);
    for (const auto& request : server->requests())
        for (const auto& part : request.parts)
            EXPECT_EQ(testing::gunzip(part.content).find("another program"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << testing::names(dir_);
}

// A leftover ".gz" too large for any body is no output of the kit's: it goes at the first
// start instead of being inflated and kept at every one, and the leftovers beside it still go.
TEST_F(PipelineTest, AnOversizedLeftoverGzipFileIsGoneAfterOneStart) {
    auto server = TestServer::startHTTPS(TestPKI::shared().leafA());
    server->script("/events", {{202, "{}"}});
    writeEvents(dir_ / "L1.log", 0, 10);
    queue_->waitUntilAllOperationsAreFinished();
    std::mt19937 engine(5);
    std::string noise(size_t(1) << 20, '\0');
    for (auto& c : noise) c = char(engine());
    testing::writeGzipMembers(dir_ / "BIG.gz", testing::gzipMember(noise), 65);
    ASSERT_GT(std::filesystem::file_size(dir_ / "BIG.gz"), TRNQueueFile::kLargestFile);
    testing::PipelineChain chain(queue_, uploader_, server->url("/events"));
    chain.resume(dir_);
    ASSERT_TRUE(delegate_->waitForFinished(1));
    queue_->waitUntilAllOperationsAreFinished();
    std::multiset<int> expected;
    for (int i = 0; i < 10; ++i) expected.insert(i);
    EXPECT_EQ(eventIdsReceived(*server), expected);
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << testing::names(dir_);
}

// Bodies that no run of the pipeline could have made: an empty one is removed unsent; one that
// begins as a body of its own but was cut off still goes out once, and the server's refusal
// removes it.
TEST_F(PipelineTest, BrokenLeftoverBodiesAreSentOnceAndRemovedWhenRefused) {
    auto server = TestServer::startHTTPS(TestPKI::shared().leafA());
    server->script("/events", {{400, "malformed"}});
    testing::writeFile(dir_ / "EMPTY.multipartmime", "");
    testing::writeFile(dir_ / "CUT.multipartmime", "MIME-Version: 1.0\r\n--CUT\r\nContent-Disp");
    testing::PipelineChain chain(queue_, uploader_, server->url("/events"));
    chain.resume(dir_);
    ASSERT_TRUE(delegate_->waitForFinished(1));
    loop_.advance(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server->requestCount(), 1u);
    ASSERT_EQ(delegate_->finished().size(), 1u);
    EXPECT_EQ(delegate_->finished()[0].name, "CUT");
    for (const auto& f : delegate_->finished()) {
        ASSERT_TRUE(f.error) << f.name;
        EXPECT_EQ(f.error->code, -5) << f.name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << testing::names(dir_);
}

// A server that is down for a while: the bodies wait out their back-off and then go.
TEST_F(PipelineTest, BodiesWaitWhileTheServerIsInTroubleThenGo) {
    auto server = TestServer::startHTTPS(TestPKI::shared().leafA());
    server->script("/events", {{503, ""}, {503, ""}, {503, ""}, {503, ""}, {202, "{}"}});
    testing::PipelineChain chain(queue_, uploader_, server->url("/events"));
    writeEvents(dir_ / "A.log", 0, 5);
    chain.fromLog(dir_ / "A.log");
    writeEvents(dir_ / "B.log", 5, 10);
    chain.fromLog(dir_ / "B.log");
    ASSERT_TRUE(
        testing::advanceUntil(loop_, 60, [&] { return delegate_->finished().size() == 2; }));
    for (const auto& f : delegate_->finished()) EXPECT_FALSE(f.error) << f.name;
    EXPECT_EQ(server->requestCount(), 6u);
    std::multiset<int> expected;
    for (int i = 0; i < 10; ++i) expected.insert(i);
    EXPECT_EQ(eventIdsReceived(*server, 4), expected);
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << testing::names(dir_);
}

// A child run of the pipeline: its pid and the ids it reported written, read as it goes.
class ChildRun {
  public:
    ChildRun(const std::filesystem::path& dir, const std::string& url, int first, int count) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            const std::string a = std::to_string(first), b = std::to_string(count);
            execl(WV_PIPELINE_CHILD, WV_PIPELINE_CHILD, dir.c_str(), url.c_str(), a.c_str(),
                  b.c_str(), "7", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        reader_ = std::thread([this, fd = fds[0]] {
            FILE* in = fdopen(fd, "r");
            char line[64];
            while (fgets(line, sizeof line, in)) {
                std::lock_guard lock(mutex_);
                int id;
                if (sscanf(line, "W %d", &id) == 1) written_.insert(id);
                if (line[0] == 'R') ready_ = true;
                changed_.notify_all();
            }
            fclose(in);
        });
    }
    // The exit status, or 128 + the signal.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        reader_.join();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void kill() { ::kill(pid_, SIGKILL); }
    // True once the child has started its work (false when it ended before).
    bool waitUntilReady() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ready_; });
    }
    std::set<int> written() const {
        std::lock_guard lock(mutex_);
        return written_;
    }

  private:
    pid_t pid_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    std::set<int> written_;
};

// Runs killed at seeded random moments, then one left to finish: every event a run reported
// written arrives, in exactly one body (a body may arrive again when a run died after the
// server had answered it and before it was deleted), as whole lines under a metadata line.
TEST(PipelineReliability, RunsKilledAtRandomMomentsLoseAndDuplicateNothing) {
    const auto dir = testing::freshFolder();
    auto server = TestServer::startHTTP();
    server->script("/events", {{202, "{}"}});
    std::mt19937 random(20261210);
    std::set<int> written;
    for (int round = 0; round < 12; ++round) {
        ChildRun child(dir, server->url("/events"), round * 1000, 40 + round * 5);
        ASSERT_TRUE(child.waitUntilReady());
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 300000));
        child.kill();
        child.wait();
        for (int id : child.written()) written.insert(id);
    }
    ChildRun last(dir, server->url("/events"), 99000, 10);
    EXPECT_EQ(last.wait(), 0) << "the last run did not empty the folder: " << testing::names(dir);
    for (int id : last.written()) written.insert(id);
    EXPECT_GT(written.size(), 10u);

    std::map<int, std::set<std::string>> bodiesOf;
    for (const auto& r : server->requests()) {
        const std::string boundary = r.headers.value("Content-Type").value_or("");
        for (const auto& part : r.parts) {
            const auto lines = testing::splitLines(testing::gunzip(part.content));
            ASSERT_FALSE(lines.empty());
            for (size_t i = 0; i < lines.size(); ++i) {
                const auto f = testing::splitFields(lines[i]);
                ASSERT_EQ(f.size(), 4u) << lines[i];
                ASSERT_EQ(std::stoul(f[2]), f[3].size()) << lines[i];
                ASSERT_EQ(f[1] == "metadata", i == 0) << lines[i];
                if (i > 0)
                    bodiesOf[ordered_json::parse(f[3]).at("eventId").get<int>()].insert(boundary);
            }
        }
    }
    for (int id : written) {
        ASSERT_TRUE(bodiesOf.count(id)) << "event " << id << " was lost";
    }
    for (const auto& [id, bodies] : bodiesOf) {
        EXPECT_EQ(bodies.size(), 1u) << "event " << id << " arrived in different bodies";
    }
}

// Two copies of the program started together on one profile both find the same leftovers: a
// log, a compressed log, and a log beside the compressed log a crash left before removing it.
// Each run cleans the folder up, takes every leftover through its stages, and sends every body
// it can claim, removing it once sent, as its uploader does. Each leftover must leave exactly
// once, and none may stay: a body made again from a leftover both runs took, after the other
// run had sent and removed its own, goes twice. The race is narrow, so it is run many times.
TEST(PipelineCopies, TwoRunsStartedTogetherSendEachLeftoverOnce) {
    constexpr int kRounds = 150;
    const std::vector<std::string> kinds = {"LOG", "COMPRESSED", "BOTH"};
    std::map<std::string, int> wrong;  // a leftover and how often it was sent, when not once
    std::string left;
    for (int round = 0; round < kRounds && wrong.empty() && left.empty(); ++round) {
        const auto dir = testing::freshFolder("round " + std::to_string(round));
        for (const auto& kind : kinds) {
            const std::string text = "1\tmetadata\t2\t{}\n2\tcustom\t2\t{}\n";
            if (kind != "COMPRESSED") testing::writeFile(dir / (kind + ".log"), text);
            if (kind != "LOG") testing::writeFile(dir / (kind + ".gz"), wv::test::gzip(text));
        }
        std::mutex mutex;
        std::map<std::string, int> sent;
        auto send = [&](const std::filesystem::path& body) {
            const auto claim = TRNItemClaim::claim(body);
            const auto bytes = claim ? TRNQueueFile::read(body) : std::nullopt;
            if (!bytes) return;
            std::filesystem::remove(body);
            const std::regex part("filename=\"([^\"]+)\\.gz\"");
            std::lock_guard lock(mutex);
            for (std::sregex_iterator it(bytes->begin(), bytes->end(), part), end; it != end; ++it)
                ++sent[(*it)[1]];
        };
        auto package = [&](const std::filesystem::path& gz) {
            const auto boundary = PLRPackageLogOperation::boundaryForCompressedURL(gz);
            PLRPackageLogOperation op(
                gz, PLRPackageLogOperation::multipartURLForCompressedURL(gz, boundary), boundary);
            op.main();
            send(op.packagedLogURL());
        };
        std::atomic<int> starting{2};
        auto run = [&] {
            PLRCleanupFilesOperation::Paths logs, compressed;
            PLRCleanupFilesOperation cleanup(dir, 100);
            cleanup.setSuccessBlock([&](const auto& l, const auto& c, const auto&) {
                logs = l;
                compressed = c;
            });
            for (--starting; starting > 0;) std::this_thread::yield();
            cleanup.main();
            for (const auto& log : logs) {
                const auto gz = PLRCompressLogOperation::compressedURLForUncompressedURL(log);
                PLRCompressLogOperation(log, gz).main();
                package(gz);
            }
            for (const auto& gz : compressed) package(gz);
        };
        std::thread first(run), second(run);
        first.join();
        second.join();
        for (const auto& kind : kinds)
            if (sent[kind] != 1) wrong[kind + " in round " + std::to_string(round)] = sent[kind];
        left = testing::names(dir);
    }
    EXPECT_EQ(wrong, (std::map<std::string, int>{}));
    EXPECT_EQ(left, "");
}

}  // namespace
}  // namespace wv
