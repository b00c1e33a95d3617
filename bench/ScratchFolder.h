#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace wv::bench {

// A folder of the run's own in /tmp, removed with all it holds when the holder goes: a
// benchmark run otherwise leaves a learner's profile or a server's files behind every time.
// Only the process that made it removes it: a child forked from the run leaves it to the run.
class ScratchFolder {
  public:
    explicit ScratchFolder(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::filesystem::filesystem_error(
                "cannot make a scratch folder", pattern,
                std::error_code(errno, std::generic_category()));
        path_ = pattern;
    }
    ~ScratchFolder() {
        if (getpid() != owner_) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    const pid_t owner_ = getpid();
};

// Points the program's data and the reporting SDK's cache at `folder`: a run otherwise reads
// and writes the SDK's settings, events and reports in the user's own cache folder, and what
// another program left there (an endpoint named, events waiting to go) was measured with it.
inline void useAsProfile(const std::filesystem::path& folder) {
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
}

}  // namespace wv::bench
