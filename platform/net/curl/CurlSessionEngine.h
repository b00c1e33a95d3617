/*
 * Declares the session engine built on libcurl, which a URLSession drives through the
 * SessionEngine interface while holding only a weak link back to its owner. Work crosses threads:
 * callers register, resume and cancel tasks from any thread, a worker thread owns the multi handle
 * and the per-transfer records, and delegate callbacks are queued as blocks and run in order
 * through the executor. The fields from mutex_ to workerDone_ sit beside that mutex, while the
 * last group belongs to the worker alone. askDelegate is the one call that runs inside a TLS
 * handshake on the worker and answers with a disposition and an optional credential.
 */
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/AuthenticationChallenge.h"
#include "platform/net/SessionEngine.h"
#include "platform/net/URLSession.h"

namespace wv::net {

// Declared only: this header uses Transfer and DownloadFile through references, raw pointers and
// smart pointers, so libcurl's headers stay out of it.
struct Transfer;
class DownloadFile;

// The session engine over libcurl: a multi handle (the session's connection cache) driven by
// a worker thread, and the serial delegate queue.
class CurlSessionEngine final : public SessionEngine,
                                public std::enable_shared_from_this<CurlSessionEngine> {
  public:
    CurlSessionEngine(URLSessionConfiguration configuration,
                      std::shared_ptr<URLSessionDelegate> delegate, URLSession::Executor executor);
    // Declared here and defined out of line, because destroying transfers_ needs Transfer to be a
    // complete type.
    ~CurlSessionEngine() override;

    // A weak_ptr, so the engine by itself does not keep its URLSession alive.
    void start(std::weak_ptr<URLSession> owner) override;
    const URLSessionConfiguration& configuration() const { return configuration_; }
    std::shared_ptr<URLSessionDelegate> delegate() const override;

    uint64_t nextIdentifier() override;
    bool registerTask(const std::shared_ptr<URLSessionTask>& task) override;
    void resume(const std::shared_ptr<URLSessionTask>& task) override;
    void cancel(const std::shared_ptr<URLSessionTask>& task) override;
    void invalidate(bool cancelRunning) override;
    bool isInvalidated() const override;
    void getTasks(URLSession::TasksCallback callback) override;
    void ownerGone() override;

    // Called on the worker thread from inside the TLS handshake.
    std::pair<ChallengeDisposition, std::shared_ptr<URLCredential>> askDelegate(
        const AuthenticationChallenge& challenge, double timeout);

    void post(std::function<void()> block);
    void didReceiveResponse(Transfer& transfer);
    void didReceiveData(Transfer& transfer, std::string chunk);

  private:
    void runWorker();
    void runDelegateQueue();
    void addTransfer(const std::shared_ptr<URLSessionTask>& task);
    void startWaitingTransfers();
    void finishTransfer(Transfer* transfer, int curlCode);
    void completeTask(const std::shared_ptr<URLSessionTask>& task, std::optional<std::string> data,
                      std::shared_ptr<DownloadFile> download, std::optional<URLResponse> response,
                      std::optional<Error> error);
    void taskDidComplete(uint64_t identifier);
    void wakeWorker();

    const URLSessionConfiguration configuration_;
    URLSession::Executor executor_;
    std::weak_ptr<URLSession> owner_;

    mutable std::mutex mutex_;
    std::condition_variable queueWake_;
    std::shared_ptr<URLSessionDelegate> delegate_;
    std::map<uint64_t, std::shared_ptr<URLSessionTask>> tasks_;
    std::vector<std::shared_ptr<URLSessionTask>> pendingStarts_;
    std::vector<uint64_t> pendingCancels_;
    std::deque<std::function<void()>> delegateBlocks_;
    uint64_t nextIdentifier_ = 1;
    bool invalidated_ = false;
    bool invalidNotified_ = false;
    bool ownerGone_ = false;
    bool workerDone_ = false;
    // A void pointer so this header needs no curl include; it is cast back to the multi handle
    // where it is used.
    void* multi_ = nullptr;  // CURLM*, touched only by the worker once started
    std::map<uint64_t, std::unique_ptr<Transfer>> transfers_;  // worker only
    // Resumed, waiting for a connection to their host (worker only).
    struct WaitingTransfer {
        std::shared_ptr<URLSessionTask> task;
        // The host name and port of the connection a waiting transfer needs.
        std::pair<std::string, int> host;  // and port
    };
    std::list<WaitingTransfer> waitingForConnection_;
};

}  // namespace wv::net
