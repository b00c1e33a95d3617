#include "platform/ui/video/QtVideoBackend.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QPluginLoader>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace wv {

namespace {

// FFmpeg decodes on as many threads as the machine has cores, plus one, each with pictures of
// its own: some 14 MB on eight cores for a help video of 880 x 496 that one core decodes in a
// millisecond or two a frame. Its core count can be set; the library is FFmpeg's own
// utility library, which the media back end has loaded by the time its player exists.
void decodeOnOneThread() {
    for (const char* name : {"libavutil.so.57", "libavutil.so.58", "libavutil.so.59"}) {
        void* library = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
        if (!library) continue;
        using ForceCount = void (*)(int);
        if (auto force = reinterpret_cast<ForceCount>(dlsym(library, "av_cpu_force_count")))
            force(1);
        dlclose(library);  // only the reference NOLOAD took
        return;
    }
}

// Frames are decoded on the back end's threads and become pictures on the main thread. Only
// the latest one waits for it; a newer frame takes its place. Queued one by one, the frames of
// a video whose pictures the main thread converts more slowly than they come (4096 x 4096)
// piled up without bound, gigabytes within seconds, and every event behind them, a key press
// among them, came later and later.
class FrameHandover final : public std::enable_shared_from_this<FrameHandover> {
  public:
    explicit FrameHandover(std::function<void(QImage)> deliver) : deliver_(std::move(deliver)) {}

    // On a back end's thread.
    void put(const QVideoFrame& frame) {
        // An empty frame comes when playback stops; it is no picture.
        if (!frame.isValid()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waiting_ = frame;
            if (posted_) return;
            posted_ = true;
        }
        // The application outlives every stream; the handover may not.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive = weak_from_this()] {
                if (const auto handover = alive.lock()) handover->take();
            },
            Qt::QueuedConnection);
    }

    // On the main thread: nothing is delivered after it.
    void close() {
        deliver_ = nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_ = {};
    }

  private:
    // On the main thread.
    void take() {
        QVideoFrame frame;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::swap(frame, waiting_);
            posted_ = false;
        }
        if (!deliver_ || !frame.isValid()) return;
        QImage image = frame.toImage();
        if (!image.isNull()) deliver_(std::move(image));
    }

    std::mutex mutex_;
    QVideoFrame waiting_;
    bool posted_ = false;  // a take() is on its way to the main thread
    std::function<void(QImage)> deliver_;  // main thread only
};

// Qt's FFmpeg back end hands FFmpeg a local file's name converted to Latin-1: any letter beyond
// ASCII in the path, a learner's home folder named in their language among the folders above
// the bundle, reaches FFmpeg as another name, and the video never plays ("Could not open
// file"). The file is opened here instead and the back end given the descriptor's name under
// /proc, ASCII whatever the file is called; FFmpeg's own open of that name reaches this file.
class OpenFile {
  public:
    explicit OpenFile(const std::filesystem::path& file) {
        // Not held up by a pipe that took the video's name since the player looked at it.
        descriptor_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (descriptor_ < 0) {
            whyNot_ = std::string("open failed: ") + std::strerror(errno);
            return;
        }
        struct stat status {};
        if (::fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode)) {
            whyNot_ = "not a regular file";
            ::close(descriptor_);
            descriptor_ = -1;
        }
    }
    ~OpenFile() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    bool isOpen() const { return descriptor_ >= 0; }
    // Why it could not be opened.
    const std::string& whyNot() const { return whyNot_; }
    QUrl url() const { return QUrl::fromLocalFile(QString("/proc/self/fd/%1").arg(descriptor_)); }

  private:
    int descriptor_ = -1;
    std::string whyNot_;
};

class QtVideoStream final : public VideoStream {
  public:
    QtVideoStream(const std::filesystem::path& file, Events events)
        : events_(std::move(events)),
          file_(file),
          frames_(std::make_shared<FrameHandover>([this](QImage image) {
              if (events_.frame) events_.frame(std::move(image));
          })),
          media_(std::make_unique<QMediaPlayer>()),
          sink_(std::make_unique<QVideoSink>()) {
        decodeOnOneThread();
        QObject::connect(
            sink_.get(), &QVideoSink::videoFrameChanged, sink_.get(),
            [frames = frames_](const QVideoFrame& frame) { frames->put(frame); },
            Qt::DirectConnection);
        const std::string name = file.string();
        QObject::connect(media_.get(), &QMediaPlayer::mediaStatusChanged, media_.get(),
                         [this, name](QMediaPlayer::MediaStatus status) {
                             if (status == QMediaPlayer::LoadedMedia) {
                                 // A still picture under a video's name decodes too, as one
                                 // frame without a running time, and would loop for ever.
                                 if (media_->duration() <= 0 || !media_->hasVideo()) {
                                     if (events_.failed)
                                         events_.failed("not a video (no running time): " + name);
                                 } else if (events_.loaded) {
                                     events_.loaded();
                                 }
                             }
                             if (status == QMediaPlayer::EndOfMedia && events_.ended)
                                 events_.ended();
                             else if (status == QMediaPlayer::InvalidMedia && events_.failed)
                                 events_.failed("cannot play " + name);
                         });
        QObject::connect(media_.get(), &QMediaPlayer::errorOccurred, media_.get(),
                         [this, name](QMediaPlayer::Error, const QString& text) {
                             if (events_.failed)
                                 events_.failed(text.isEmpty() ? "cannot play " + name
                                                               : text.toStdString() + ": " + name);
                         });
        media_->setVideoSink(sink_.get());
        if (!file_.isOpen()) {
            // Told as the back end tells its own failures: later, on the main thread.
            QMetaObject::invokeMethod(
                media_.get(),
                [this, text = file_.whyNot() + ": " + name] {
                    if (events_.failed) events_.failed(text);
                },
                Qt::QueuedConnection);
            return;
        }
        media_->setSource(file_.url());
    }

