/*
 * Sends every line through one sink held under a mutex. With none set, Console lines go to
 * standard output and System lines to standard error, each followed by a newline and flushed.
 * LogCapture installs a sink that records lines and puts the previous one back when it is
 * destroyed. systemOnce keeps the last line of each topic in a locked map of its own and passes on
 * only a changed line.
 */
#include "platform/foundation/Log.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace wv {

namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

Log::Sink& currentSink() {
    static Log::Sink sink;
    return sink;
}

void defaultWrite(LogChannel channel, std::string_view line) {
    FILE* out = channel == LogChannel::Console ? stdout : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

// The line last said under each topic of Log::systemOnce.
struct SaidOnce {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> lines;
};

SaidOnce& saidOnce() {
    static SaidOnce said;
    return said;
}

// Topics may be made of outside text (an endpoint): past this many, all are forgotten, which
// costs a line said again rather than memory without end.
constexpr size_t kMostTopics = 256;

}  // namespace

void Log::print(std::string_view line) { write(LogChannel::Console, line); }

void Log::system(std::string_view line) { write(LogChannel::System, line); }

void Log::write(LogChannel channel, std::string_view line) {
    std::lock_guard lock(sinkMutex());
    // The sink runs under the mutex, so setSink cannot swap it during a call and lines from two
    // threads never interleave.
    if (currentSink()) {
        currentSink()(channel, line);
    } else {
        defaultWrite(channel, line);
    }
}

void Log::systemOnce(std::string_view topic, std::string_view line) {
    SaidOnce& said = saidOnce();
    std::lock_guard lock(said.mutex);
    const auto found = said.lines.find(topic);
    if (found != said.lines.end()) {
        if (found->second == line) return;
        found->second = line;
    } else {
        // With 256 topics held, a new one empties the map first, which then holds only the
        // newcomer.
        if (said.lines.size() >= kMostTopics) said.lines.clear();
        said.lines.emplace(topic, line);
    }
    // Still holding the lock: two threads cannot both say it, nor a topic's lines cross.
    system(line);
}

Log::Sink Log::setSink(Sink sink) {
    std::lock_guard lock(sinkMutex());
    // An empty sink stored here makes write fall back to defaultWrite.
    Sink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

LogCapture::LogCapture() {
    {
        SaidOnce& said = saidOnce();
        std::lock_guard lock(said.mutex);
        said.lines.clear();
    }
    // The sink holds this, so every write made while it is installed needs the capture alive;
    // captures destroyed in reverse order of making restore each other's sinks.
    previous_ = Log::setSink([this](LogChannel channel, std::string_view line) {
        std::lock_guard lock(mutex_);
        entries_.push_back({channel, std::string(line)});
    });
}

LogCapture::~LogCapture() { Log::setSink(std::move(previous_)); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.text);
    return out;
}

std::vector<std::string> LogCapture::lines(LogChannel channel) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : entries_) {
        if (e.channel == channel) out.push_back(e.text);
    }
    return out;
}

bool LogCapture::contains(std::string_view line) const { return count(line) > 0; }

// Counts whole lines equal to `line`, on either channel.
size_t LogCapture::count(std::string_view line) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& e : entries_) {
        if (e.text == line) ++n;
    }
    return n;
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace wv
