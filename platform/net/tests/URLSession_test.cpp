/*
 * Exercises URLSession end to end against loopback servers. TestServer replays scripted replies
 * per path and records each request it parses. RawServer writes raw reply bytes and then closes,
 * resets, holds or drops the connection, which lets a test produce replies that HTTP libraries
 * would not. The helpers fetch and send run one task, wait for its completion on a promise, and
 * flag a missing or repeated completion. OwnTemporaryFolder and SmallDisk point TMPDIR at a
 * watched folder and cap file sizes, and restore both when they are destroyed. Tests that depend
 * on process-wide state (TMPDIR, resource limits, mapped modules, thread names) set and restore it
 * inside the test.
 */
#include "platform/net/URLSession.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "platform/foundation/EachTest.h"
#include "platform/foundation/Log.h"
#include "platform/net/TrustAnchors.h"
#include "platform/net/testing/RawServer.h"
#include "platform/net/testing/TestServer.h"

namespace wv::net {
namespace {

using testing::RawReply;
using testing::RawServer;
using testing::ScriptedReply;
using testing::TestPKI;
using testing::TestServer;

// Holds the completion's three arguments as they were received. code() is 0 when there is no
// error, so success can be checked with the same comparison as a failure code.
struct Outcome {
    std::optional<std::string> data;
    std::optional<URLResponse> response;
    std::optional<Error> error;
    int64_t code() const { return error ? error->code : 0; }
};

// Runs one data task and waits for its completion; fails the test on a second completion.
Outcome fetch(URLSession& session, URLRequest request, double wait = 10) {
    // The counter and promise are shared with the completion, so a completion that arrives after
    // this helper has returned still touches live objects. Only the first call sets the promise: a
    // second set_value would throw.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto task = session.dataTask(std::move(request),
                                 [calls, promise](auto data, auto response, auto error) {
                                     if (++*calls == 1) promise->set_value({data, response, error});
                                 });
    // A session that refuses the task returns null. In that case nothing is resumed and the
    // Outcome carries a placeholder error.
    if (!task) return {std::nullopt, std::nullopt, Error{"no task", 0, {}}};
    auto future = promise->get_future();
    task->resume();
    // On a timeout the failure is recorded and an empty Outcome is returned. The task keeps
    // running, and its completion later lands in the shared promise, which nobody reads.
    if (future.wait_for(std::chrono::duration<double>(wait)) != std::future_status::ready) {
        ADD_FAILURE() << "no completion within " << wait << " s";
        return {};
    }
    // A short pause gives a second, wrong completion time to arrive and raise the count before it
    // is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(*calls, 1) << "completion called more than once";
    return future.get();
}

// The timeout becomes the request's own, and the helper waits ten seconds longer. That way the
// task's timeout fires first; for example, 0.6 gives a wait of 10.6 s.
Outcome fetch(URLSession& session, const std::string& url, double timeout = 10) {
    return fetch(session, URLRequest(url, timeout), timeout + 10);
}

std::shared_ptr<URLSession> plainSession() {
    return URLSession::create(URLSessionConfiguration::defaultSessionConfiguration());
}

TEST(URLSession, DataTaskReturnsBodyStatusAndHeadersWhateverTheirCase) {
    auto server = TestServer::startHTTP();
    // The arguments are status, body, headers and content type. The header is scripted in lower
    // case and then looked up in mixed case on the response.
    server->script("/hello", {{200, "hi there", {{"x-request-id", "r-1"}}, "application/json"}});
    auto session = plainSession();
    Outcome o = fetch(*session, server->url("/hello"));
    ASSERT_FALSE(o.error) << o.error->description();
    EXPECT_EQ(o.data, "hi there");
    ASSERT_TRUE(o.response);
    EXPECT_EQ(o.response->statusCode, 200);
    EXPECT_EQ(o.response->headers.value("X-Request-Id"), "r-1");
    EXPECT_EQ(o.response->headers.value("content-type"), "application/json");
}

TEST(URLSession, ARedirectIsFollowedUnlessTheRequestSaysNot) {
    struct Case {
        const char* name;
        bool follows;
        int status;
        size_t requests;
    };
    // Followed: the 302 and then /to make two requests ending in 200. Not followed: the 302 itself
    // is the answer, after a single request.
    for (const auto& c :
         std::vector<Case>{{"followed", true, 200, 2}, {"not followed", false, 302, 1}}) {
        auto server = TestServer::startHTTP();
        // A one-reply script repeats its last reply, so every request to /from gets the same 302.
        server->script("/from", {{302, "", {{"Location", "/to"}}}});
        server->script("/to", {{200, "arrived"}});
        auto session = plainSession();
        URLRequest request(server->url("/from"));
        request.followsRedirects = c.follows;
        Outcome o = fetch(*session, request);
        ASSERT_FALSE(o.error) << c.name;
        ASSERT_TRUE(o.response) << c.name;
        EXPECT_EQ(o.response->statusCode, c.status) << c.name;
        EXPECT_EQ(server->requestCount(), c.requests) << c.name;
        if (!c.follows) {
            EXPECT_EQ(o.response->headers.value("Location"), "/to") << c.name;
        }
    }
}

TEST(URLSession, AnEmptyBodyIsEmptyDataAndAServerErrorIsNoTransportError) {
    auto server = TestServer::startHTTP();
    // A 204 with no content type. Its data must be an empty string rather than absent.
    server->script("/e", {{204, "", {}, ""}});
    server->script("/fail", {{503, "down"}});
    auto session = plainSession();
    Outcome empty = fetch(*session, server->url("/e"));
    ASSERT_FALSE(empty.error);
    EXPECT_EQ(empty.data, "");
    Outcome fail = fetch(*session, server->url("/fail"));
    // An HTTP error status is a response like any other: the task reports no error and hands back
    // the 503.
    ASSERT_FALSE(fail.error);
    EXPECT_EQ(fail.response->statusCode, 503);
}

TEST(URLSession, SendsMethodBodyAndHeadersWithARequestFieldBeatingTheConfiguration) {
    auto server = TestServer::startHTTP();
    server->script("/p", {{201}});
    URLSessionConfiguration config;
    config.HTTPAdditionalHeaders.set("X-Shared", "config");
    config.HTTPAdditionalHeaders.set("X-Only-Config", "c");
    auto session = URLSession::create(config);
    URLRequest request(server->url("/p"));
    request.httpMethod = "PUT";
    // A body with a NUL inside checks that it is sent by its length and not cut at the first zero
    // byte.
    request.body = std::string("a\0b", 3);
    // The lower-case request field must replace the configuration's X-Shared whatever its case,
    // while fields only in the configuration still go out.
    request.headers.set("x-shared", "request");
    fetch(*session, request);
    ASSERT_EQ(server->requestCount(), 1u);
    auto r = server->requests()[0];
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.body, std::string("a\0b", 3));
    EXPECT_EQ(r.headers.value("X-Shared"), "request");
    EXPECT_EQ(r.headers.value("X-Only-Config"), "c");
    EXPECT_FALSE(r.headers.contains("Expect"));
}