    ~QtVideoStream() override {
        // Quiet the backend before the sink it writes to goes away.
        frames_->close();
        QObject::disconnect(sink_.get(), nullptr, sink_.get(), nullptr);
        QObject::disconnect(media_.get(), nullptr, media_.get(), nullptr);
        media_->stop();
        media_->setVideoSink(nullptr);
        media_.reset();
        // The decoder's threads have ended; the pictures they decoded into stay with the
        // allocator's per-thread pools, most of ten megabytes, unless given back now (the help
        // closed, or its page turned).
        malloc_trim(0);
    }

    void play() override { media_->play(); }
    void pause() override { media_->pause(); }
    void stop() override { media_->stop(); }
    void setPosition(int64_t milliseconds) override { media_->setPosition(milliseconds); }
    int64_t position() const override { return media_->position(); }
    int64_t duration() const override { return media_->duration(); }
    bool isPlaying() const override {
        return media_->playbackState() == QMediaPlayer::PlayingState;
    }
    bool isStopped() const override {
        return media_->playbackState() == QMediaPlayer::StoppedState;
    }

  private:
    Events events_;
    OpenFile file_;  // open while the back end may read through it; outlives media_
    std::shared_ptr<FrameHandover> frames_;
    std::unique_ptr<QMediaPlayer> media_;
    std::unique_ptr<QVideoSink> sink_;
};
}  // namespace

std::unique_ptr<VideoStream> QtVideoBackend::open(const std::filesystem::path& file,
                                                  VideoStream::Events events) {
    return std::make_unique<QtVideoStream>(file, std::move(events));
}

}  // namespace wv

namespace {

// Qt Multimedia ends the whole program (qFatal) as the first player is made when its media back
// end cannot be loaded: an address-space limit too small for FFmpeg's libraries, or FFmpeg
// libraries that do not match the plugin. The back end the program asks for (QT_MEDIA_BACKEND)
// is looked for where Qt looks for it, and loaded; it stays loaded for Qt to find. Without
// it, no video plays and the program goes on. Returns why it cannot be had, if it cannot.
std::optional<QString> mediaBackendMissing() {
    const QString wanted = qEnvironmentVariable("QT_MEDIA_BACKEND");
    if (wanted.isEmpty()) return std::nullopt;  // Qt picks one of those it finds itself
    QString whyNot = "no plugin \"" + wanted + "\" among Qt's multimedia plugins";
    for (const QString& folder : QCoreApplication::libraryPaths()) {
        const QDir plugins(folder + "/multimedia");
        for (const QString& name : plugins.entryList(QDir::Files)) {
            QPluginLoader plugin(plugins.filePath(name));
            const QJsonArray keys =
                plugin.metaData().value("MetaData").toObject().value("Keys").toArray();
            if (!keys.contains(wanted)) continue;
            if (plugin.load()) return std::nullopt;
            whyNot = plugin.errorString();
        }
    }
    return whyNot;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) wv::VideoBackend* wv_make_video_backend() {
    if (const auto missing = mediaBackendMissing()) {
        std::fprintf(stderr, "no video plays: the media back end cannot be loaded (%s)\n",
                     missing->toLocal8Bit().constData());
        return nullptr;
    }
    // A decoded frame becomes a picture through Qt's frame converter, which would bring up an
    // OpenGL context of its own for the colour conversion unless widgets are raster only. On
    // most machines that is Mesa's software rasteriser: LLVM and a thread per core, some
    // 150 MB resident, to turn 880 x 496 YUV into RGB thirty times a second. The converter's
    // own processor path does the same conversion. Every window of the program is raster
    // anyway; nothing in it draws with OpenGL.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    return new wv::QtVideoBackend;
}
