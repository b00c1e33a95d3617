#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/dispatch/testing/Waiting.h"
#include "sdk/crash/context/QXAllocator.h"
#include "sdk/crash/context/QXContext.h"

namespace wv::test {

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qxcrash-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Waits for the last step of the set-up that QXContextInitialize left running: the records'
// protection, which reads the allocator's global just after raising the flag that
// QXContextIsInitialized reads. A test that initialised again while that step was still pending
// would have its own fresh records write-protected under it, and crash on the next write.
inline bool waitForContextSetUp() {
    return eventually([] {
        return QXContextIsInitialized() && qxAllocator != nullptr &&
               __atomic_load_n(&qxAllocator->isProtected, __ATOMIC_SEQ_CST) != 0;
    });
}

// Runs `call` on a thread of its own and waits for it as `eventually` does: true when it
// returned with nobody reading the named pipe at `pipe`. A call held in an open of that pipe
// is then let through by a reader kept open until it ends, so that the case fails rather than
// hangs, and no write of the call meets a pipe without a reader.
inline bool returnsWithoutAReader(const std::filesystem::path& pipe, std::function<void()> call) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread([call = std::move(call), finished] {
        call();
        finished->store(true);
    }).detach();
    if (eventually([&] { return finished->load(); })) return true;
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    eventually([&] { return finished->load(); });
    if (reader >= 0) ::close(reader);
    return false;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Stands in both context records, with the SDK log going to "sdk.log" in a temporary folder,
// and puts the previous ones back.
class ScopedLogContext {
  public:
    ScopedLogContext() : previous_(qxContext), previousWritable_(qxWritableContext) {
        logPath_ = (folder_ / "sdk.log").string();
        context_->logPath = logPath_.c_str();
        writable_->logDescriptor = -1;
        writable_->logMinimumLevel = 1;
        qxContext = context_.get();
        qxWritableContext = writable_.get();
    }
    ~ScopedLogContext() {
        if (writable_->logDescriptor >= 0) close(writable_->logDescriptor);
        QXFileUnpin(writable_->logPin);
        qxContext = previous_;
        qxWritableContext = previousWritable_;
    }
    std::string log() const { return readFile(logPath_); }
    const TempFolder& folder() const { return folder_; }
    QXReadOnlyContext& context() { return *context_; }
    QXWritableContext& writable() { return *writable_; }

  private:
    TempFolder folder_;
    std::string logPath_;
    std::unique_ptr<QXReadOnlyContext> context_ = std::make_unique<QXReadOnlyContext>();
    std::unique_ptr<QXWritableContext> writable_ = std::make_unique<QXWritableContext>();
    QXReadOnlyContext* previous_;
    QXWritableContext* previousWritable_;
};

}  // namespace wv::test
