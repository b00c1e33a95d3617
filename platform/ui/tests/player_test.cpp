#include "platform/ui/Player.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualRunLoop.h"
#include "platform/foundation/EachTest.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/PlayerView.h"
#include "platform/ui/VideoBackend.h"
#include "platform/ui/tests/MappedLibraries.h"
#include "platform/ui/tests/TestApplication.h"

namespace wv {
namespace {

namespace fs = std::filesystem;

// How long a wait for a player's event may last before the test gives up. The waits end as
// soon as the event comes; the limit only has to outlast decoding on a loaded machine.
constexpr double kPatience = 60.0;

// A folder of its own for the suite, with a half-second pure red H.264 clip made by ffmpeg.
class PlayerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test::application();
        char pattern[] = "/tmp/wv-player-XXXXXX";
        folder_ = mkdtemp(pattern);
        clip_ = folder_ / "clip.mov";
        const std::string command =
            "ffmpeg -nostdin -v error -y -f lavfi -i "
            "color=c=0xff0000:size=64x48:rate=30:duration=0.5 "
            "-c:v libx264 -pix_fmt yuv420p -movflags +faststart '" +
            clip_.string() + "'";
        clipMade_ = std::system(command.c_str()) == 0 && fs::file_size(clip_) > 0;
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    void SetUp() override { ASSERT_TRUE(clipMade_) << "ffmpeg could not make the test clip"; }
    void TearDown() override {
        for (auto token : tokens_) NotificationCenter::defaultCenter().removeObserver(token);
        MainQueue::shared().clear();
    }

    // Turns the Qt event loop and the main queue until `done` or `seconds` of real time.
    static bool pumpUntil(const std::function<bool()>& done, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            MainQueue::shared().runDue();
            if (done()) return true;
        }
        return false;
    }

    // Follows the player's notices the way a looping caller does: an end that showed frames
    // restarts it from the start, one that showed none does not.
    void observe(Player& player) {
        auto& center = NotificationCenter::defaultCenter();
        tokens_.push_back(center.addObserver(std::string(kPlayerItemDidPlayToEndTimeNotification),
                                             &player, [this, &player](const Notification& n) {
                                                 const int frames =
                                                     std::any_cast<int>(n.userInfo.at("frames"));
                                                 ends_.push_back(frames);
                                                 if (frames > 0) {
                                                     player.seek(0);
                                                     player.play();
                                                     ++restarts_;
                                                 }
                                             }));
        tokens_.push_back(center.addObserver(
            std::string(kPlayerItemFailedToPlayToEndTimeNotification), &player,
            [this](const Notification& n) {
                failures_.push_back(std::any_cast<Error>(n.userInfo.at("error")));
            }));
    }

    static inline fs::path folder_;
    static inline fs::path clip_;
    static inline bool clipMade_ = false;
    std::vector<NotificationCenter::ObserverToken> tokens_;
    std::vector<int> ends_;
    std::vector<Error> failures_;
    int restarts_ = 0;
};

bool isRed(QRgb pixel) {
    return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60 && qAlpha(pixel) == 255;
}

TEST_F(PlayerTest, AClipLoopsWithFramesEveryTimeWhenRestartedFromTheEndNotice) {
    Player player(clip_);
    observe(player);
    player.play();
    EXPECT_TRUE(pumpUntil([&] { return ends_.size() >= 3; }, kPatience))
        << "ends seen: " << ends_.size();
    ASSERT_GE(ends_.size(), 3u);
    for (size_t i = 0; i < ends_.size(); ++i)
        EXPECT_GT(ends_[i], 0) << "pass " << i << " showed no frame";
    EXPECT_TRUE(failures_.empty());
    EXPECT_EQ(player.status(), Player::Status::ReadyToPlay);
    EXPECT_FALSE(player.error().has_value());
    EXPECT_GE(player.framesShown(), long(ends_[0] + ends_[1] + ends_[2]));
    ASSERT_FALSE(player.currentImage().isNull());
    EXPECT_EQ(player.currentImage().size(), QSize(64, 48));
    EXPECT_TRUE(isRed(player.currentImage().pixel(32, 24)));
}

