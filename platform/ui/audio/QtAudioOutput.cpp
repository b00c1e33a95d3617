#include "platform/ui/audio/QtAudioOutput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <memory>

#include "platform/ui/audio/AudioThread.h"
#include "platform/ui/audio/SinkRestart.h"

namespace wv {

namespace {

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
        // Posted after any start of this voice still waiting for its turn, which so comes, and
        // ends, before the sink is deleted.
        AudioThread::shared().post([sink = playback_.sink] {
            sink->stop();
            delete sink;
        });
    }

    // True once asked for: the audio thread drops the sound if the server holds it past the
    // patience.
    bool start(const QByteArray& samples) override {
        restartSinkOnAudioThread(*playback_.sink, *playback_.buffer, samples,
                                 playback_.bufferBytes);
        return true;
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
