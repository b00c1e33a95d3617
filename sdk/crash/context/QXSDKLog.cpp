#include "sdk/crash/context/QXSDKLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>

#include "sdk/core/TRNPrivateFiles.h"
#include "sdk/crash/context/QXContext.h"
#include "sdk/crash/context/QXFile.h"

namespace wv {
namespace {

// Room kept below the limit for the line that says the file is full.
constexpr uint64_t kFullLineRoom = 128;

// Out of line, with its own line buffer: every log line passes through claim, often in the
// signal handler on a crashed thread's small stack, and only one ever needs this buffer.
__attribute__((noinline, cold)) void writeFullLine(int fd);

// Claims `length` bytes of the file. The claims only grow, so exactly one writer's claim is
// the first past the limit: that writer says the file is full, and every later claim fails.
bool claim(int fd, uint64_t length) {
    constexpr uint64_t limit = kQXSDKLogMaximumBytes - kFullLineRoom;
    const uint64_t before = __atomic_fetch_add(&qxWritableContext->logBytes, length,
                                               __ATOMIC_SEQ_CST);
    if (before + length <= limit) return true;
    if (before <= limit) writeFullLine(fd);
    return false;
}

class LineBuffer {
  public:
    explicit LineBuffer(int fd, bool limited = true) : fd_(fd), limited_(limited) {}
    void put(char c) {
        if (fill_ == sizeof(bytes_)) flush();
        bytes_[fill_++] = c;
        last_ = c;
    }
    void put(const char* s) {
        while (*s) put(*s++);
    }
    void putUnsigned(uint64_t value, int base) {
        char digits[21];
        put(QXFileUInt64ToString(value, base, digits));
    }
    void putSigned(int64_t value) {
        if (value < 0) {
            put('-');
            // Negating the smallest value overflows; its magnitude still fits unsigned.
            putUnsigned(0 - static_cast<uint64_t>(value), 10);
        } else {
            putUnsigned(static_cast<uint64_t>(value), 10);
        }
    }
    char last() const { return last_; }
    void flush() {
        if (fill_ > 0 && (!limited_ || claim(fd_, fill_)))
            QXFileWriteWithRetriesQuietly(fd_, bytes_, fill_);
        fill_ = 0;
    }

  private:
    int fd_;
    bool limited_;
    char bytes_[1024];
    uint64_t fill_ = 0;
    char last_ = '\0';
};

void writeFullLine(int fd) {
    static_assert(sizeof("WARN  [writeFullLine:99999] sdk.log is full: later lines are left out\n") <=
                  kFullLineRoom);
    LineBuffer line(fd, false);
    line.put("WARN  [");
    line.put(__func__);
    line.put(':');
    line.putSigned(__LINE__);
    line.put("] sdk.log is full: later lines are left out\n");
    line.flush();
}

// The log's folder and the one holding it are the kit's own. With a link or anything else
// in their place the log would be written wherever it leads, so no line is written until the
// recorder has made the folders again (QXContextRestoreReportFolder).
bool inTheKitsFolder() {
    for (const char* folder : qxContext->logFolders) {
        struct stat status {};
        if (folder != nullptr && ::lstat(folder, &status) == 0 && !S_ISDIR(status.st_mode))
            return false;
    }
    return true;
}

bool isTheLog(int fd) {
    QXFileIdentity now{};
    return QXFileIdentityOf(fd, &now) && QXFileIdentityIsSame(now, qxWritableContext->logIdentity);
}

// The log's descriptor, opened anew when its number now leads to another file: the program
// closed it and opened one of its own there, which stays the program's and is not closed.
int openDescriptor() {
    int fd = __atomic_load_n(&qxWritableContext->logDescriptor, __ATOMIC_SEQ_CST);
    if (fd != -1 && isTheLog(fd)) return fd;
    if (!inTheKitsFolder()) return -1;
    // Never through a link: the log belongs in the kit's folder and nowhere else. Readable
    // too, only so that its page can be mapped.
    fd = open(qxContext->logPath, O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
              TRNPrivateFiles::kFileMode);
    QXFileIdentity identity{};
    if (fd >= 0 && !QXFileIdentityOf(fd, &identity)) {
        close(fd);
        fd = -1;
    }
    // Withdrawn while the file it stands for changes, so no line goes by a mismatched pair.
    __atomic_store_n(&qxWritableContext->logDescriptor, -1, __ATOMIC_SEQ_CST);
    if (fd < 0) return -1;
    void* previousPin = qxWritableContext->logPin;
    qxWritableContext->logIdentity = identity;
    qxWritableContext->logPin = QXFilePin(fd);
    __atomic_store_n(&qxWritableContext->logDescriptor, fd, __ATOMIC_SEQ_CST);
    QXFileUnpin(previousPin);
    return fd;
}

// A 64-bit conversion after l, ll or z; returns the characters it used, 0 when the next
// character is no conversion (then nothing is consumed).
int sized(LineBuffer& line, const char* conversion, va_list& args) {
    int width = (conversion[0] == 'l' && conversion[1] == 'l') ? 2 : 1;
    switch (conversion[width]) {
        case 'd':
        case 'i':
            line.putSigned(conversion[0] == 'z' ? static_cast<int64_t>(va_arg(args, ssize_t))
                                                : static_cast<int64_t>(va_arg(args, long long)));
            return width + 1;
        case 'u':
            line.putUnsigned(static_cast<uint64_t>(va_arg(args, unsigned long long)), 10);
            return width + 1;
        case 'x':
            line.putUnsigned(static_cast<uint64_t>(va_arg(args, unsigned long long)), 16);
            return width + 1;
        default:
            return 0;
    }
}

}  // namespace

void QXSDKLog(QXSDKLogLevel level, const char* format, ...) {
    if (!QXIsValidPointer(qxContext) || !QXIsValidPointer(qxWritableContext)) return;
    if (!QXIsValidPointer(qxContext->logPath) || format == nullptr) return;
    if (level < qxWritableContext->logMinimumLevel) return;
    int fd = openDescriptor();
    if (fd < 0) return;

    LineBuffer line(fd);
    va_list args;
    va_start(args, format);
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            line.put(*p);
            continue;
        }
        char c = p[1];
        if (c == '\0') {
            line.put('%');
            break;
        }
        ++p;
        switch (c) {
            case 's': {
                const char* s = va_arg(args, const char*);
                line.put(s ? s : "(null)");
                break;
            }
            case 'd':
                line.putSigned(va_arg(args, int));
                break;
            case 'u':
                line.putUnsigned(va_arg(args, unsigned), 10);
                break;
            case 'x':
                line.putUnsigned(va_arg(args, unsigned), 16);
                break;
            case 'p':
                line.put("0x");
                line.putUnsigned(reinterpret_cast<uintptr_t>(va_arg(args, void*)), 16);
                break;
            case 'l':
            case 'z':
                if (int used = sized(line, p, args)) {
                    p += used - 1;
                    break;
                }
                [[fallthrough]];
            default:
                line.put('%');
                line.put(c);
        }
    }
    va_end(args);
    // Every entry is a line of its own, whether or not its format (or the text it ends with)
    // says so: entries without one ran into the next, several to a line of the log that is
    // sent with the next report.
    if (line.last() != '\n') line.put('\n');
    line.flush();
}

}  // namespace wv
