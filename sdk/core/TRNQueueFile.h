#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace wv {

// Entries of the kits' queue folders (crash report folders and their packages, event logs,
// compressed logs and bodies) as the kits open them. The folders lie on a disk that others
// may have written to: only a regular file is read, never what a link points at, and that is
// decided on the opened descriptor (O_NOFOLLOW, then fstat), so that nothing swapped in
// between is followed. Opening never blocks, whatever stands there (a pipe, a device).
class TRNQueueFile {
  public:
    // An open descriptor, closed when it goes; -1 when nothing was opened.
    class Descriptor {
      public:
        explicit Descriptor(int fd = -1) : fd_(fd) {}
        ~Descriptor();
        Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
        Descriptor& operator=(Descriptor&& other) noexcept;
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;

        int get() const { return fd_; }
        explicit operator bool() const { return fd_ >= 0; }
        int release();

      private:
        int fd_;
    };

    // What a packaged body in a queue is. Its name is its boundary ("<boundary>.multipartmime"),
    // and a body the kits wrote begins with the encoder's preamble and that boundary's first
    // delimiter; anything else (a link, a folder, an empty or foreign file) is refused.
    struct Body {
        enum class Verdict { Missing, Sendable, Refused };
        Verdict verdict = Verdict::Missing;
        uint64_t size = 0;    // of a sendable body
        std::string problem;  // why a body is refused, for the one line its removal writes
    };

    // More than any file the kits write: a record of the deepest stack the unwinder walks, a
    // log at its limit or a package of them stays far below it.
    static constexpr uint64_t kLargestFile = uint64_t(64) << 20;

    // The regular file at `path` opened for reading, with its status in `status`; none for a
    // missing entry, a link, a folder or anything else that is no regular file.
    static Descriptor open(const std::filesystem::path& path, struct stat* status = nullptr);
    // The regular file, or none as for `open`, when it cannot be read, or when it holds more
    // than kLargestFile bytes: that is no file of the kits', and it is not held in memory.
    static std::optional<std::string> read(const std::filesystem::path& path);
    // The first `limit` bytes of the regular file (all of a shorter one), or none as for `open`
    // or when it cannot be read.
    static std::optional<std::string> readStart(const std::filesystem::path& path, uint64_t limit);
    static Body inspectPackagedBody(const std::filesystem::path& path);
    // Removes what stands at `path` without following it: a link goes, not its target, and a
    // folder goes with what it holds. True when nothing stands there any more.
    static bool remove(const std::filesystem::path& path);
    // Whether the file open at `fd` is what stands at `path` (not followed): a run that held
    // it may have removed or replaced it between an open and a lock.
    static bool isAt(int fd, const std::filesystem::path& path);
};

}  // namespace wv