// The bundle lies wherever the learner built the program, their home folder's name among the
// folders above it. A letter beyond ASCII, in UTF-8 or in a single byte of Latin-1, plays as a
// space does.
TEST_F(PlayerTest, AClipPlaysWhateverLettersTheFoldersAboveItHave) {
    for (const std::string folderName : {"vidéo ✓", "lat-\xef", "with space"}) {
        SCOPED_TRACE(folderName);
        const fs::path folder = folder_ / folderName;
        fs::create_directories(folder);
        const fs::path copy = folder / "WV video 1.mov";
        fs::copy_file(clip_, copy, fs::copy_options::overwrite_existing);
        failures_.clear();
        ends_.clear();
        {
            Player player(copy);
            observe(player);
            player.play();
            EXPECT_TRUE(pumpUntil([&] { return player.framesShown() > 0 || !failures_.empty(); },
                                  kPatience));
            EXPECT_EQ(player.status(), Player::Status::ReadyToPlay);
            for (const Error& failure : failures_)
                ADD_FAILURE() << "failed: " << failure.localizedDescription();
            const QImage image = player.currentImage();
            EXPECT_FALSE(image.isNull()) << "no picture shown";
            if (!image.isNull()) EXPECT_TRUE(isRed(image.pixel(32, 24)));
            for (auto token : tokens_) NotificationCenter::defaultCenter().removeObserver(token);
            tokens_.clear();
        }
    }
}

TEST_F(PlayerTest, TheEndNoticeWaitsForTheNextTurnOfTheMainQueue) {
    Player player(clip_);
    bool ended = false;
    bool queueTurned = false;
    tokens_.push_back(NotificationCenter::defaultCenter().addObserver(
        std::string(kPlayerItemDidPlayToEndTimeNotification), &player,
        [&](const Notification&) { ended = true; }));
    player.play();
    // Events alone, without turning the main queue, never deliver the notice.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatience);
    while (std::chrono::steady_clock::now() < end && !queueTurned) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        queueTurned = !MainQueue::shared().empty() && !player.isPlaying();
    }
    ASSERT_TRUE(queueTurned) << "the clip did not reach its end";
    EXPECT_FALSE(ended);
    MainQueue::shared().runDue();
    EXPECT_TRUE(ended);
    EXPECT_GT(player.framesSinceStart(), 0);
    EXPECT_FALSE(player.currentImage().isNull()) << "the last frame stays after the end";
}

TEST_F(PlayerTest, TheViewPaintsTheLatestFrameAsAnyViewPaintsItsContent) {
    View root(Rect(0, 0, 200, 100));
    auto* view = new PlayerView(Rect(50, 25, 100, 50));
    root.addSubview(view);
    auto player = std::make_shared<Player>(clip_);
    view->setPlayer(player);
    EXPECT_FALSE(isRed(root.snapshot().pixel(100, 50))) << "nothing before the first frame";
    player->play();
    ASSERT_TRUE(pumpUntil([&] { return player->framesShown() > 0; }, kPatience));

    const QImage shown = root.snapshot();
    EXPECT_TRUE(isRed(shown.pixel(100, 50))) << "the frame fills the view";
    // 64 x 48 fitted into 100 x 50: 66.7 x 50, centred, from x = 66.7 to 133.3 of the root.
    EXPECT_TRUE(isRed(shown.pixel(68, 26)));
    EXPECT_TRUE(isRed(shown.pixel(132, 74)));
    EXPECT_EQ(qAlpha(shown.pixel(62, 50)), 0) << "the picture keeps its proportions";
    EXPECT_EQ(qAlpha(shown.pixel(20, 50)), 0) << "nothing outside the view";

    view->setAlphaValue(0.5);
    const QRgb half = root.snapshot().pixel(100, 50);
    EXPECT_GT(qAlpha(half), 100);
    EXPECT_LT(qAlpha(half), 160);
    view->setAlphaValue(1.0);

    view->setHidden(true);
    EXPECT_EQ(qAlpha(root.snapshot().pixel(100, 50)), 0) << "a hidden player view shows nothing";
    view->setHidden(false);

    view->setPlayer(nullptr);
    EXPECT_EQ(qAlpha(root.snapshot().pixel(100, 50)), 0) << "without a player the view is empty";
    EXPECT_EQ(player.use_count(), 1) << "the view let go of the player";
}

enum class BadVideo { Missing, Truncated, RandomBytes, Empty, Folder };