// Every field goes out as one line as it stands: a line break in a name or value taken from
// outside (a locale name from the environment) would reach the server as a header of its own.
TEST(URLSession, AFieldWithALineBreakNeverReachesTheServerAsAnotherHeader) {
    // Captures the log lines that the refused fields produce, so they do not reach the test's
    // output.
    LogCapture log;
    auto server = TestServer::startHTTP();
    server->script("/p", {{200}});
    URLSessionConfiguration config;
    // HTTPHeaders::set refuses a value with a line break and leaves the fields unchanged, so
    // neither this field nor its injected text is ever stored. The return values are not checked
    // here.
    config.HTTPAdditionalHeaders.set("X-From-Config", "c\r\nX-Injected-By-Config: yes");
    auto session = URLSession::create(config);
    URLRequest request(server->url("/p"));
    request.headers.set("Accept-Language", "de_DE\r\nX-Injected: yes");
    request.headers.set("Content-Language", "de_DE\nX-Injected-By-LF: yes");
    request.headers.set("X-Name\r\nX-Injected-By-Name", "yes");
    request.headers.set("X-Kept", "k");
    // Refused fields do not fail the request; it goes out with the rest.
    EXPECT_EQ(fetch(*session, request).code(), 0);
    ASSERT_EQ(server->requestCount(), 1u);
    const auto headers = server->requests()[0].headers;
    // Neither the refused fields under their own names nor the text smuggled after the line breaks
    // may appear among the headers the server parsed.
    for (const char* name :
         {"X-Injected", "X-Injected-By-Config", "X-Injected-By-LF", "X-Injected-By-Name",
          "Accept-Language", "Content-Language", "X-From-Config"})
        EXPECT_FALSE(headers.contains(name)) << name << ": " << headers.value(name).value_or("");
    EXPECT_EQ(headers.value("X-Kept"), "k");
}

TEST(URLSession, UploadTaskStreamsTheFileAndAMissingFileFailsAtOnce) {
    auto server = TestServer::startHTTP();
    server->script("/up", {{200, "ok"}});
    const std::string path = std::filesystem::temp_directory_path() / "wv-upload-test.bin";
    // 300000 bytes with one newline inside, compared byte for byte on arrival, so any change or
    // truncation of the streamed file shows.
    std::string payload(300000, 'x');
    payload[12345] = '\n';
    std::ofstream(path, std::ios::binary) << payload;
    auto session = plainSession();
    URLRequest request(server->url("/up"));
    request.httpMethod = "POST";
    // An upload task takes its body from the file, and this in-memory body must not be sent.
    request.body = "ignored";
    request.headers.set("Content-Type", "application/octet-stream");

    auto promise = std::make_shared<std::promise<Outcome>>();
    auto task = session->uploadTask(request, path, [promise](auto d, auto r, auto e) {
        promise->set_value({d, r, e});
    });
    task->resume();
    // Waits without a limit: a hang here means the upload never completed.
    Outcome o = promise->get_future().get();
    ASSERT_FALSE(o.error) << o.error->description();
    ASSERT_EQ(o.response->statusCode, 200) << *o.data;
    ASSERT_EQ(server->requestCount(), 1u);
    EXPECT_EQ(server->requests()[0].body, payload);
    EXPECT_EQ(task->kind(), URLSessionTask::Kind::Upload);

    auto missing = std::make_shared<std::promise<Outcome>>();
    session
        ->uploadTask(request, path + ".absent",
                     [missing](auto d, auto r, auto e) {
                         missing->set_value({d, r, e});
                     })
        ->resume();
    // A missing file completes at once with FileDoesNotExist. The unchanged request count shows
    // that no connection carried it.
    EXPECT_EQ(missing->get_future().get().code(), URLError::FileDoesNotExist);
    EXPECT_EQ(server->requestCount(), 1u);
    std::filesystem::remove(path);
}

// Runs one upload task from a file, or a data task with the same body in memory.
Outcome send(URLSession& session, URLRequest request, const std::string& file,
             const std::string& payload) {
    // An empty file name selects the in-memory path, so one test can run the same exchange both
    // ways.
    if (file.empty()) {
        request.body = payload;
        return fetch(session, std::move(request));
    }
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto task = session.uploadTask(std::move(request), file, [promise](auto d, auto r, auto e) {
        promise->set_value({d, r, e});
    });
    task->resume();
    auto future = promise->get_future();
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "no completion within 10 s";
        return {};
    }
    return future.get();
}

// An upload's body is the regular file named, never what a link there points at, nor a pipe
// or a folder: each fails at once and nothing is sent.
TEST(URLSession, AnUploadSendsARegularFileOnlyAndFollowsNoLink) {
    auto server = TestServer::startHTTP();
    server->script("/up", {{200, "ok"}});
    // The folder name carries the process id so that parallel runs do not collide, and it is
    // emptied first in case an earlier run left it behind.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("wv-upload-kinds-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "a folder");
    std::ofstream(folder / "secret", std::ios::binary) << "the user's secret";
    // The link points at a readable regular file. Refusing it therefore shows that the link is not
    // followed, rather than that the target is unreadable.
    std::filesystem::create_symlink(folder / "secret", folder / "link");
    // A named pipe would block a reader until some writer appeared; the upload must refuse it
    // instead of waiting.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    auto session = plainSession();
    URLRequest request(server->url("/up"));
    request.httpMethod = "POST";
    // A link and a pipe both count as unreadable. A folder has its own code.
    const std::pair<const char*, int64_t> cases[] = {
        {"link", URLError::NoPermissionsToReadFile},
        {"pipe", URLError::NoPermissionsToReadFile},
        {"a folder", URLError::FileIsDirectory},
    };
    for (const auto& [name, code] : cases) {
        const Outcome o = send(*session, request, (folder / name).string(), "");
        ASSERT_TRUE(o.error) << name;
        EXPECT_EQ(o.code(), code) << name;
    }
    // No case may open a connection: every refusal comes before anything is sent.
    EXPECT_EQ(server->requestCount(), 0u);
    std::filesystem::remove_all(folder);
}

// libcurl sends a body again when a reused connection turns out dead, on a 307 and on an
// authentication retry; it can only do so from a body it can rewind.
TEST(URLSession, ABodyIsSentAgainFromItsStartWhenTheExchangeMustBeRepeated) {
    const std::string path = std::filesystem::temp_directory_path() /
                             ("wv-resend-test-" + std::to_string(getpid()) + ".bin");
    // The marker bytes at the start and at 150000 make a resend that starts from the wrong offset
    // fail the byte comparison.
    std::string payload(200000, 'b');
    payload[0] = 'A';
    payload[150000] = 'Z';
    std::ofstream(path, std::ios::binary) << payload;

    // Each repeat is run twice: once with the body streamed from the file and once from memory.
    for (const std::string& file : {path, std::string()}) {
        const std::string what = file.empty() ? "memory body" : "file body";
        {
            // The first exchange leaves the connection kept alive; the server then drops the
            // upload that reuses it, so libcurl must send it again on a new connection.
            RawServer server(
                {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", RawReply::Then::DropNext},
                 {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n"
                  "\r\ndone",
                  RawReply::Then::Close, true}});
            auto session = plainSession();
            // This reply has a Content-Length and no close, so the connection stays pooled. The
            // server then drops the next request on it, which is the upload.
            ASSERT_EQ(fetch(*session, server.url("/first")).code(), 0) << what;
            URLRequest request(server.url("/up"));
            request.httpMethod = "POST";
            const Outcome o = send(*session, request, file, payload);
            ASSERT_FALSE(o.error) << what << ": " << o.error->description();
            EXPECT_EQ(o.data, "done") << what;
            const auto heads = server.requests();
            // Three heads: /first, the upload that was dropped, and the upload sent again. Both
            // uploads must end with the whole payload.
            ASSERT_EQ(heads.size(), 3u) << what;
            EXPECT_EQ(heads[1].substr(heads[1].size() - payload.size()), payload) << what;
            EXPECT_EQ(heads[2].rfind("POST /up ", 0), 0u) << what;
            EXPECT_EQ(heads[2].substr(heads[2].size() - payload.size()), payload) << what;
        }
        {
            auto server = TestServer::startHTTP();
            // A 307 keeps the method and the body, so the redirected request must be a POST that
            // carries the payload again.
            server->script("/up", {{307, "", {{"Location", "/moved"}}}});
            server->script("/moved", {{200, "moved"}});
            auto session = plainSession();
            URLRequest request(server->url("/up"));
            request.httpMethod = "POST";
            request.headers.set("Content-Type", "application/octet-stream");
            const Outcome o = send(*session, request, file, payload);
            ASSERT_FALSE(o.error) << what << ": " << o.error->description();
            EXPECT_EQ(o.data, "moved") << what;
            const auto requests = server->requests();
            ASSERT_EQ(requests.size(), 2u) << what;
            EXPECT_EQ(requests[1].path, "/moved") << what;
            EXPECT_EQ(requests[1].method, "POST") << what;
            EXPECT_EQ(requests[1].body, payload) << what;
        }
    }
    std::filesystem::remove(path);
}

