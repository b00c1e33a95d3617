#pragma once

#include <filesystem>
#include <string>

#include "platform/dispatch/Operation.h"

namespace wv {

// Turns a finished event log ("<name>.log") into "<name>.gz". The gzip stream is written to a
// temporary file beside it (no stage extension, so a crash leaves nothing that looks like a
// stage's output), checked write by write and at close, flushed to disk, and only then renamed
// into place; the log is removed only after that. So a ".gz" on disk is always complete, and a
// failure leaves the log as it was. The log is streamed, never held whole, and no 32-bit
// count limits its size.
//
// Only whole event lines of the kit's own form are compressed (see
// PLRWriteEventOperation::isEventLine): a log whose first line is a run's metadata may still
// hold garbage after it (a disk that lost blocks, another program's bytes), which would reach
// the service as events. The lines left out are counted in one line of the program's log.
//
// An existing ".gz" of the same name is kept: when it is a complete gzip file it is this log's
// earlier output, and the log goes; otherwise both stay and the failure is reported.
//
// The log is claimed (TRNItemClaim) for as long as it is worked on, until it is gone or kept; a
// log another copy of the program on the profile holds is left to that run, untouched.
class PLRCompressLogOperation : public Operation {
  public:
    PLRCompressLogOperation(std::filesystem::path uncompressedLogURL,
                            std::filesystem::path compressedLogURL);

    static std::filesystem::path compressedURLForUncompressedURL(const std::filesystem::path& log);
    // Whether the file holds gzip data that decompresses to its end without error. A file
    // larger than the queue-file limit, or one that inflates past far more than any log, is
    // no output of the kit's and is told incomplete; reading stops at that bound. `problem`,
    // when given, is told why a file is not complete, in words for the program's log.
    static bool isCompleteGzipFile(const std::filesystem::path& path,
                                   std::string* problem = nullptr);

    const std::filesystem::path& uncompressedLogURL() const { return uncompressedLogURL_; }
    const std::filesystem::path& compressedLogURL() const { return compressedLogURL_; }
    // True when the ".gz" is in place and the log is gone.
    bool success() const { return success_; }

    void main() override;

  private:
    // `dropped`: the lines left out.
    bool compress(const std::filesystem::path& temporary, size_t* dropped) const;

    std::filesystem::path uncompressedLogURL_;
    std::filesystem::path compressedLogURL_;
    bool success_ = false;
};

}  // namespace wv
