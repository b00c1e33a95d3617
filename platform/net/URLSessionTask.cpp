/*
 * A task holds a weak reference to its engine and keeps its mutable state under mutex_. Each
 * accessor copies a value out under the lock. resume and cancel forward to the engine only while
 * it still exists; once it is gone they do nothing beyond setting the flag.
 */
#include "platform/net/URLSessionTask.h"

#include "platform/net/SessionEngine.h"

namespace wv::net {

URLSessionTask::URLSessionTask(std::weak_ptr<SessionEngine> engine, uint64_t identifier, Kind kind,
                               URLRequest request)
    : engine_(std::move(engine)),
      identifier_(identifier),
      kind_(kind),
      request_(std::move(request)) {}

std::optional<URLResponse> URLSessionTask::response() const {
    std::lock_guard lock(mutex_);
    return response_;
}

bool URLSessionTask::sentWholeBodyBeforeResponse() const {
    std::lock_guard lock(mutex_);
    return sentWholeBodyBeforeResponse_;
}

std::optional<Error> URLSessionTask::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

URLSessionTask::State URLSessionTask::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void URLSessionTask::resume() {
    {
        std::lock_guard lock(mutex_);
        // Only the first resume reaches the engine, because the flag is checked and set under the
        // same lock.
        if (resumed_) return;
        resumed_ = true;
    }
    // The engine is called after the lock is released, so the task's mutex is not held during the
    // engine call.
    if (auto engine = engine_.lock()) engine->resume(shared_from_this());
}

void URLSessionTask::cancel() {
    // Unlike resume, cancel has no guard, so every call is forwarded to the engine.
    if (auto engine = engine_.lock()) engine->cancel(shared_from_this());
}

}  // namespace wv::net
