/*
 * Serves scripted raw bytes over loopback TCP so tests can see how a client handles replies that a
 * real server library would not send. The constructor binds port 0, reads back the port the kernel
 * chose and starts acceptLoop on its own thread. Each accepted connection gets the next reply by
 * arrival order and its own thread running serve, which records the request, sends the bytes and
 * then closes, resets, holds or drops the next request. stop raises stopping_, wakes held
 * connections and joins every thread before closing the listener.
 */
#include "platform/net/testing/RawServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace wv::net::testing {

RawServer::RawServer(std::vector<RawReply> replies) : replies_(std::move(replies)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads the chosen one back into
    // address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the raw test server could not listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { acceptLoop(); });
}

RawServer::~RawServer() { stop(); }

std::string RawServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RawServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void RawServer::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    stopped_.notify_all();
    if (thread_.joinable()) thread_.join();
    // connections_ is appended only by the accept thread, which is joined just above, so this walk
    // cannot race with it.
    for (auto& t : connections_) t.join();
    if (listenFd_ >= 0) ::close(listenFd_);
}

void RawServer::acceptLoop() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        pollfd p{listenFd_, POLLIN, 0};
        // The 20 ms poll makes the loop look at stopping_ again at least that often, which bounds
        // how long stop waits for the join.
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        RawReply reply;
        {
            std::lock_guard lock(mutex_);
            reply =
                replies_.empty() ? RawReply{} : replies_[std::min(served_, replies_.size() - 1)];
            ++served_;
        }
        connections_.emplace_back([this, fd, reply] { serve(fd, reply); });
    }
}

std::string RawServer::readRequest(int fd, bool whole) {
    std::string request;
    char buffer[4096];
    size_t wanted = std::string::npos;
    for (;;) {
        const auto end = request.find("\r\n\r\n");
        // Without whole, reading stops as soon as the head ends, and any body bytes that came in
        // the same recv stay in the result. With whole, wanted counts the head, the blank line and
        // Content-Length: a head ending at index 40 with Content-Length 10 gives 40 + 4 + 10 = 54
        // bytes.
        if (wanted == std::string::npos && end != std::string::npos) {
            if (!whole) break;
            size_t length = 0;
            std::string lower = request.substr(0, end);
            for (auto& c : lower) c = static_cast<char>(std::tolower(c));
            const auto field = lower.find("\r\ncontent-length:");
            if (field != std::string::npos)
                length = std::strtoul(lower.c_str() + field + 17, nullptr, 10);
            wanted = end + 4 + length;
        }
        // A head that never ends stops being read at 1 MiB, so endless headers cannot grow it
        // without limit.
        if (request.size() >= wanted || (wanted == std::string::npos && request.size() >= 1 << 20))
            break;
        pollfd p{fd, POLLIN, 0};
        // Two seconds of silence, an error or the peer closing ends the read with whatever has
        // arrived.
        if (::poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
    }
    return request;
}

void RawServer::serve(int fd, RawReply reply) {
    {
        std::string request = readRequest(fd, reply.readsBody);
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    size_t sent = 0;
    while (sent < reply.bytes.size()) {
        const ssize_t n =
            ::send(fd, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
        // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE; sending simply
        // stops.
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    if (reply.then == RawReply::Then::DropNext) {
        // The whole request is read before closing: unread bytes would turn the close into a
        // reset, and the client must see a plain end of the connection with no reply.
        std::string next = readRequest(fd, true);
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(next));
    } else if (reply.then == RawReply::Then::Hold) {
        std::unique_lock lock(mutex_);
        // stop sets stopping_ under the mutex before notifying, so this wait cannot miss the
        // wake-up.
        stopped_.wait(lock, [this] { return stopping_; });
    } else if (reply.then == RawReply::Then::Reset) {
        linger l{1, 0};  // a zero linger turns close into a reset
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd);
}

}  // namespace wv::net::testing