// A server may answer before it has read the body: one that reads the request head only,
// says 200 and "Connection: close", and never reads on. libcurl then stops sending and ends
// the exchange as a success although most of the body never left; a success for bytes the
// server never got would have the caller delete what it sent. A refusal that comes early is
// the server's answer whatever it read, as HTTP allows, and a 303 that turns the request into
// a bodyless GET leaves no body to miss.
TEST(URLSession, ASuccessAnsweredBeforeTheWholeBodyWentIsALostConnection) {
    const std::string path = std::filesystem::temp_directory_path() /
                             ("wv-early-reply-" + std::to_string(getpid()) + ".bin");
    // Incompressible and larger than what the loopback's socket buffers take unread.
    std::mt19937 random(7);
    std::string payload(8 << 20, '\0');
    for (char& c : payload) c = char(random());
    std::ofstream(path, std::ios::binary) << payload;
    // The tail of a reply: a two-byte JSON body and a request to close. It is shared by the 200,
    // 413 and 303 replies.
    const std::string close = "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + close;
    // The connection stays open and unread: only the reply ends the exchange.
    const auto held = [](std::string reply) {
        return RawReply{std::move(reply), RawReply::Then::Hold};
    };
    struct Case {
        const char* name;
        std::vector<RawReply> replies;
        int64_t code;
        int status;
    };
    // Early 200 and 204 replies become NetworkConnectionLost with no response. A 413 is passed on
    // as the server's status. After a 303 the follow-up GET has no body to lose, so its 200
    // stands.
    const Case cases[] = {
        {"200", {held(ok)}, URLError::NetworkConnectionLost, 0},
        {"204", {held("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n")},
         URLError::NetworkConnectionLost, 0},
        {"413", {held("HTTP/1.1 413 Payload Too Large\r\n" + close)}, 0, 413},
        {"303, then 200",
         {held("HTTP/1.1 303 See Other\r\nLocation: /done\r\n" + close), held(ok)}, 0, 200},
    };
    for (const std::string& file : {path, std::string()}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (file.empty() ? ", memory body" : ", file body"));
            RawServer server(c.replies);
            auto session = plainSession();
            URLRequest request(server.url("/up"));
            request.httpMethod = "POST";
            const Outcome o = send(*session, request, file, payload);
            // A status of 0 in a case means the response is not checked, since a lost connection
            // delivers none.
            EXPECT_EQ(o.code(), c.code);
            if (c.status) {
                ASSERT_TRUE(o.response);
                EXPECT_EQ(o.response->statusCode, c.status);
            }
        }
    }
    std::filesystem::remove(path);
}

// A caller that only needs its body taken tells by the task a reply that failed after the
// status from a status the server gave before it had the whole body.
TEST(URLSession, ATaskTellsWhetherItsWholeBodyHadGoneWhenTheStatusCame) {
    const std::string path = std::filesystem::temp_directory_path() /
                             ("wv-body-gone-" + std::to_string(getpid()) + ".bin");
    std::mt19937 random(9);
    std::string payload(8 << 20, '\0');  // more than the loopback's buffers take unread
    for (char& c : payload) c = char(random());
    std::ofstream(path, std::ios::binary) << payload;
    // A reply that promises 100 bytes and sends 3 before the connection closes.
    const std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc";
    // A head that never ends: one field longer than any the library takes.
    const std::string endless = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(300 << 10, 'p');
    struct Case {
        const char* name;
        RawReply reply;
        bool sentWhole;
        int64_t code;
        int status;  // 0: no response
    };
    // sentWhole is true only where the server read the whole body before replying. An early answer
    // or no answer leaves it false.
    const Case cases[] = {
        {"body read, then the reply cut", {cut, RawReply::Then::Close, true}, true,
         URLError::NetworkConnectionLost, 200},
        {"answered before the body was read",
         {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}",
          RawReply::Then::Hold, false},
         false, URLError::NetworkConnectionLost, 200},
        {"no answer", {"", RawReply::Then::Close, true}, false, URLError::NetworkConnectionLost,
         0},
        // The status is the server's answer although its head went on past every limit.
        {"body read, then a head too long", {endless, RawReply::Then::Close, true}, true,
         URLError::CannotParseResponse, 200},
        // So it is when the connection closes within the head: the reply is cut.
        {"body read, then the head cut",
         {"HTTP/1.1 201 Created\r\nX-A: b", RawReply::Then::Close, true}, true,
         URLError::NetworkConnectionLost, 201},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server({c.reply});
        auto session = plainSession();
        URLRequest request(server.url("/up"));
        request.httpMethod = "POST";
        auto done = std::make_shared<std::promise<Outcome>>();
        auto task = session->uploadTask(request, path, [done](auto d, auto r, auto e) {
            done->set_value({d, r, e});
        });
        task->resume();
        auto future = done->get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const Outcome o = future.get();
        EXPECT_EQ(o.code(), c.code);
        EXPECT_EQ(o.response ? o.response->statusCode : 0, c.status);
        // The flag lets a caller tell apart a reply that failed after the body had gone from a
        // status that came while the body was still being sent.
        EXPECT_EQ(task->sentWholeBodyBeforeResponse(), c.sentWhole);
    }
    std::filesystem::remove(path);
}

