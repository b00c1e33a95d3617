#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace wv {

// Qt Multimedia waits for the sound server without a limit: as it first looks for the devices,
// and as each sound opens its stream. A server that takes connections but never answers (one
// that hangs, or was stopped) would hold the caller for good; on the main thread, the whole
// program would freeze at the first typo. So the sound card is driven from a thread of its own,
// and its callers wait for it a bounded time; while it is stuck, sounds are not played.
class AudioThread {
  public:
    static AudioThread& shared() {
        // Never destroyed: a thread stuck in the sound server's client cannot be joined.
        static AudioThread* thread = new AudioThread;
        return *thread;
    }

    // How long a caller waits for the thread's answer before it goes on without a sound.
    static constexpr std::chrono::milliseconds kPatience{300};

    // Runs `work` on the thread and returns its answer. Nothing when the thread did not answer
    // within the patience, or at once while work a caller stopped waiting for still runs; an
    // answer that comes after its caller stopped waiting goes to `unwanted`.
    template <typename Result>
    std::optional<Result> run(std::function<Result()> work,
                              std::function<void(Result)> unwanted = nullptr) {
        if (unanswered_.load() > 0) return std::nullopt;
        struct Call {
            std::promise<Result> answer;
            // Set by the first of the two: the work as it finishes, the caller as it gives up.
            std::atomic<bool> decided{false};
        };
        auto call = std::make_shared<Call>();
        auto future = call->answer.get_future();
        ++unanswered_;
        post([this, call, work = std::move(work), unwanted = std::move(unwanted)] {
            Result result = work();
            const bool givenUp = call->decided.exchange(true);
            --unanswered_;  // before the answer: the caller may call again as soon as it has it
            if (givenUp) {
                if (unwanted) unwanted(result);
                return;
            }
            call->answer.set_value(result);
        });
        if (future.wait_for(kPatience) != std::future_status::ready &&
            !call->decided.exchange(true))
            return std::nullopt;
        // Answered within the patience, or just as it ran out.
        return future.get();
    }

    // Runs `work` on the thread without waiting for it.
    void post(std::function<void()> work) {
        QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
    }

  private:
    AudioThread() {
        thread_->setObjectName("audio");
        context_->moveToThread(thread_);
        thread_->start();
    }
    QThread* thread_ = new QThread;
    QObject* context_ = new QObject;
    std::atomic<int> unanswered_{0};
};

}  // namespace wv
