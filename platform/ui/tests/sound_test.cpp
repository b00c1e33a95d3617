#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QBuffer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/EachTest.h"
#include "platform/foundation/Log.h"
#include "platform/ui/AudioOutput.h"
#include "platform/ui/SoundLibrary.h"
#include "platform/ui/audio/AudioThread.h"
#include "platform/ui/audio/SinkRestart.h"
#include "platform/ui/tests/MappedLibraries.h"
#include "platform/ui/tests/TestApplication.h"
#include "platform/ui/tests/Watchdog.h"

namespace wv {
namespace {

std::vector<std::string> errorSoundNames() {
    std::vector<std::string> names{"sound_beta_2"};
    for (const char* family : {"child", "mar", "pluc"})
        for (int i = 1; i <= 5; ++i)
            names.push_back(std::string("sound_") + family + "_" + std::to_string(i));
    return names;
}

TEST(SoundLibrary, EveryErrorSoundIsAShortWaveInTheBundle) {
    test::application();
    for (const std::string& name : errorSoundNames()) {
        auto clip = SoundLibrary::named(name);
        ASSERT_NE(clip, nullptr) << name;
        EXPECT_EQ(clip->name(), name);
        std::ifstream in(clip->file(), std::ios::binary);
        char header[44] = {};
        in.read(header, sizeof header);
        EXPECT_EQ(std::string(header, 4), "RIFF") << name;
        EXPECT_EQ(std::string(header + 8, 8), "WAVEfmt ") << name;
        in.seekg(0, std::ios::end);
        const auto bytes = static_cast<long>(in.tellg());
        EXPECT_GT(bytes, 44 + 2 * 44100 / 20) << name << " lasts at least 50 ms";
        EXPECT_LT(bytes, 44 + 2 * 44100) << name << " lasts under a second";
        EXPECT_EQ(SoundLibrary::named(name), clip) << "looked up once";
        EXPECT_TRUE(clip->isLoaded()) << name;
        EXPECT_GT(clip->duration(), 0.05) << name;
        EXPECT_LT(clip->duration(), 0.5) << name;
    }
}

TEST(SoundLibrary, UnknownNameHasNoSound) {
    EXPECT_EQ(SoundLibrary::named("sound_missing"), nullptr);
}

TEST(SoundLibrary, PlayingCountsEachStartOrReportsNoOutput) {
    test::application();
    auto clip = SoundLibrary::named("sound_beta_2");
    ASSERT_NE(clip, nullptr);
    const bool started = clip->play();
    EXPECT_EQ(clip->play(), started) << "the same output both times";
    EXPECT_EQ(clip->playCount(), started ? 2 : 0);
}

// Run by the test below in a process of its own: what a process has mapped stays mapped, and
// an earlier test of the same run may have played a sound already.
TEST(AudioOutput, DISABLED_InAFreshProcess) {
    test::application();
    auto clip = SoundLibrary::named("sound_beta_2");
    ASSERT_NE(clip, nullptr);
    ASSERT_TRUE(clip->isLoaded());
    EXPECT_FALSE(test::isMapped("libQt6Multimedia.so"));
    EXPECT_FALSE(AudioOutput::isLoaded());
    clip->play();  // whether a device takes it depends on the machine
    EXPECT_TRUE(AudioOutput::isLoaded());
    EXPECT_TRUE(test::isMapped("libQt6Multimedia.so"));
    EXPECT_TRUE(test::isMapped("audio.so"));
}

// Run by the test below in a process of its own, whose sound server takes the connection but
// never answers.
TEST(AudioOutput, DISABLED_WithASoundServerThatNeverAnswers) {
    test::application();
    auto clip = SoundLibrary::named("sound_beta_2");
    ASSERT_NE(clip, nullptr);
    ASSERT_TRUE(clip->isLoaded());
    // Without the bound, the first play waited for the server for good.
    test::endIfStillWaitingAfter(std::chrono::seconds(20), "the sound server");
    EXPECT_FALSE(clip->play()) << "no answer, no sound";
    // The server is not waited for again while it has not answered.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(clip->play());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(clip->playCount(), 0);
    // Ended here, as the program ends: the static destructors of Qt Multimedia would wait for
    // the sound server's client, which the stuck thread holds.
    std::printf("%s\n", ::testing::Test::HasFailure() ? "failed" : "went on without the server");
    std::fflush(stdout);
    std::_Exit(0);
}

TEST(AudioOutput, ASoundServerThatNeverAnswersCostsTheFirstSoundNotTheProgram) {
    // A listening socket that nobody accepts on: the kernel completes the client's connection
    // and takes what it writes, and no answer ever comes, as from a stopped server.
    const auto path = test::programFolder() / "silent-sound-server";
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    // The socket's file outlives its descriptor and would refuse the next bind to its path: a
    // repeated run binds it again in the same folder.
    struct Listening {
        int server;
        std::filesystem::path path;
        ~Listening() {
            close(server);
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    } listening{server, path};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 16), 0);
    const auto run = test::runThisProgramAgain("AudioOutput.DISABLED_WithASoundServerThatNeverAnswers",
                                               "PULSE_SERVER=unix:" + path.string());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("went on without the server"), std::string::npos) << run.output;
}