TEST_F(PlayerTest, AnUnplayableFileFailsOrEndsWithoutAFrameAndIsNeverRestarted) {
    const struct {
        BadVideo kind;
        const char* name;
    } cases[] = {{BadVideo::Missing, "missing"},
                 {BadVideo::Truncated, "truncated"},
                 {BadVideo::RandomBytes, "random bytes"},
                 {BadVideo::Empty, "empty"},
                 {BadVideo::Folder, "folder"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder_ / (std::string("WV video ") + c.name + ".mov");
        switch (c.kind) {
            case BadVideo::Missing:
                break;
            case BadVideo::Truncated: {
                // The whole header and a third of the picture data, cut mid-sample.
                std::ifstream in(clip_, std::ios::binary);
                std::string bytes((std::istreambuf_iterator<char>(in)), {});
                const size_t data = bytes.find("mdat");
                ASSERT_NE(data, std::string::npos);
                ASSERT_LT(bytes.find("moov"), data) << "the header comes first";
                std::ofstream(path, std::ios::binary)
                    << bytes.substr(0, data + (bytes.size() - data) / 3);
                break;
            }
            case BadVideo::RandomBytes: {
                std::mt19937 random(7);
                std::ofstream out(path, std::ios::binary);
                for (int i = 0; i < 8192; ++i) out.put(char(random()));
                break;
            }
            case BadVideo::Empty:
                std::ofstream(path, std::ios::binary).flush();
                break;
            case BadVideo::Folder:
                fs::create_directories(path);
                break;
        }
        ends_.clear();
        failures_.clear();
        restarts_ = 0;
        {
            PlayerView view(Rect(0, 0, 64, 48));
            auto player = std::make_shared<Player>(path);
            view.setPlayer(player);
            observe(*player);
            player->play();
            const bool outcome =
                pumpUntil([&] { return !ends_.empty() || !failures_.empty(); }, kPatience);
            EXPECT_TRUE(outcome) << "the caller never learnt that nothing plays";
            // Settled: nothing plays and no notice waits; a loop would show itself as a second
            // notice or as playing again.
            EXPECT_TRUE(pumpUntil(
                [&] { return !player->isPlaying() && MainQueue::shared().empty(); }, kPatience));

            EXPECT_EQ(player->framesShown(), 0);
            EXPECT_EQ(restarts_, 0);
            EXPECT_LE(ends_.size() + failures_.size(), 1u) << "one notice, not a stream of them";
            for (int frames : ends_) EXPECT_EQ(frames, 0);
            if (!failures_.empty()) {
                EXPECT_EQ(player->status(), Player::Status::Failed);
                ASSERT_TRUE(player->error().has_value());
                EXPECT_EQ(player->error()->domain, Player::kErrorDomain);
                EXPECT_EQ(failures_[0].code, player->error()->code);
                EXPECT_FALSE(player->error()->localizedDescription().empty());
            }
            EXPECT_EQ(qAlpha(view.snapshot().pixel(32, 24)), 0);
            // A failed player ignores being asked again.
            if (player->status() == Player::Status::Failed) {
                player->play();
                EXPECT_FALSE(player->isPlaying());
            }
            for (auto token : tokens_) NotificationCenter::defaultCenter().removeObserver(token);
            tokens_.clear();
        }
    }
}

// A copy cut short (its header whole, a third of its pictures) shows pictures and ends long
// before the length its header gives; the end notice says so, and not of the whole file.
TEST_F(PlayerTest, TheEndNoticeSaysWhetherTheFileWasCutShort) {
    const fs::path whole = folder_ / "moving.mov";
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=30:duration=1.5 "
        "-c:v libx264 -pix_fmt yuv420p -movflags +faststart '" +
        whole.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const size_t data = bytes.find("mdat");
    ASSERT_NE(data, std::string::npos);
    ASSERT_LT(bytes.find("moov"), data) << "the header comes first";
    const fs::path cut = folder_ / "moving cut.mov";
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, data + (bytes.size() - data) / 3);

    for (const auto& [path, cutShort] : {std::pair{whole, false}, std::pair{cut, true}}) {
        SCOPED_TRACE(path.filename().string());
        Player player(path);
        std::vector<std::pair<int, bool>> ends;
        tokens_.push_back(NotificationCenter::defaultCenter().addObserver(
            std::string(kPlayerItemDidPlayToEndTimeNotification), &player,
            [&](const Notification& n) {
                ends.emplace_back(std::any_cast<int>(n.userInfo.at("frames")),
                                  std::any_cast<bool>(n.userInfo.at("cutShort")));
            }));
        player.play();
        ASSERT_TRUE(pumpUntil([&] { return !ends.empty(); }, kPatience));
        EXPECT_GT(ends[0].first, 0) << "both show pictures";
        EXPECT_EQ(ends[0].second, cutShort) << "reached " << player.reachedTime() << " s of "
                                            << player.duration() << " s";
        EXPECT_NEAR(player.duration(), 1.5, 0.1) << "the length the header gives";
        for (auto token : tokens_) NotificationCenter::defaultCenter().removeObserver(token);
        tokens_.clear();
    }
}

