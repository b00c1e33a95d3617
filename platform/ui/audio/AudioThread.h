#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

namespace wv {

// Qt Multimedia waits for the sound server without a limit: as it first looks for the devices,
// and as each sound opens its stream. A server that takes connections but never answers (one
// that hangs, or was stopped) would hold the caller for good; on the main thread, the whole
// program would freeze at the first typo. So the sound card is driven from a thread of its own,
// and callers wait for it a bounded time, or not at all; while it is stuck, sounds are not
// played.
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
    // within the patience, or at once while work a caller stopped waiting for, or never waited
    // for, still runs: a thread held by the server would hold this caller the whole patience
    // again. An answer that comes after its caller stopped waiting goes to `unwanted`.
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

    // Runs `work` on the thread without waiting for it, for a caller that must not wait for the
    // sound server even a bounded time (a sound at each typo). At most one such work waits for
    // its turn: a newer one takes the place of one that has not begun, so that a held thread
    // does not pile up sounds to play late. Work whose turn comes later than the patience after
    // it was asked is dropped, and `late` follows work that ends later than that, to undo what
    // it began: once late, a sound would be out of step with its key.
    void offer(std::function<void()> work, std::function<void()> late) {
        Offer next{std::move(work), std::move(late), std::chrono::steady_clock::now()};
        {
            std::lock_guard lock(offerMutex_);
            const bool turnAsked = waiting_.has_value();
            waiting_ = std::move(next);
            if (turnAsked) return;
            ++unanswered_;
        }
        // Posted before anything the caller posts after, such as the deletion of what the work
        // uses.
        post([this] {
            std::optional<Offer> turn;
            {
                std::lock_guard lock(offerMutex_);
                turn.swap(waiting_);
            }
            const auto inTime = [&] {
                return std::chrono::steady_clock::now() - turn->asked <= kPatience;
            };
            if (turn && inTime()) {
                turn->work();
                if (!inTime() && turn->late) turn->late();
            }
            --unanswered_;
        });
    }

  private:
    AudioThread() {
        thread_->setObjectName("audio");
        context_->moveToThread(thread_);
        thread_->start();
    }
    QThread* thread_ = new QThread;
    QObject* context_ = new QObject;
    // Work asked of the thread, by `run` or `offer`, that has not ended yet.
    std::atomic<int> unanswered_{0};

    struct Offer {
        std::function<void()> work;
        std::function<void()> late;
        std::chrono::steady_clock::time_point asked;
    };
    std::mutex offerMutex_;
    std::optional<Offer> waiting_;  // offered work whose turn has been posted but not come
};

}  // namespace wv