// An output that writes down the format of each voice and the samples of each start.
struct RecordingOutput final : AudioOutput {
    struct Log {
        std::vector<std::pair<int, int>> voices;
        std::vector<QByteArray> starts;
    };
    explicit RecordingOutput(std::shared_ptr<Log> log) : log(std::move(log)) {}
    std::unique_ptr<AudioVoice> makeVoice(int rate, int channels) override {
        log->voices.emplace_back(rate, channels);
        struct Voice final : AudioVoice {
            std::shared_ptr<Log> log;
            bool start(const QByteArray& samples) override {
                log->starts.push_back(samples);
                return true;
            }
        };
        auto voice = std::make_unique<Voice>();
        voice->log = log;
        return voice;
    }
    std::shared_ptr<Log> log;
};

TEST(SoundClip, PlaysItsSamplesThroughTheOutputLoadedOnceAtTheFirstPlay) {
    test::application();
    auto log = std::make_shared<RecordingOutput::Log>();
    int loads = 0;
    AudioOutput::setLoader([&] {
        ++loads;
        return std::make_unique<RecordingOutput>(log);
    });
    const auto path = std::filesystem::temp_directory_path() / "wv_three_samples.wav";
    {
        // 16-bit stereo at 8000 Hz, three frames.
        const char header[] =
            "RIFF\x30\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x40\x1f\0\0"
            "\0\x7d\0\0\x04\0\x10\0data\x0c\0\0\0";
        std::ofstream out(path, std::ios::binary);
        out.write(header, sizeof header - 1);
        out.write("abcdefghijkl", 12);
    }
    SoundClip clip("three", path);
    ASSERT_TRUE(clip.isLoaded());
    EXPECT_EQ(loads, 0) << "reading a sound loads no audio back end";
    EXPECT_TRUE(clip.play());
    EXPECT_TRUE(clip.play());
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(log->voices, (std::vector<std::pair<int, int>>{{8000, 2}}));
    ASSERT_EQ(log->starts.size(), 2u);
    EXPECT_EQ(log->starts[0], QByteArray("abcdefghijkl"));
    EXPECT_EQ(clip.playCount(), 2);
    AudioOutput::setLoader([&] {
        ++loads;
        return nullptr;
    });
    SoundClip second("again", path);
    EXPECT_FALSE(second.play()) << "no output, no sound";
    EXPECT_FALSE(second.play());
    EXPECT_EQ(loads, 2) << "a back end that failed to load is not tried again";
    AudioOutput::setLoader(&AudioOutput::loadModule);
    std::filesystem::remove(path);
}