// The decoder goes on while the main thread is busy, as it is with a video of large pictures
// that it converts more slowly than they come. Each decoded frame waited for it in the event
// queue, so the waiting frames grew without bound (1.5 GB in 20 s for 4096 x 4096) and every
// event behind them, Escape among them, came late. Only the latest one may wait.
TEST_F(PlayerTest, AMainThreadThatFallsBehindFindsOnlyTheLatestFrameWaiting) {
    const fs::path large = folder_ / "large.mov";
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=2048x2048:rate=30:duration=4 "
        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -movflags +faststart '" +
        large.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    Player player(large);
    player.play();
    ASSERT_TRUE(pumpUntil([&] { return player.framesShown() > 0; }, kPatience));
    // Taken by what it waits for: some forty-five frames are decoded meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long shownBefore = player.framesShown();
    // Whatever waited for the main thread, delivered now. A frame decoded while the waiting one
    // is taken may wait in its turn.
    QCoreApplication::sendPostedEvents();
    const long delivered = player.framesShown() - shownBefore;
    EXPECT_GE(delivered, 1) << "the decoder went on meanwhile";
    EXPECT_LE(delivered, 2) << "frames were waiting";
    EXPECT_EQ(player.currentImage().size(), QSize(2048, 2048));
}

// The help's video went on decoding in a minimised window, a tenth of a core for frames
// nobody saw. A view off screen holds its player where it stands until it is seen again.
TEST_F(PlayerTest, AViewOffScreenHoldsItsPlayerUntilItIsSeenAgain) {
    const fs::path longer = folder_ / "longer.mov";
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i color=c=0xff0000:size=64x48:rate=30:duration=6 "
        "-c:v libx264 -pix_fmt yuv420p -movflags +faststart '" +
        longer.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    struct Case {
        const char* name;
        std::function<void(View& window, View& view)> leave, back;
    };
    const Case cases[] = {
        {"its window minimised", [](View& window, View&) { window.showMinimized(); },
         [](View& window, View&) { window.showNormal(); }},
        {"the view hidden", [](View&, View& view) { view.setHidden(true); },
         [](View&, View& view) { view.setHidden(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View window(Rect(0, 0, 200, 100));
        auto* view = new PlayerView(Rect(50, 25, 100, 50));
        window.addSubview(view);
        window.show();
        auto player = std::make_shared<Player>(longer);
        view->setPlayer(player);
        player->play();
        ASSERT_TRUE(pumpUntil([&] { return player->framesShown() > 2; }, kPatience));

        c.leave(window, *view);
        ASSERT_TRUE(pumpUntil([&] { return !player->isPlaying(); }, 5.0))
            << "the player went on while unseen";
        const long held = player->framesShown();
        pumpUntil([] { return false; }, 0.5);
        EXPECT_LE(player->framesShown() - held, 1) << "frames were decoded for nobody";

        c.back(window, *view);
        ASSERT_TRUE(pumpUntil([&] { return player->framesShown() > held + 3; }, kPatience))
            << "the player did not go on once seen";
        EXPECT_TRUE(player->isPlaying());
    }
}

TEST_F(PlayerTest, TheBackEndIsMappedByTheFirstVideoAndNotBefore) {
    if (VideoBackend::isLoaded()) GTEST_SKIP() << "an earlier test of this process loaded it";
    EXPECT_FALSE(test::isMapped("libQt6Multimedia.so"));
    {
        Player missing(folder_ / "absent.mov");
        EXPECT_EQ(missing.status(), Player::Status::Failed);
    }
    EXPECT_FALSE(VideoBackend::isLoaded()) << "a missing file needs no decoder";
    EXPECT_FALSE(test::isMapped("libQt6Multimedia.so"));
    Player player(clip_);
    EXPECT_TRUE(VideoBackend::isLoaded());
    EXPECT_TRUE(test::isMapped("libQt6Multimedia.so"));
    EXPECT_TRUE(test::isMapped("video.so"));
}

TEST_F(PlayerTest, WithoutABackEndAnExistingFileFailsOnce) {
    int loads = 0;
    VideoBackend::setLoader([&loads]() -> std::unique_ptr<VideoBackend> {
        ++loads;
        return nullptr;
    });
    for (int i = 0; i < 2; ++i) {
        Player player(clip_);
        observe(player);
        EXPECT_EQ(player.status(), Player::Status::Failed);
        ASSERT_TRUE(player.error().has_value());
        EXPECT_NE(player.error()->localizedDescription().find(clip_.string()), std::string::npos);
        player.play();
        EXPECT_FALSE(player.isPlaying());
        MainQueue::shared().runDue();
        for (auto token : tokens_) NotificationCenter::defaultCenter().removeObserver(token);
        tokens_.clear();
    }
    EXPECT_EQ(failures_.size(), 2u) << "one failure notice per player";
    EXPECT_EQ(loads, 1) << "loading is tried once";
    VideoBackend::setLoader(&VideoBackend::loadModule);
}

TEST_F(PlayerTest, AMissingFileOrAFolderIsAnErrorNamingIt) {
    for (const fs::path& path : {folder_ / "WV video 9.mov", folder_}) {
        SCOPED_TRACE(path.string());
        Player player(path);
        EXPECT_EQ(player.status(), Player::Status::Failed);
        ASSERT_TRUE(player.error().has_value());
        EXPECT_NE(player.error()->localizedDescription().find(path.string()), std::string::npos);
    }
}

TEST_F(PlayerTest, NoNoticeReachesAPlayerThatIsGone) {
    bool noticed = false;
    auto player = std::make_unique<Player>(folder_ / "absent.mov");
    const void* sender = player.get();
    tokens_.push_back(NotificationCenter::defaultCenter().addObserver(
        std::string(kPlayerItemFailedToPlayToEndTimeNotification), sender,
        [&](const Notification&) { noticed = true; }));
    ASSERT_FALSE(MainQueue::shared().empty()) << "the failure notice waits on the queue";
    player.reset();
    MainQueue::shared().runDue();
    EXPECT_FALSE(noticed);
}

// The player looks at the file before the back end opens it, and the name can change hands in
// between. The back end tells what it cannot play as it tells any failure, on a later turn of
// the event loop, naming the file; a pipe under the name does not hold up the main thread.
TEST_F(PlayerTest, TheBackEndFailsOnWhatIsNoLongerARegularFile) {
    VideoBackend* backend = VideoBackend::shared();
    ASSERT_NE(backend, nullptr);
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {{"gone", [](const fs::path&) {}},
                 {"folder", [](const fs::path& path) { fs::create_directories(path); }},
                 {"pipe", [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder_ / "vidéo ✓" / (std::string("WV video ") + c.name + ".mov");
        fs::create_directories(path.parent_path());
        c.make(path);
        // A reader's open of a pipe waits for a writer; one comes after a while, so that a wait
        // fails the test instead of holding it for good.
        std::mutex mutex;
        std::condition_variable finished;
        bool opened = false;
        bool writerNeeded = false;
        std::thread writer([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (finished.wait_for(lock, std::chrono::seconds(10), [&] { return opened; })) return;
            writerNeeded = true;
            const int descriptor = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (descriptor >= 0) ::close(descriptor);
        });
        std::vector<std::string> failures;
        bool loaded = false;
        VideoStream::Events events;
        events.loaded = [&] { loaded = true; };
        events.failed = [&](const std::string& text) { failures.push_back(text); };
        auto stream = backend->open(path, std::move(events));
        {
            std::lock_guard<std::mutex> lock(mutex);
            opened = true;
        }
        finished.notify_all();
        writer.join();
        EXPECT_FALSE(writerNeeded) << "the open waited for a writer";
        EXPECT_TRUE(failures.empty()) << "told while being opened, before its caller holds it";
        EXPECT_TRUE(pumpUntil([&] { return !failures.empty(); }, kPatience));
        EXPECT_FALSE(loaded);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_NE(failures[0].find(path.string()), std::string::npos) << failures[0];
    }
}

// Streams that play without ever delivering a picture until the test hands one over, as the
// back end's stalled start does; every open is kept.
struct SilentBackend final : VideoBackend {
    struct Stream final : VideoStream {
        Events events;
        bool playing = false;
        int64_t at = 0;
        void play() override { playing = true; }
        void pause() override { playing = false; }
        void stop() override { playing = false; }
        void setPosition(int64_t ms) override { at = ms; }
        int64_t position() const override { return at; }
        int64_t duration() const override { return 8000; }
        bool isPlaying() const override { return playing; }
        bool isStopped() const override { return !playing; }
    };
    std::vector<Stream*>* opened;
    explicit SilentBackend(std::vector<Stream*>* list) : opened(list) {}
    std::unique_ptr<VideoStream> open(const fs::path&, VideoStream::Events events) override {
        auto stream = std::make_unique<Stream>();
        stream->events = std::move(events);
        opened->push_back(stream.get());
        return stream;
    }
};

TEST_F(PlayerTest, AStreamThatShowsNoFirstFrameIsOpenedAgainWhereItStood) {
    ManualRunLoop loop;
    std::vector<SilentBackend::Stream*> opened;
    VideoBackend::setLoader([&opened]() -> std::unique_ptr<VideoBackend> {
        return std::make_unique<SilentBackend>(&opened);
    });
    {
        Player player(clip_);
        ASSERT_EQ(opened.size(), 1u);
        player.seek(1.5);
        player.play();
        loop.advance(Player::kFirstFrameWait - 0.5);
        EXPECT_EQ(opened.size(), 1u) << "not before the wait is over";
        loop.advance(1.0);
        ASSERT_EQ(opened.size(), 2u);
        EXPECT_TRUE(opened[1]->playing);
        EXPECT_EQ(opened[1]->at, 1500) << "it goes on where the stalled one stood";

        // A stream that never shows anything is given up after a few tries, not reopened for
        // ever.
        loop.advance(Player::kFirstFrameWait * (Player::kStalledStarts + 2));
        EXPECT_EQ(opened.size(), size_t(1 + Player::kStalledStarts));
        EXPECT_EQ(player.restartedStalls(), Player::kStalledStarts);
    }
    opened.clear();
    {
        // A frame in time, a pause, or an end leaves the stream alone.
        Player shown(clip_);
        shown.play();
        opened.back()->events.frame(QImage(4, 4, QImage::Format_ARGB32));
        Player paused(clip_);
        paused.play();
        paused.pause();
        Player ended(clip_);
        ended.play();
        opened.back()->events.ended();
        loop.advance(Player::kFirstFrameWait * 3);
        EXPECT_EQ(opened.size(), 3u);
        EXPECT_EQ(shown.restartedStalls() + paused.restartedStalls() + ended.restartedStalls(), 0);

        // A player gone before the wait is over is not reached.
        auto gone = std::make_unique<Player>(clip_);
        gone->play();
        gone.reset();
        loop.advance(Player::kFirstFrameWait * 2);
        EXPECT_EQ(opened.size(), 4u);
    }
    VideoBackend::setLoader(&VideoBackend::loadModule);
}

// Run by the test below in a process of its own, where Qt finds no multimedia plugin at all:
// as where its FFmpeg plugin cannot be loaded, the back end Qt Multimedia needs is missing.
TEST(PlayerWithoutMediaBackEnd, DISABLED_Opens) {
    test::application();
    const fs::path folder = test::programFolder() / "no-media-back-end";
    fs::create_directories(folder / "plugins" / "multimedia");
    QCoreApplication::setLibraryPaths({QString::fromStdString((folder / "plugins").string())});
    const fs::path file = folder / "clip.mov";
    std::ofstream(file) << "a file the back end never gets to read";
    Player player(file);
    EXPECT_EQ(player.status(), Player::Status::Failed);
    ASSERT_TRUE(player.error().has_value());
    std::printf("the program goes on: %s\n", player.error()->localizedDescription().c_str());
    std::fflush(stdout);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(PlayerWithoutMediaBackEnd, AVideoFailsToOpenAndTheProgramGoesOn) {
    const auto run = test::runThisProgramAgain("PlayerWithoutMediaBackEnd.DISABLED_Opens");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("the program goes on: no video back end for"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("the media back end cannot be loaded"), std::string::npos)
        << run.output;
}

}  // namespace
}  // namespace wv
