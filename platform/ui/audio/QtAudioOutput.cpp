#include "platform/ui/audio/QtAudioOutput.h"

#include "platform/ui/audio/SinkRestart.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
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

namespace {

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

// How much sound the sink asks the server to hold ahead: a tenth of a second, short enough for
// an error sound to follow its key, long enough not to run dry between the server's rounds.
constexpr int kBufferMicroseconds = 100000;

// A sink and the buffer it reads, both living on the audio thread.
struct Playback {
    QAudioSink* sink = nullptr;
    QBuffer* buffer = nullptr;  // the sink's child
    qsizetype bufferBytes = 0;  // kBufferMicroseconds in the sink's format
};

class SinkVoice final : public AudioVoice {
  public:
    explicit SinkVoice(Playback playback) : playback_(playback) {}
    ~SinkVoice() override {
        AudioThread::shared().post([sink = playback_.sink] {
            sink->stop();
            delete sink;
        });
    }

    bool start(const QByteArray& samples) override {
        return AudioThread::shared()
            .run<bool>([playback = playback_, samples] {
                restartSink(*playback.sink, *playback.buffer, samples, playback.bufferBytes);
                return true;
            })
            .value_or(false);
    }

  private:
    Playback playback_;
};

}  // namespace

std::unique_ptr<AudioVoice> QtAudioOutput::makeVoice(int sampleRate, int channels) {
    const auto playback = AudioThread::shared().run<Playback>(
        [sampleRate, channels]() -> Playback {
            const QAudioDevice device = QMediaDevices::defaultAudioOutput();
            if (device.isNull()) return {};
            QAudioFormat format;
            format.setSampleRate(sampleRate);
            format.setChannelCount(channels);
            format.setSampleFormat(QAudioFormat::Int16);
            if (!device.isFormatSupported(format)) return {};
            auto* sink = new QAudioSink(device, format);
            return {sink, new QBuffer(sink), format.bytesForDuration(kBufferMicroseconds)};
        },
        [](Playback late) { delete late.sink; });
    if (!playback || !playback->sink) return nullptr;
    return std::make_unique<SinkVoice>(*playback);
}

}  // namespace wv

extern "C" __attribute__((visibility("default"))) wv::AudioOutput* wv_make_audio_output() {
    return new wv::QtAudioOutput;
}
