#pragma once

#include <filesystem>

#include "sdk/crash/report/QXThreadArrayOperation.h"

namespace wv {

// Writes the frames as one record line: section `threads`, one array per thread, one object
// per frame with `symbol`, `raw_symbol` (only when it differs from `symbol`), `offset` and
// `library`. The n-th object of a thread belongs to the n-th address of that thread in the
// crash file, so the address is not repeated. An existing file is replaced.
class QXSerializeSymbolicatedFramesOperation : public QXThreadArrayOperation {
  public:
    using QXThreadArrayOperation::QXThreadArrayOperation;

    const std::filesystem::path& outputPath() const { return outputPath_; }
    void setOutputPath(std::filesystem::path path) { outputPath_ = std::move(path); }
    void main() override;
    // True when the frames could not all be written (a full disk): no file is then left under
    // outputPath, and writing them again later may succeed.
    bool cutShort() const { return cutShort_; }
    // Whether the file at `path` is frames as main() writes them, whole: one record line with
    // the `threads` array, ended by its line feed. An empty or torn file (an older build wrote
    // in place, and a full disk cut it) is not, nor is a link or anything but a regular file.
    static bool isWholeFile(const std::filesystem::path& path);

  private:
    std::filesystem::path outputPath_;
    bool cutShort_ = false;
};

}  // namespace wv
