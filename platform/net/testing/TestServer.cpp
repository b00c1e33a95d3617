#include "platform/net/testing/TestServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <stdexcept>
#include <utility>

namespace wv::net::testing {

namespace {
// cpp-httplib listens with a backlog of 5: a burst of connections, such as a hundred queued
// uploads, overflows it and the kernel drops handshakes, which a client sees as a connection
// lost. A second listen() on the same socket only changes the backlog; the library keeps no
// handle to it that it shows, so the socket is found by the port it was bound to.
void widenBacklog(int port) {
    // Descriptors that are not sockets fail getsockopt and are skipped; every IPv4 listener in the
    // process on this port gets the wider backlog.
    for (int fd = 0; fd < 4096; ++fd) {
        int listening = 0;
        socklen_t size = sizeof listening;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
            continue;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port)
            ::listen(fd, SOMAXCONN);
    }
}
}  // namespace

TestServer::TestServer(std::unique_ptr<httplib::Server> server, bool https)
    : server_(std::move(server)), https_(https) {
    // Idle keep-alive connections would hold a stop back for as long as this.
    server_->set_keep_alive_timeout(1);
    // Head and body go out in separate writes; Nagle would hold the second for a delayed ACK.
    server_->set_tcp_nodelay(true);
    // Lets up to 1000 requests share one kept-alive connection before the server closes it.
    server_->set_keep_alive_max_count(1000);
    // Handlers go in before listen_after_bind starts the serving thread, so no request arrives
    // without them.
    install();
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the test server could not bind to 127.0.0.1");
    // Runs between binding and listen_after_bind, once the socket already exists but before
    // connections are taken from it.
    widenBacklog(port_);
    // The constructor returns only once is_running reports true, so a test can connect right away.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::unique_ptr<TestServer> TestServer::startHTTP() {
    return std::unique_ptr<TestServer>(new TestServer(std::make_unique<httplib::Server>(), false));
}

std::unique_ptr<TestServer> TestServer::startHTTPS(const TlsIdentity& identity,
                                                   bool requestClientCertificate) {
    // Returning false from this set-up leaves the server not valid, which the check below turns
    // into an exception.
    auto server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
        if (SSL_CTX_use_certificate_chain_file(&ctx, identity.chainPath.c_str()) != 1) return false;
        if (SSL_CTX_use_PrivateKey_file(&ctx, identity.keyPath.c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
        if (requestClientCertificate)
            SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                               [](int, X509_STORE_CTX*) { return 1; });
        return true;
    });
    if (!server->is_valid()) throw std::runtime_error("the test server's TLS set-up failed");
    return std::unique_ptr<TestServer>(new TestServer(std::move(server), true));
}

TestServer::~TestServer() { stop(); }

void TestServer::stop() {
    {
        std::lock_guard lock(mutex_);
        // Setting stopping_ before the notify ends any pause in progress, so delayed replies and
        // paced pieces give up rather than keep server threads busy.
        stopping_ = true;
    }
    changed_.notify_all();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string TestServer::url(const std::string& path) const {
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void TestServer::script(const std::string& path, std::vector<ScriptedReply> replies) {
    std::lock_guard lock(mutex_);
    scripts_[path] = std::move(replies);
    // Rescripting a path starts it again from its first reply.
    served_[path] = 0;
}

std::vector<RecordedRequest> TestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t TestServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool TestServer::waitForRequests(size_t count, double timeoutSeconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                             [&] { return requests_.size() >= count; });
}

bool TestServer::pause(double seconds) const {
    std::unique_lock lock(mutex_);
    // True when the whole time passed; false when stop cut it short, and callers then abandon the
    // reply.
    return !changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                              [&] { return stopping_; });
}

ScriptedReply TestServer::nextReply(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(path);
    // A path with no script, or an empty one, gets a 404 whose body names the path.
    if (it == scripts_.end() || it->second.empty()) {
        ScriptedReply missing;
        missing.status = 404;
        missing.body = "no script for " + path;
        return missing;
    }
    size_t& n = served_[path];
    // With two replies, the third and later requests to the path all get the second.
    const ScriptedReply& reply = it->second[std::min(n, it->second.size() - 1)];
    ++n;
    return reply;
}

namespace {
// Set by the handlers on the server thread that serves the request, so the logger, called on
// that thread once the reply is written, knows whether a handler ever saw it.
thread_local bool handledByScript = false;

// Copies only the head (method, path, target, headers and query); callers add the body or form
// parts.
RecordedRequest headOf(const httplib::Request& req) {
    RecordedRequest record;
    record.method = req.method;
    record.path = req.path;
    record.target = req.target;
    for (const auto& [name, value] : req.headers) record.headers.add(name, value);
    for (const auto& [name, value] : req.params) record.query.emplace(name, value);
    return record;
}

}  // namespace