TEST(SoundClip, AFileThatIsNoWaveIsNotLoaded) {
    const auto path = std::filesystem::temp_directory_path() / "wv_not_a_wave.wav";
    std::ofstream(path) << "RIFF\x10\0\0\0WAVEdata\xff\xff\xff\x7f";
    LogCapture log;
    SoundClip clip("broken", path);
    EXPECT_TRUE(log.lines().empty()) << "the file is read when first needed, not when found";
    EXPECT_FALSE(clip.isLoaded());
    EXPECT_FALSE(clip.play());
    EXPECT_EQ(clip.duration(), 0.0);
    EXPECT_EQ(log.lines().size(), 1u) << "reported once";
    EXPECT_TRUE(log.contains("cannot read sound " + path.string()));
    std::filesystem::remove(path);
}

// A sink as Qt's PulseAudio sink behaves against its server: a start asks for the size last
// set, or else the size the previous stream was granted, and the server grants less than asked
// (seven tenths, about what a null sink granted).
struct GrantingSink {
    qsizetype request = 0;  // nothing set: the sink's own default
    qsizetype granted = 0;
    QIODevice* source = nullptr;
    void stop() { source = nullptr; }
    void setBufferSize(qsizetype bytes) { request = bytes; }
    qsizetype bufferSize() const { return granted; }
    void start(QIODevice* device) {
        source = device;
        granted = (request > 0 ? request : 22050) * 7 / 10;
        request = granted;
    }
};

TEST(SinkRestart, EveryStartAsksForTheSameBufferAndPlaysTheSoundFromItsStart) {
    // Before, the sink restarted at each typo shrank its buffer start after start, to a
    // millisecond after twenty typos, and the server no longer played it.
    struct Case {
        const char* what;
        qsizetype readBeforeRestart;  // bytes the sink had taken of the sound before it
    };
    const Case cases[] = {
        {"each sound heard to its end", 64},
        {"each sound cut short by the next typo", 10},
        {"typos faster than the sink reads", 0},
    };
    const QByteArray samples(64, 'x');
    const qsizetype bytes = 8820;  // a tenth of a second of 16-bit mono at 44100 Hz
    for (const Case& c : cases) {
        GrantingSink sink;
        QBuffer buffer;
        restartSink(sink, buffer, samples, bytes);
        const qsizetype first = sink.bufferSize();
        EXPECT_GT(first, 0) << c.what;
        for (int typo = 2; typo <= 25; ++typo) {
            sink.source->read(c.readBeforeRestart);
            restartSink(sink, buffer, samples, bytes);
            ASSERT_EQ(sink.bufferSize(), first) << c.what << ", start " << typo;
            ASSERT_EQ(sink.source, &buffer) << c.what;
            EXPECT_TRUE(buffer.isReadable()) << c.what;
            EXPECT_EQ(buffer.pos(), 0) << c.what << ", start " << typo;
            EXPECT_EQ(buffer.data(), samples) << c.what;
        }
    }
}

// A sink whose start waits, as a start does while the sound server hangs, until the server is
// back; it writes down the sound each start was given.
struct HeldSink {
    explicit HeldSink(std::shared_future<void> back) : serverBack(std::move(back)) {}
    std::shared_future<void> serverBack;
    std::promise<void> entered;  // set as the first start begins to wait
    std::vector<QByteArray> starts;
    bool playing = false;
    void stop() { playing = false; }
    void setBufferSize(qsizetype) {}
    void start(QIODevice* device) {
        if (starts.empty()) entered.set_value();
        serverBack.wait();
        starts.push_back(static_cast<QBuffer*>(device)->data());
        playing = true;
    }
};

