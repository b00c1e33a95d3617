#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/Folders.h"
#include "sdk/analytics/PLREvent.h"
#include "sdk/analytics/PLRMetadataSerializable.h"

namespace wv::testing {

// An event whose time and payload the test chooses.
class FixedEvent : public PLREvent {
  public:
    FixedEvent(double seconds, std::string name, std::optional<nlohmann::ordered_json> payload)
        : at_(std::chrono::duration_cast<WallClock::TimePoint::duration>(
              std::chrono::duration<double>(seconds))),
          name_(std::move(name)),
          payload_(std::move(payload)) {}
    WallClock::TimePoint timestamp() const override { return at_; }
    std::string name() const override { return name_; }
    nlohmann::ordered_json dictionaryRepresentation() const override {
        return payload_ ? *payload_ : nlohmann::ordered_json();
    }

  private:
    WallClock::TimePoint at_;
    std::string name_;
    std::optional<nlohmann::ordered_json> payload_;
};

// Metadata that records the start time it was asked for.
class EchoMetadata : public PLRMetadataSerializable {
  public:
    std::string eventName() const override { return "metadata"; }
    nlohmann::ordered_json dictionaryRepresentationWithStartTime(
        uint64_t startTime) const override {
        return {{"start_time", startTime}, {"app", "com.example.app"}};
    }
};

// A fresh folder for the test, removed afterwards.
inline std::filesystem::path freshFolder(const std::string& name = "events") {
    auto dir = Folders::dataHome() /
               ::testing::UnitTest::GetInstance()->current_test_info()->name() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
        lines.push_back(text.substr(start, at - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

inline std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    return fields;
}

// One gzip member holding `plain`. Members laid end to end are one valid gzip file, so a
// member of zeros written many times makes a small file that inflates to gigabytes.
inline std::string gzipMember(const std::string& plain) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    std::string out(deflateBound(&z, uLong(plain.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = uInt(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : std::string();
}

inline void writeGzipMembers(const std::filesystem::path& path, const std::string& member,
                             size_t copies) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < copies; ++i) out.write(member.data(), std::streamsize(member.size()));
}

// Runs a shell command; its standard output, and its exit status through `status`.
inline std::string shell(const std::string& command, int* status = nullptr) {
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int rc = pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// What a folder holds, every file with its contents, links as where they point: what a test
// compares before and after to see that nothing was written there.
inline std::string tree(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> entries;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status();
        std::string entry = it->path().lexically_relative(folder).string();
        if (fs::is_symlink(status))
            entry += " -> " + fs::read_symlink(it->path()).string();
        else if (fs::is_regular_file(status))
            entry += ": " + readFile(it->path());
        entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const auto& e : entries) out += e + "\n";
    return out;
}

inline std::string names(const std::filesystem::path& dir) {
    std::vector<std::string> all;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        all.push_back(e.path().filename().string());
    std::sort(all.begin(), all.end());
    std::string out;
    for (const auto& n : all) out += (out.empty() ? "" : " ") + n;
    return out;
}

// Runs `body` in a child whose files may not grow past `limit` bytes (a full disk for
// regular files); the write that crosses it fails with EFBIG instead of killing the child.
// Returns the child's exit status.
inline int inChildWithFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl {
            limit, limit
        };
        setrlimit(RLIMIT_FSIZE, &rl);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace wv::testing