TEST(URLSession, DownloadFileHoldsTheBodyUntilTheCompletionReturnsThenIsDeleted) {
    auto server = TestServer::startHTTP();
    std::string body(100000, 'd');
    server->script("/f", {{200, body}});
    auto session = plainSession();
    std::promise<std::pair<std::string, std::string>> seen;
    session
        ->downloadTask(URLRequest(server->url("/f")),
                       [&](auto path, auto, auto error) {
                           ASSERT_FALSE(error);
                           ASSERT_TRUE(path);
                           std::ifstream in(*path, std::ios::binary);
                           std::string content((std::istreambuf_iterator<char>(in)), {});
                           seen.set_value({*path, content});
                       })
        ->resume();
    auto [path, content] = seen.get_future().get();
    EXPECT_EQ(content, body);
    // Deletion may follow the completion's return on another thread, so the test polls for up to a
    // second (100 tries at 10 ms).
    for (int i = 0; i < 100 && std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Sends downloads' temporary files into a folder of the test's own, so that a leftover is seen;
// the folder and the old setting are restored on the way out.
class OwnTemporaryFolder {
  public:
    OwnTemporaryFolder() {
        // Named by process id so that two test processes never share the folder they watch.
        folder_ = std::filesystem::temp_directory_path() /
                  ("wv-own-tmp-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        // Remembers whether TMPDIR was set, so the destructor can restore the old value or unset
        // it again.
        if (const char* t = std::getenv("TMPDIR")) oldTmp_ = t;
        ::setenv("TMPDIR", folder_.c_str(), 1);
    }
    ~OwnTemporaryFolder() {
        if (oldTmp_)
            ::setenv("TMPDIR", oldTmp_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::filesystem::remove_all(folder_);
    }
    // Lists the file names left in the folder. The tests expect an empty list once downloads have
    // ended.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder_))
            names.push_back(e.path().filename());
        return names;
    }

  private:
    std::filesystem::path folder_;
    std::optional<std::string> oldTmp_;
};

// Holds every file this process writes to `bytes` (a write past it fails with EFBIG instead of
// killing the process), with the temporary files in a folder of the test's own.
class SmallDisk : public OwnTemporaryFolder {
  public:
    explicit SmallDisk(rlim_t bytes) {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
        // process.
        oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // Only the soft limit is lowered; the hard limit stays, so the destructor can raise it
        // back.
        rlimit small = old_;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    // Runs before the base destructor, so the size limit is lifted before the temporary folder is
    // removed.
    ~SmallDisk() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldSignal_);
    }

  private:
    rlimit old_{};
    void (*oldSignal_)(int) = SIG_DFL;
};

TEST(URLSession, ADownloadOntoAFullDiskFailsOnceAndLeavesNoFile) {
    auto server = TestServer::startHTTP();
    // 512 KiB sent as octet-stream, so it is not compressed and the download really has to write
    // far past the 16 KiB limit.
    server->script("/big", {{200, std::string(512 * 1024, 'b'), {}, "application/octet-stream"}});
    auto session = plainSession();
    // Set after the server and session have started. From here on the limit applies to every file
    // this process writes.
    SmallDisk disk(16 * 1024);
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto promise = std::make_shared<std::promise<std::pair<bool, int64_t>>>();
    session
        ->downloadTask(URLRequest(server->url("/big")),
                       [calls, promise](auto path, auto, auto error) {
                           if (++*calls == 1)
                               promise->set_value({path.has_value(), error ? error->code : 0});
                       })
        ->resume();
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [gotPath, code] = future.get();
    // Time for a second, wrong completion to arrive before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(*calls, 1);
    EXPECT_FALSE(gotPath);
    EXPECT_EQ(code, URLError::CannotWriteToFile);
    // The partly written temporary file must have been removed after the failed write.
    EXPECT_EQ(disk.files(), std::vector<std::string>{});
}

// A TMPDIR the program cannot write into (a read-only mount; /proc stands in for one, for any
// user) or that names no folder: downloads go to /tmp instead of failing at every start.
TEST(URLSession, ADownloadGoesToTmpWhenTheTemporaryFolderCannotTakeIt) {
    auto server = TestServer::startHTTP();
    const std::string body(30000, 'r');
    // Two replies, one for each TMPDIR tried below.
    server->script("/f", {{200, body}, {200, body}});
    auto session = plainSession();
    std::optional<std::string> oldTmp;
    if (const char* t = std::getenv("TMPDIR")) oldTmp = t;
    for (const char* folder : {"/proc", "/nonexistent-wv-folder"}) {
        SCOPED_TRACE(folder);
        ::setenv("TMPDIR", folder, 1);
        auto seen = std::make_shared<std::promise<std::pair<std::string, std::string>>>();
        session
            ->downloadTask(URLRequest(server->url("/f")),
                           [seen](auto path, auto, auto error) {
                               std::string content;
                               if (path) {
                                   std::ifstream in(*path, std::ios::binary);
                                   content.assign(std::istreambuf_iterator<char>(in), {});
                               }
                               // An error is kept as its description so a failure prints why. An
                               // empty string means success.
                               seen->set_value({error ? error->description() : std::string(),
                                                content});
                           })
            ->resume();
        auto future = seen->get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto [error, content] = future.get();
        EXPECT_EQ(error, "");
        // Compared with == so that a mismatch prints two sizes instead of 30000 characters.
        EXPECT_TRUE(content == body) << content.size() << " bytes of " << body.size();
    }
    // TMPDIR is restored by hand here, since this test uses no OwnTemporaryFolder.
    if (oldTmp)
        ::setenv("TMPDIR", oldTmp->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// Run by the test below in a process of its own: a download under way when the process ends.
TEST(URLSession, DISABLED_ProcessEndsMidDownload) {
    auto server = TestServer::startHTTP();
    ScriptedReply trickle;
    trickle.body = std::string(64 * 1024, 't');
    trickle.contentType = "application/octet-stream";
    trickle.chunkSize = 1024;
    // 64 chunks of 1 KiB, 0.05 s apart.
    trickle.chunkInterval = 0.05;  // 3.2 s in all
    server->script("/trickle", {trickle});
    auto session = plainSession();
    session->downloadTask(URLRequest(server->url("/trickle")), [](auto, auto, auto) {})->resume();
    ASSERT_TRUE(server->waitForRequests(1, 5));
    // Time for part of the body to reach the temporary file before the process ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The parent looks for this line to know that the download was running when the child ended.
    std::printf("download under way\n");
    std::fflush(stdout);
    // Ends the process from inside the test, with the download still running and its completion
    // never delivered.
    std::exit(0);
}

// A program may end while a download runs, or before its completion is delivered: what had
// come until then is not left in the temporary folder.
TEST(URLSession, ADownloadCutShortByTheProcessEndingLeavesNoFile) {
    // The folder is set up before the child runs and is checked after it exits.
    OwnTemporaryFolder tmp;
    // Runs this binary again with only the disabled test, whose prefix keeps it out of an ordinary
    // run.
    const auto run = test::runThisProgramAgain("URLSession.DISABLED_ProcessEndsMidDownload");
    EXPECT_EQ(run.status, 0) << run.output;
    ASSERT_NE(run.output.find("download under way"), std::string::npos) << run.output;
    EXPECT_EQ(tmp.files(), std::vector<std::string>{});
}

TEST(URLSession, ADownloadWhoseCompletionIsNeverDeliveredLeavesNoFile) {
    auto server = TestServer::startHTTP();
    server->script("/f", {{200, std::string(20000, 'd'), {}, "application/octet-stream"}});
    OwnTemporaryFolder tmp;
    std::mutex mutex;
    std::vector<std::function<void()>> held;
    // The executor stores every block instead of running it, so the download's completion waits
    // undelivered.
    auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(), {},
                                      [&](std::function<void()> block) {
                                          std::lock_guard lock(mutex);
                                          held.push_back(std::move(block));
                                      });
    bool called = false;
    auto task = session->downloadTask(URLRequest(server->url("/f")),
                                      [&](auto, auto, auto) { called = true; });
    task->resume();
    auto heldCount = [&] {
        std::lock_guard lock(mutex);
        return held.size();
    };
    // Waits up to five seconds (500 tries at 10 ms) for the completion block to be queued.
    for (int i = 0; i < 500 && heldCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(heldCount(), 1u) << "the completion waits on the caller's queue";
    // The task already counts as completed while its completion is still only queued.
    EXPECT_EQ(task->state(), URLSessionTask::State::Completed);
    {
        std::lock_guard lock(mutex);
        // Destroying the queued block must remove the downloaded file even though the completion
        // never ran.
        held.clear();  // as a queue that ends with the program drops what it still holds
    }
    EXPECT_FALSE(called);
    EXPECT_EQ(tmp.files(), std::vector<std::string>{});
}

TEST(URLSession, ResumeTwiceSendsOneRequest) {
    auto server = TestServer::startHTTP();
    server->script("/once", {{200}});
    auto session = plainSession();
    std::promise<void> done;
    auto task = session->dataTask(URLRequest(server->url("/once")),
                                  [&](auto, auto, auto) { done.set_value(); });
    // A new task waits suspended until it is resumed.
    EXPECT_EQ(task->state(), URLSessionTask::State::Suspended);
    task->resume();
    // A second resume on a running task, and a third after completion, must not start another
    // request.
    task->resume();
    done.get_future().get();
    task->resume();
    // Time for a stray second request to reach the server before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server->requestCount(), 1u);
    EXPECT_EQ(task->state(), URLSessionTask::State::Completed);
}

TEST(URLSession, CancelEndsARunningTaskWithMinus999Once) {
    auto server = TestServer::startHTTP();
    // The reply waits five seconds, so the cancel below reaches a transfer that is still in
    // flight.
    server->script("/slow", {ScriptedReply::stalled(5)});
    auto session = plainSession();
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto task = session->dataTask(URLRequest(server->url("/slow")), [=](auto d, auto r, auto e) {
        if (++*calls == 1) promise->set_value({d, r, e});
    });
    task->resume();
    // Waits until the server has the request, so the cancel ends a running transfer and not one
    // that is still starting.
    ASSERT_TRUE(server->waitForRequests(1, 5));
    task->cancel();
    // A second cancel must not produce a second completion.
    task->cancel();
    Outcome o = promise->get_future().get();
    EXPECT_EQ(o.code(), URLError::Cancelled);
    EXPECT_EQ(o.error->domain, kURLErrorDomain);
    EXPECT_FALSE(o.data);
    // Time for a second completion to arrive before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(*calls, 1);
}

TEST(URLSession, InvalidateAndCancelEndsEveryTaskAndRefusesNewOnes) {
    auto server = TestServer::startHTTP();
    server->script("/slow", {ScriptedReply::stalled(5)});
    auto session = plainSession();
    std::vector<std::future<Outcome>> outcomes;
    for (int i = 0; i < 3; ++i) {
        auto promise = std::make_shared<std::promise<Outcome>>();
        outcomes.push_back(promise->get_future());
        auto task =
            session->dataTask(URLRequest(server->url("/slow")), [promise](auto d, auto r, auto e) {
                promise->set_value({d, r, e});
            });
        // The third task stays suspended, and invalidateAndCancel must still complete it with
        // Cancelled.
        if (i < 2) task->resume();  // the third is never started
    }
    // Both running requests must have arrived, so the cancel meets them in flight.
    ASSERT_TRUE(server->waitForRequests(2, 5));
    session->invalidateAndCancel();
    for (auto& f : outcomes) EXPECT_EQ(f.get().code(), URLError::Cancelled);
    EXPECT_TRUE(session->isInvalidated());
    // After invalidation every kind of task is refused with nullptr.
    EXPECT_EQ(session->dataTask(URLRequest(server->url("/slow"))), nullptr);
    EXPECT_EQ(session->downloadTask(URLRequest(server->url("/slow"))), nullptr);
}

size_t openFiles() {
    // Counts the entries of /proc/self/fd, that is the open descriptors. The iterator's own
    // descriptor is counted on every call, so differences between counts are unaffected.
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A backlog of uploads to one host (the reporting service after a week offline) opens a few
// connections and files at a time, not one of each for every upload; another host is not kept
// waiting by it, and an end cancels the waiting uploads as it does the running ones.
TEST(URLSession, UploadsToOneHostUseAFewConnectionsAtATime) {
    // Takes every connection and never answers, so the uploads that start keep their connection
    // and their file open.
    RawServer stalled({{"", RawReply::Then::Hold}});
    auto other = TestServer::startHTTP();
    other->script("/", {{200, "other"}});
    const auto file = std::filesystem::path(getenv("XDG_DATA_HOME")) / "body.bin";
    std::ofstream(file) << std::string(1000, 'b');
    auto session = plainSession();
    const size_t filesBefore = openFiles();
    // Forty uploads to one host, far more than the six that may run together.
    constexpr int kUploads = 40;
    std::vector<std::future<Outcome>> outcomes;
    for (int i = 0; i < kUploads; ++i) {
        auto promise = std::make_shared<std::promise<Outcome>>();
        outcomes.push_back(promise->get_future());
        URLRequest request(stalled.url("/events"));
        request.httpMethod = "POST";
        session->uploadTask(request, file, [promise](auto d, auto r, auto e) {
            promise->set_value({d, r, e});
        })->resume();
    }
    // Waits up to two seconds for six uploads to arrive, then 300 ms more so that a seventh would
    // show.
    for (int i = 0; i < 200 && stalled.requests().size() < 6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // room for any more to arrive
    EXPECT_EQ(stalled.requests().size(), 6u);
    // A socket and a file for each of the six, and the server's ends of the connections.
    EXPECT_LE(openFiles(), filesBefore + 3 * 6 + 4);
    // Another host is served at once while 34 uploads still wait for the first host.
    EXPECT_EQ(fetch(*session, other->url("/")).data, "other");

    // The 34 that never started must be cancelled too, and every one of the forty must complete.
    session->invalidateAndCancel();
    for (auto& f : outcomes) {
        ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(f.get().code(), URLError::Cancelled);
    }
}

TEST(URLSession, TransfersWaitingForAConnectionRunWhenOneIsFree) {
    auto server = TestServer::startHTTP();
    // Every request waits 0.2 s and then gets "late". Fifteen requests exceed the session's
    // connections at a time, so some must queue.
    server->script("/slow", {[] {
                       auto reply = ScriptedReply::stalled(0.2);
                       reply.body = "late";
                       return reply;
                   }()});
    auto session = plainSession();
    std::vector<std::future<Outcome>> outcomes;
    for (int i = 0; i < 15; ++i) {
        auto promise = std::make_shared<std::promise<Outcome>>();
        outcomes.push_back(promise->get_future());
        session->dataTask(URLRequest(server->url("/slow")), [promise](auto d, auto r, auto e) {
            promise->set_value({d, r, e});
        })->resume();
    }
    for (auto& f : outcomes) {
        ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(f.get().data, "late");
    }
    // Every queued task ran once a connection was free: fifteen requests, one for each task.
    EXPECT_EQ(server->requestCount(), 15u);
}

TEST(URLSession, GetTasksListsUnfinishedTasksByKind) {
    auto server = TestServer::startHTTP();
    server->script("/slow", {ScriptedReply::stalled(5)});
    auto session = plainSession();
    auto data = session->dataTask(URLRequest(server->url("/slow")));
    // The download is never resumed, yet getTasks still lists it.
    auto download = session->downloadTask(URLRequest(server->url("/slow")));
    data->resume();
    std::promise<std::array<size_t, 3>> counts;
    session->getTasks([&](auto d, auto u, auto l) {
        counts.set_value({d.size(), u.size(), l.size()});
    });
    // The lists are data, upload and download tasks. A suspended task counts as unfinished.
    EXPECT_EQ(counts.get_future().get(), (std::array<size_t, 3>{1, 0, 1}));
    session->invalidateAndCancel();
}

// A delegate that writes down what it hears.
class RecordingDelegate : public URLSessionDelegate {
  public:
    // Records responses, completions and the end of the session in order, and gathers the body
    // apart from them. waitFor counts only the events.
    void didReceiveResponse(const std::shared_ptr<URLSession>&,
                            const std::shared_ptr<URLSessionTask>&, const URLResponse& r) override {
        std::lock_guard lock(mutex);
        events.push_back("response " + std::to_string(r.statusCode));
    }
    void didReceiveData(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                        const std::string& d) override {
        std::lock_guard lock(mutex);
        body += d;
    }
    void didComplete(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                     const std::optional<Error>& e) override {
        {
            std::lock_guard lock(mutex);
            events.push_back("complete " + std::to_string(e ? e->code : 0));
        }
        completed.notify_all();
    }
    void didBecomeInvalid(const std::shared_ptr<URLSession>&,
                          const std::optional<Error>&) override {
        {
            std::lock_guard lock(mutex);
            events.push_back("invalid");
        }
        completed.notify_all();
    }
    // Returns false if fewer than `n` events have arrived within `seconds`. Only didComplete and
    // didBecomeInvalid notify, which is enough for the callers, who wait for completions and the
    // end.
    bool waitFor(size_t n, double seconds = 10) {
        std::unique_lock lock(mutex);
        return completed.wait_for(lock, std::chrono::duration<double>(seconds),
                                  [&] { return events.size() >= n; });
    }
    std::mutex mutex;
    std::condition_variable completed;
    std::vector<std::string> events;
    std::string body;
};

TEST(URLSession, DelegateHearsResponseDataAndCompletionOnlyForTasksWithoutABlock) {
    auto server = TestServer::startHTTP();
    server->script("/d", {{200, "delegate body"}});
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = URLSession::create({}, delegate);
    std::promise<void> blockDone;
    // A task with a completion block: the delegate must hear nothing from it.
    session
        ->dataTask(URLRequest(server->url("/d")), [&](auto, auto, auto) { blockDone.set_value(); })
        ->resume();
    blockDone.get_future().get();
    session->dataTask(URLRequest(server->url("/d")))->resume();
    // The second task has no block, so the delegate hears its response and its completion: two
    // events.
    ASSERT_TRUE(delegate->waitFor(2));
    session->finishTasksAndInvalidate();
    // The third event is the end of the session, which comes once the second task has finished.
    ASSERT_TRUE(delegate->waitFor(3));
    std::lock_guard lock(delegate->mutex);
    EXPECT_EQ(delegate->events,
              (std::vector<std::string>{"response 200", "complete 0", "invalid"}));
    EXPECT_EQ(delegate->body, "delegate body");
}

// A server that sends without end (or a small compressed body that inflates to gigabytes) once
// filled the disk through a download and the memory through a data task. Each kind of task now
// takes the body up to the maximum and fails past it with -1103, which callers do not retry.
TEST(URLSession, ABodyPastTheMaximumEndsItsTaskWithMinus1103AndLeavesNothing) {
    enum class Kind { Block, Delegate, Download };
    struct Case {
        const char* name;
        Kind kind;
        size_t bytes;
        // Text goes out compressed, so the wire carries a few kilobytes of it.
        const char* type;
    };
    // The limit itself is a case: a body of exactly that size must arrive whole.
    const size_t most = URLSession::kMaximumBodyBytes;
    // Sixteen megabytes made, compressed, inflated and counted take seconds on a loaded
    // machine: each task is given half a minute.
    constexpr double kWait = 30;
    for (const auto& c : std::vector<Case>{
             {"compressed, to a block", Kind::Block, most + 1, "text/plain"},
             {"plain, to a block", Kind::Block, most + 1, "application/octet-stream"},
             {"compressed, to the delegate", Kind::Delegate, most + 1, "text/plain"},
             {"compressed, to a file", Kind::Download, most + 1, "text/plain"},
             {"compressed, the maximum itself", Kind::Block, most, "text/plain"},
         }) {
        SCOPED_TRACE(c.name);
        const bool fits = c.bytes <= most;
        auto server = TestServer::startHTTP();
        // A body of one repeated byte, so text compresses to almost nothing and the limit is met
        // only after inflation.
        server->script("/big", {{200, std::string(c.bytes, 'z'), {}, c.type}});
        // Temporary files go to a folder of this case's own, which is checked once the session has
        // ended.
        OwnTemporaryFolder tmp;
        auto delegate = std::make_shared<RecordingDelegate>();
        auto session = URLSession::create({}, delegate);
        int64_t code = 0;
        size_t received = 0;
        std::optional<URLResponse> response;
        if (c.kind == Kind::Block) {
            Outcome o = fetch(*session, URLRequest(server->url("/big")), kWait);
            code = o.code();
            received = o.data ? o.data->size() : 0;
            response = o.response;
            EXPECT_EQ(o.data.has_value(), fits);
        } else if (c.kind == Kind::Delegate) {
            session->dataTask(URLRequest(server->url("/big")))->resume();
            ASSERT_TRUE(delegate->waitFor(2, kWait));
            std::lock_guard lock(delegate->mutex);
            // The last event is "complete N". sizeof("complete") is 9 counting the NUL, which
            // skips "complete" and its space; "complete -1103" gives -1103.
            code = std::stoll(delegate->events.back().substr(sizeof("complete")));
            received = delegate->body.size();
        } else {
            std::promise<std::pair<std::optional<std::string>, int64_t>> done;
            session
                ->downloadTask(URLRequest(server->url("/big")),
                               [&](auto path, auto, auto error) {
                                   done.set_value({path, error ? error->code : 0});
                               })
                ->resume();
            auto future = done.get_future();
            ASSERT_EQ(future.wait_for(std::chrono::duration<double>(kWait)),
                      std::future_status::ready);
            const auto [path, error] = future.get();
            code = error;
            // A download over the limit completes without a file path.
            EXPECT_FALSE(path);
        }
        EXPECT_EQ(code, fits ? 0 : URLError::DataLengthExceedsMaximum);
        // No kind of task may hand over more than the maximum, even while failing.
        EXPECT_LE(received, most);
        if (fits) EXPECT_EQ(received, c.bytes);
        // A text body must have crossed the wire compressed, or the case would not test a small
        // wire size that inflates past the limit.
        if (response && std::string(c.type) == "text/plain")
            EXPECT_FALSE(response->headers.value("Content-Encoding").value_or("").empty())
                << "the body went out uncompressed";
        session->invalidateAndCancel();
        session.reset();
        // Polls for up to a second (100 tries at 10 ms) for the partial download to be removed
        // after the session ends.
        for (int i = 0; i < 100 && !tmp.files().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(tmp.files(), std::vector<std::string>{});
    }
}

// Looks for the network module among the files this process has mapped, in /proc/self/maps.
bool networkModuleMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/wovanu-net.so") != std::string::npos) return true;
    return false;
}

// ctest runs every case in a process of its own, where nothing has gone on the network yet.
TEST(URLSession, ASessionNeverGivenATaskLoadsNoTransportYetEndsAsAnyOther) {
    // Meaningful only in a fresh process; when an earlier test has loaded the module, this one
    // cannot show that a session loads it only when first needed.
    if (networkModuleMapped()) GTEST_SKIP() << "an earlier test of this process went online";
    std::mutex queueMutex;
    std::deque<std::function<void()>> queued;
    // Runs queued blocks until the queue is empty. Each block runs outside the lock, so a block
    // can queue another one.
    auto runQueued = [&] {
        for (;;) {
            std::function<void()> block;
            {
                std::lock_guard lock(queueMutex);
                if (queued.empty()) return;
                block = std::move(queued.front());
                queued.pop_front();
            }
            block();
        }
    };
    // Once with the session's own delegate queue (an empty Executor) and once with a queue the
    // test drains itself.
    for (bool ownQueue : {false, true}) {
        SCOPED_TRACE(ownQueue ? "the caller's delegate queue" : "the session's delegate queue");
        URLSession::Executor executor;
        if (ownQueue)
            executor = [&](std::function<void()> block) {
                std::lock_guard lock(queueMutex);
                queued.push_back(std::move(block));
            };
        auto delegate = std::make_shared<RecordingDelegate>();
        auto session = URLSession::create({}, delegate, executor);
        EXPECT_EQ(session->delegate(), delegate);
        session->finishTasksAndInvalidate();
        // A second end must not bring a second didBecomeInvalid.
        session->invalidateAndCancel();  // a second end says nothing more
        EXPECT_TRUE(session->isInvalidated());
        EXPECT_EQ(session->dataTask(URLRequest("http://127.0.0.1:9/")), nullptr);
        std::promise<size_t> listed;
        // getTasks still answers after invalidation, with empty lists.
        session->getTasks([&](auto d, auto u, auto l) { listed.set_value(d.size() + u.size() + l.size()); });
        // With the test's own queue, the delegate's calls are delivered only when the queue is
        // drained here.
        runQueued();
        ASSERT_TRUE(delegate->waitFor(1));
        EXPECT_EQ(listed.get_future().get(), 0u);
        // After the end has been delivered, the session no longer holds the delegate.
        EXPECT_EQ(session->delegate(), nullptr) << "the delegate is let go once the end is told";
        std::lock_guard lock(delegate->mutex);
        EXPECT_EQ(delegate->events, std::vector<std::string>{"invalid"});
    }
    // Sessions created and ended without any task must not have loaded the network module.
    EXPECT_FALSE(networkModuleMapped());
    // The first task is what opens it.
    auto session = plainSession();
    // Creating the task is enough to load the module; it is never resumed.
    ASSERT_NE(session->dataTask(URLRequest("http://127.0.0.1:9/")), nullptr);
    EXPECT_TRUE(networkModuleMapped());
}

TEST(URLSession, IdleTimeoutEndsAStalledServerButNotASteadyTrickle) {
    auto server = TestServer::startHTTP();
    server->script("/stall", {ScriptedReply::stalled(5)});
    ScriptedReply trickle;
    trickle.body = std::string(16, 't');
    trickle.contentType = "application/octet-stream";
    trickle.chunkSize = 1;
    // 16 bytes at one byte every 0.1 s. The whole transfer takes 1.6 s, longer than the 0.6 s
    // timeout, but no gap comes near it.
    trickle.chunkInterval = 0.1;  // 1.6 s in all, never 0.6 s silent
    server->script("/trickle", {trickle});
    auto session = plainSession();
    const auto start = std::chrono::steady_clock::now();
    // The timeout measures silence and fires soon after 0.6 s, well inside the three-second bound.
    EXPECT_EQ(fetch(*session, server->url("/stall"), 0.6).code(), URLError::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    Outcome slow = fetch(*session, server->url("/trickle"), 0.6);
    ASSERT_FALSE(slow.error) << slow.error->description();
    // The trickle completes because every byte restarts the idle timer.
    EXPECT_EQ(slow.data, trickle.body);
}

TEST(URLSession, TransportFailuresMapToURLErrorCodes) {
    auto session = plainSession();
    // A port that was just free: nothing listens there.
    int closedPort = 0;
    {
        // The probe's port is closed when it leaves scope, so connecting to it fails.
        RawServer probe({});
        closedPort = probe.port();
    }
    struct Case {
        std::string name;
        std::vector<RawReply> replies;
        std::string path;
        int64_t expected;
    };
    // A 400 KiB header field, more than the library accepts in a head.
    const std::string endless =
        "HTTP/1.1 200 OK\r\nX-Big: " + std::string(400 * 1024, 'h') + "\r\n\r\n";
    std::string redirect =
        "HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    std::vector<Case> cases = {
        {"reset before a reply",
         {{"", RawReply::Then::Reset}},
         "/",
         URLError::NetworkConnectionLost},
        {"reset mid-body",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", RawReply::Then::Reset}},
         "/",
         URLError::NetworkConnectionLost},
        {"lying Content-Length",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", RawReply::Then::Close}},
         "/",
         URLError::NetworkConnectionLost},
        {"broken chunking",
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"}},
         "/",
         URLError::NetworkConnectionLost},
        {"endless header", {{endless}}, "/", URLError::CannotParseResponse},
        // A connection closed before the blank line that ends the head is a cut reply: the
        // library would end it as a whole one, with no body and no error.
        {"head cut within a field",
         {{"HTTP/1.1 201 Created\r\nX-A: b", RawReply::Then::Close}},
         "/",
         URLError::NetworkConnectionLost},
        {"head cut after the status line",
         {{"HTTP/1.1 201 Created\r\n", RawReply::Then::Close}},
         "/",
         URLError::NetworkConnectionLost},
        {"head cut short of its blank line",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r", RawReply::Then::Close}},
         "/",
         URLError::NetworkConnectionLost},
        {"final head cut after an interim one",
         {{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nX-A: b",
           RawReply::Then::Close}},
         "/",
         URLError::NetworkConnectionLost},
        {"garbage instead of HTTP",
         {{"SSH-2.0-nothing here\r\n\r\n"}},
         "/",
         URLError::BadServerResponse},
        {"redirect loop", {{redirect}}, "/", URLError::HTTPTooManyRedirects},
    };
    // A fresh RawServer for each case, all used through one session.
    for (const auto& c : cases) {
        RawServer server(c.replies);
        EXPECT_EQ(fetch(*session, server.url(c.path)).code(), c.expected) << c.name;
    }
    // Nothing listens on the closed port, so the connect itself fails.
    EXPECT_EQ(fetch(*session, "http://127.0.0.1:" + std::to_string(closedPort) + "/").code(),
              URLError::CannotConnectToHost);
    // Schemes other than HTTP and HTTPS are refused as UnsupportedURL, and a host with a space and
    // a caret as BadURL.
    EXPECT_EQ(fetch(*session, "ftp://127.0.0.1/x").code(), URLError::UnsupportedURL);
    EXPECT_EQ(fetch(*session, "http://exa mple^/").code(), URLError::BadURL);
}

TEST(URLSession, AStalledRawServerTimesOut) {
    // Takes the request and never answers; the 0.4 s timeout must end it.
    RawServer server({{"", RawReply::Then::Hold}});
    auto session = plainSession();
    EXPECT_EQ(fetch(*session, server.url("/"), 0.4).code(), URLError::TimedOut);
}

struct ThreadsNamed {
    int threads = 0;
    long wakeups = 0;  // voluntary context switches: each a sleep something ended
};

// Finds this process's threads by reading each comm file in /proc/self/task, and adds up the
// voluntary context switches of those with the given name.
ThreadsNamed threadsNamed(const std::string& name) {
    ThreadsNamed out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(entry.path() / "comm"), comm);
        if (comm != name) continue;
        ++out.threads;
        std::ifstream status(entry.path() / "status");
        const std::string key = "voluntary_ctxt_switches:";
        for (std::string line; std::getline(status, line);)
            if (line.rfind(key, 0) == 0) out.wakeups += std::stol(line.substr(key.size()));
    }
    return out;
}

// A request that waits on a server which took it and never answers (the reporting service in
// an outage) leaves the session's worker asleep until something is due: the request's idle
// timeout, the session's limit on the whole transfer, or a cancel. A worker that looked at the
// clock every few milliseconds instead kept a core from resting for as long as the server hung.
TEST(URLSession, ARequestWaitingOnASilentServerSleepsUntilItsDeadlineOrACancel) {
    struct Case {
        std::string name;
        double requestTimeout;
        double resourceTimeout;
        bool cancelled;
        int64_t expected;
        double endsAfter;  // seconds from the resume
    };
    const std::vector<Case> cases = {
        {"the request's idle timeout", 2.6, 600, false, URLError::TimedOut, 2.6},
        {"the session's limit on the whole transfer", 600, 2.6, false, URLError::TimedOut, 2.6},
        {"a cancel after two seconds", 600, 600, true, URLError::Cancelled, 2.0},
    };
    // The session's threads are born of the thread that gives it its first task, and take its
    // name; nothing else in the process has it.
    const std::string engineName = "wv-silent-wait";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer silent({{"", RawReply::Then::Hold}});
        auto configuration = URLSessionConfiguration::defaultSessionConfiguration();
        configuration.timeoutIntervalForResource = c.resourceTimeout;
        auto session = URLSession::create(configuration);
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto future = promise->get_future();
        std::shared_ptr<URLSessionTask> task;
        const auto start = std::chrono::steady_clock::now();
        // The task is made and resumed on a thread with that name and is joined at once, so the
        // session's worker threads inherit the name.
        std::thread([&] {
            pthread_setname_np(pthread_self(), engineName.c_str());
            task = session->dataTask(URLRequest(silent.url("/events"), c.requestTimeout),
                                     [promise](auto d, auto r, auto e) {
                                         promise->set_value({d, r, e});
                                     });
            task->resume();
        }).join();
        // Waits up to five seconds for the request to arrive before counting the worker's
        // wake-ups.
        for (int i = 0; i < 500 && silent.requests().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(silent.requests().size(), 1u);

        const ThreadsNamed before = threadsNamed(engineName);
        ASSERT_GE(before.threads, 1) << "the session's worker is not found";
        // The first two seconds must pass with no completion. None of the deadlines falls within
        // them, and the cancel comes only after them.
        ASSERT_EQ(future.wait_for(std::chrono::seconds(2)), std::future_status::timeout);
        const long wakeups = threadsNamed(engineName).wakeups - before.wakeups;
        // Fewer than 20 wake-ups in two seconds, that is, fewer than ten a second while nothing is
        // due.
        EXPECT_LT(wakeups, 20) << "wake-ups in 2 s of waiting";

        if (c.cancelled) task->cancel();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(future.get().code(), c.expected);
        // Each case must end within half a second after its deadline. With a 2.6 s timeout, the
        // task ends between 2.6 and 3.1 s after its start.
        EXPECT_GE(took, c.endsAfter);
        EXPECT_LT(took, c.endsAfter + 0.5) << "ended late";
    }
}

// Stands root A in for the system's roots while it lives.
class SystemRootsAreRootA {
  public:
    SystemRootsAreRootA() {
        // Root A replaces the system's roots until the destructor passes nullopt, which restores
        // them.
        TrustAnchors::setSystemAnchorsForTesting(std::vector{TestPKI::shared().rootA()});
    }
    ~SystemRootsAreRootA() { TrustAnchors::setSystemAnchorsForTesting(std::nullopt); }
};

TEST(URLSession, DefaultTrustAcceptsAChainToASystemRootThatNamesTheHostAndNothingElse) {
    SystemRootsAreRootA roots;
    const auto& pki = TestPKI::shared();
    struct Case {
        std::string name;
        testing::TlsIdentity identity;
        int64_t expected;
    };
    const std::vector<Case> cases = {
        {"leaf of root A", pki.leafA(), 0},
        {"leaf through an intermediate of root A", pki.leafAViaIntermediate(), 0},
        {"leaf of another root", pki.leafB(), URLError::ServerCertificateUntrusted},
        {"another host", pki.wrongHostA(), URLError::ServerCertificateUntrusted},
        {"expired", pki.expiredA(), URLError::ServerCertificateUntrusted},
        {"self-signed", pki.selfSigned(), URLError::ServerCertificateUntrusted},
    };
    auto session = plainSession();
    // Each identity gets its own HTTPS server and port, all fetched through one session.
    for (const auto& c : cases) {
        auto server = TestServer::startHTTPS(c.identity);
        server->script("/t", {{200, "secret"}});
        Outcome o = fetch(*session, server->url("/t"));
        EXPECT_EQ(o.code(), c.expected) << c.name;
        if (c.expected == 0) {
            EXPECT_EQ(o.data, "secret") << c.name;
        }
    }
}

class ChallengeDelegate : public URLSessionDelegate {
  public:
    explicit ChallengeDelegate(ChallengeDisposition answer) : answer_(answer) {}
    void didReceiveChallenge(const std::shared_ptr<URLSession>&, const AuthenticationChallenge& c,
                             ChallengeCompletion completion) override {
        {
            std::lock_guard lock(mutex);
            seen.push_back(c);
        }
        // Only UseCredential hands over a credential, made from the challenge's server trust.
        // Every other answer passes no credential.
        completion(answer_, answer_ == ChallengeDisposition::UseCredential && c.serverTrust
                                ? URLCredential::forTrust(c.serverTrust)
                                : nullptr);
    }
    std::mutex mutex;
    std::vector<AuthenticationChallenge> seen;

  private:
    ChallengeDisposition answer_;
};

TEST(URLSession, TheDelegateDecidesEachServerTrustChallenge) {
    SystemRootsAreRootA roots;
    // Leaf B does not chain to root A, so default handling refuses it and only the delegate's own
    // credential lets the request through.
    auto server = TestServer::startHTTPS(TestPKI::shared().leafB());
    server->script("/t", {{200, "ok"}});
    struct Case {
        ChallengeDisposition answer;
        int64_t expected;
    };
    for (const Case& c : std::vector<Case>{
             {ChallengeDisposition::UseCredential, 0},
             {ChallengeDisposition::PerformDefaultHandling, URLError::ServerCertificateUntrusted},
             {ChallengeDisposition::CancelAuthenticationChallenge,
              URLError::ServerCertificateUntrusted},
             {ChallengeDisposition::RejectProtectionSpace, URLError::ServerCertificateUntrusted}}) {
        auto delegate = std::make_shared<ChallengeDelegate>(c.answer);
        auto session = URLSession::create({}, delegate);
        // UseCredential succeeds. Default handling, cancelling and rejecting all end in
        // ServerCertificateUntrusted.
        EXPECT_EQ(fetch(*session, server->url("/t")).code(), c.expected)
            << static_cast<int>(c.answer);
        std::lock_guard lock(delegate->mutex);
        // Each fetch brings exactly one challenge, carrying the server's host, port and leaf
        // certificate.
        ASSERT_EQ(delegate->seen.size(), 1u);
        const auto& challenge = delegate->seen[0];
        EXPECT_EQ(challenge.kind, AuthenticationChallenge::Kind::ServerTrust);
        EXPECT_EQ(challenge.host, "127.0.0.1");
        EXPECT_EQ(challenge.port, server->port());
        ASSERT_TRUE(challenge.serverTrust);
        EXPECT_EQ(challenge.serverTrust->leaf().subjectCommonName(), "127.0.0.1");
    }
}

TEST(URLSession, AClientCertificateRequestIsAChallengeOfItsOwnAndCancellingItFailsWith1206) {
    SystemRootsAreRootA roots;
    // The second argument makes the handshake ask for a client certificate and fail without one.
    auto server = TestServer::startHTTPS(TestPKI::shared().leafA(), true);
    server->script("/t", {{200, "ok"}});
    // Server trust goes through default handling; the client certificate is refused.
    class Mixed : public URLSessionDelegate {
      public:
        void didReceiveChallenge(const std::shared_ptr<URLSession>& s,
                                 const AuthenticationChallenge& c,
                                 ChallengeCompletion completion) override {
            kinds.push_back(c.kind);
            // Server trust goes to the base class's default handling, which accepts leaf A under
            // root A. A client certificate request is cancelled.
            if (c.kind == AuthenticationChallenge::Kind::ServerTrust)
                URLSessionDelegate::didReceiveChallenge(s, c, std::move(completion));
            else
                completion(ChallengeDisposition::CancelAuthenticationChallenge, nullptr);
        }
        std::vector<AuthenticationChallenge::Kind> kinds;
    };
    auto mixed = std::make_shared<Mixed>();
    auto session = URLSession::create({}, mixed);
    // Cancelling the certificate request fails the fetch with ClientCertificateRequired. The trust
    // challenge comes first, then the certificate request.
    EXPECT_EQ(fetch(*session, server->url("/t")).code(), URLError::ClientCertificateRequired);
    EXPECT_EQ(mixed->kinds, (std::vector{AuthenticationChallenge::Kind::ServerTrust,
                                         AuthenticationChallenge::Kind::ClientCertificate}));
    // Without a delegate there is no certificate to give, and the server insists.
    auto plain = plainSession();
    // A session without a delegate has no certificate to give, and fails the same way.
    EXPECT_EQ(fetch(*plain, server->url("/t")).code(), URLError::ClientCertificateRequired);
}

}  // namespace
}  // namespace wv::net