// Whether the audio thread has done, within a generous bound, what was asked of it so far.
bool audioThreadDrained() {
    auto drained = std::make_shared<std::promise<void>>();
    AudioThread::shared().post([drained] { drained->set_value(); });
    return drained->get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// A held sink and its buffer. Going out of scope, even when a check ends the test early, it
// lets the server answer and the audio thread finish with the sink before the sink goes.
struct HeldPlayback {
    std::promise<void> serverBack;
    HeldSink sink{serverBack.get_future().share()};
    QBuffer buffer;
    bool released = false;
    void releaseServer() {
        if (!released) serverBack.set_value();
        released = true;
    }
    ~HeldPlayback() {
        releaseServer();
        audioThreadDrained();
    }
};

TEST(SinkRestart, AStartReturnsAtOnceWhileTheServerHoldsItAndTheNewestSoundWaitsAlone) {
    // Before, a typo waited for its sound to start, up to the patience: a sound server slow to
    // answer froze the window for a second over thirty typos.
    test::application();
    HeldPlayback held;
    HeldSink& sink = held.sink;
    const QByteArray first(64, 'a'), second(64, 'b'), third(64, 'c');
    const auto ask = [&](const QByteArray& samples) {
        const auto before = std::chrono::steady_clock::now();
        restartSinkOnAudioThread(sink, held.buffer, samples, 8820);
        EXPECT_LT(std::chrono::steady_clock::now() - before, AudioThread::kPatience)
            << "sound " << samples.front() << " was waited for";
    };
    const auto asked = std::chrono::steady_clock::now();
    ask(first);
    ASSERT_EQ(sink.entered.get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready);
    // Two more typos while the server holds the first start.
    ask(second);
    ask(third);
    EXPECT_TRUE(sink.starts.empty()) << "the server still holds the first start";
    held.releaseServer();
    ASSERT_TRUE(audioThreadDrained());
    EXPECT_EQ(std::count(sink.starts.begin(), sink.starts.end(), second), 0)
        << "a sound asked for behind a held one makes way for a newer one";
    EXPECT_LE(sink.starts.size(), 2u) << "no queue of sounds to play late";
    if (std::chrono::steady_clock::now() - asked < AudioThread::kPatience) {
        // All within the patience: the held sound and the newest both play, in order.
        EXPECT_EQ(sink.starts, (std::vector<QByteArray>{first, third}));
        EXPECT_TRUE(sink.playing);
    }
}

TEST(SinkRestart, ASoundGivenUpOnWhileTheServerHangsIsNotPlayedWhenItComesBack) {
    // Before, the start went on once the server was back, and the typo's sound came seconds
    // after its key.
    struct Case {
        const char* what;
        bool threadHeldBefore;  // the thread waits for the server in earlier work (a voice's stop)
        size_t startsReachingTheSink;
    };
    const Case cases[] = {
        {"the start itself waits past the patience", false, 1},
        {"the start's turn comes past the patience", true, 0},
    };
    test::application();
    for (const Case& c : cases) {
        HeldPlayback held;
        HeldSink& sink = held.sink;
        if (c.threadHeldBefore)
            AudioThread::shared().post([back = sink.serverBack] { back.wait(); });
        restartSinkOnAudioThread(sink, held.buffer, QByteArray(64, 'x'), 8820);
        std::this_thread::sleep_for(AudioThread::kPatience + std::chrono::milliseconds(50));
        held.releaseServer();
        ASSERT_TRUE(audioThreadDrained()) << c.what;
        EXPECT_EQ(sink.starts.size(), c.startsReachingTheSink) << c.what;
        EXPECT_FALSE(sink.playing) << c.what << ": the late sound does not play";
        // A start answered in time plays.
        restartSinkOnAudioThread(sink, held.buffer, QByteArray(64, 'y'), 8820);
        ASSERT_TRUE(audioThreadDrained()) << c.what;
        ASSERT_EQ(sink.starts.size(), c.startsReachingTheSink + 1) << c.what;
        EXPECT_EQ(sink.starts.back(), QByteArray(64, 'y')) << c.what;
        EXPECT_TRUE(sink.playing) << c.what;
    }
}

TEST(AudioOutput, TheBackEndIsMappedByTheFirstSoundAndNotBefore) {
    const auto run = test::runThisProgramAgain("AudioOutput.DISABLED_InAFreshProcess");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace wv
