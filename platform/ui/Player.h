#pragma once

#include <QImage>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Error.h"
#include "platform/ui/VideoBackend.h"

namespace wv {

// Posted through NotificationCenter::defaultCenter() with the player as sender when playback
// reaches the end of the file. It is posted on a later turn of the main queue, never from
// inside the media backend's own signal: a restart from inside that signal ends again at
// once without showing a frame. The user information holds "frames" (int), the frames shown
// since the last play(), so an observer can refuse to restart a file that shows nothing, and
// "cutShort" (bool), whether those frames ended before half of the length the file gives:
// restarted, a file cut short (a damaged copy) that shows a picture or two and ends plays
// again many times a second, each time opening its decoder anew.
inline constexpr std::string_view kPlayerItemDidPlayToEndTimeNotification =
    "AVPlayerItemDidPlayToEndTimeNotification";
// Posted the same way once the file turns out unplayable; the user information holds
// "error" (wv::Error). No end notice follows a failure.
inline constexpr std::string_view kPlayerItemFailedToPlayToEndTimeNotification =
    "AVPlayerItemFailedToPlayToEndTimeNotification";

// Plays one video file without sound and keeps its latest decoded frame as a picture, so
// that whoever draws it (PlayerView) paints it like any other content. At the end of the
// file it stops on the last frame. Lives and is used on the main thread only; frames decoded
// on the back end's threads reach it through the Qt event loop. The first player of an
// existing file loads the video back end (VideoBackend::shared()).
class Player {
  public:
    enum class Status { Unknown, ReadyToPlay, Failed };

    explicit Player(std::filesystem::path file);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    const std::filesystem::path& file() const { return file_; }
    Status status() const { return status_; }
    // Why the file cannot be played; set together with Status::Failed.
    const std::optional<Error>& error() const { return error_; }

    // Starts or resumes playback; does nothing once the player has failed.
    void play();
    void pause();
    bool isPlaying() const;
    // Moves to `seconds` from the start; the next frame shown is the one there.
    void seek(double seconds);
    double currentTime() const;  // seconds
    double duration() const;     // seconds; 0 while unknown

    // The latest frame (null before the first one) and how many frames arrived in all and
    // since the last play() that started from a stop or an end.
    const QImage& currentImage() const { return image_; }
    long framesShown() const { return frames_; }
    long framesSinceStart() const { return framesSinceStart_; }
    // The furthest point of the file (seconds) a frame was shown at since that play(), and
    // whether the play ended short of half the file's length (false while the length is
    // unknown).
    double reachedTime() const { return double(reached_) / 1000.0; }
    bool endedShort() const;
    // Called on the main thread after every new frame (one observer: the view showing it).
    void setFrameObserver(std::function<void()> observer) { frameObserver_ = std::move(observer); }

    static constexpr const char* kErrorDomain = "WVPlayerErrorDomain";
    // The back end now and then starts a stream whose threads all wait and never deliver a
    // picture. A stream playing this long (main queue time) without its first frame since
    // play() is opened again where it stood, at most kStalledStarts times per play().
    static constexpr double kFirstFrameWait = 4.0;
    static constexpr int kStalledStarts = 3;
    // How many streams were opened again for want of a first frame (tests, logs).
    int restartedStalls() const { return restartedStalls_; }

  private:
    void openStream(VideoBackend& backend);
    void frameArrived(QImage image);
    void reachedEnd();
    void fail(int code, const std::string& description);
    void watchFirstFrame();
    void stopWatching();
    void firstFrameOverdue();

    std::filesystem::path file_;
    std::unique_ptr<VideoStream> stream_;  // none once failed before opening
    Status status_ = Status::Unknown;
    std::optional<Error> error_;
    QImage image_;
    long frames_ = 0;
    long framesSinceStart_ = 0;
    int64_t reached_ = 0;  // milliseconds
    bool atEnd_ = false;
    std::optional<MainQueue::Ticket> firstFrameWatch_;
    int stalledStarts_ = 0;  // since the last play()
    int restartedStalls_ = 0;
    std::function<void()> frameObserver_;
    // Blocks posted to the main queue hold this weakly, so none reaches a destroyed player.
    std::shared_ptr<Player*> self_;
};

}  // namespace wv