void TestServer::install() {
    // cpp-httplib answers some requests itself, before any handler: a multipart body it cannot
    // parse gets 400. Those requests still reached the server and are recorded here.
    server_->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        // Cleared before each request, since the flag is per thread and a kept-alive connection
        // serves several requests on the same thread.
        handledByScript = false;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_->set_logger([this](const httplib::Request& req, const httplib::Response&) {
        // exchange reads and clears the flag: requests a handler already recorded are skipped, and
        // only those the library answered itself are added here.
        if (std::exchange(handledByScript, false)) return;
        {
            std::lock_guard lock(mutex_);
            RecordedRequest record = headOf(req);
            record.body = req.body;
            requests_.push_back(std::move(record));
        }
        changed_.notify_all();
    });
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        handledByScript = true;
        RecordedRequest record = headOf(req);
        record.body = req.body;
        // For GET, DELETE and OPTIONS, any form parts the library parsed are copied over.
        for (const auto& [name, file] : req.files)
            record.parts.push_back({file.name, file.filename, file.content_type, file.content});
        respond(std::move(record), res);
    };
    // Bodies are read here, so that a form's parts keep the order in which they came.
    auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader) {
        handledByScript = true;
        RecordedRequest record = headOf(req);
        if (req.is_multipart_form_data()) {
            // formComplete records whether the reader got through the whole form or stopped early.
            record.formComplete = reader(
                [&](const httplib::MultipartFormData& file) {
                    // Each part header starts a new entry and the data callbacks that follow
                    // append to the latest one, which relies on a header arriving before its data.
                    record.parts.push_back({file.name, file.filename, file.content_type, {}});
                    return true;
                },
                [&](const char* data, size_t length) {
                    record.parts.back().content.append(data, length);
                    return true;
                });
        } else {
            reader([&](const char* data, size_t length) {
                record.body.append(data, length);
                return true;
            });
        }
        respond(std::move(record), res);
    };
    // ".*" sends every path to the same handlers, so the scripts alone decide the replies.
    server_->Get(".*", handler);
    server_->Post(".*", withBody);
    server_->Put(".*", withBody);
    server_->Delete(".*", handler);
    server_->Patch(".*", withBody);
    server_->Options(".*", handler);
}

void TestServer::respond(RecordedRequest record, httplib::Response& res) {
    const ScriptedReply reply = nextReply(record.path);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(record));
    }
    changed_.notify_all();

    // A delay cut short by stop returns before anything is set on res.
    if (reply.delay > 0 && !pause(reply.delay)) return;
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.dropAfter) {
        const std::string body = reply.body;
        // A 100-byte body with dropAfter 30 announces a Content-Length of 100, writes 30 bytes,
        // then returns false at offset 30 so the connection drops mid-body.
        const size_t keep = std::min(*reply.dropAfter, body.size());
        res.set_content_provider(
            body.size(), reply.contentType,
            [body, keep](size_t offset, size_t length, httplib::DataSink& sink) {
                if (offset >= keep) return false;  // drops the connection
                // The library may ask for more than is left before the cut, so the write is
                // clipped to keep.
                sink.write(body.data() + offset, std::min(length, keep - offset));
                return true;
            });
    } else if (reply.chunkSize > 0 && reply.announceLength) {
        const std::string body = reply.body;
        const size_t step = reply.chunkSize;
        const double interval = reply.chunkInterval;
        res.set_content_provider(
            body.size(), reply.contentType,
            [this, body, step, interval](size_t offset, size_t, httplib::DataSink& sink) {
                // The first piece goes out at once and each later piece waits interval; a 10-byte
                // body with chunkSize 4 is written as 4, 4 and 2 bytes.
                if (offset > 0 && !pause(interval)) return false;
                sink.write(body.data() + offset, std::min(step, body.size() - offset));
                return true;
            });
    } else if (reply.chunkSize > 0) {
        const std::string body = reply.body;
        const size_t step = reply.chunkSize;
        const double interval = reply.chunkInterval;
        res.set_chunked_content_provider(
            reply.contentType,
            [this, body, step, interval](size_t offset, httplib::DataSink& sink) {
                // Once offset reaches the end of the body, done() ends the chunked stream.
                if (offset >= body.size()) {
                    sink.done();
                    return true;
                }
                if (offset > 0 && !pause(interval)) return false;
                sink.write(body.data() + offset, std::min(step, body.size() - offset));
                return true;
            });
    } else {
        res.body = reply.body;
        // A scripted Content-Type header wins over contentType, which fills in only when the
        // headers set none.
        if (!reply.contentType.empty() && !res.has_header("Content-Type"))
            res.set_header("Content-Type", reply.contentType);
    }
}

}  // namespace wv::net::testing
