#include "sdk/crash/context/QXContext.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sdk/core/TRNPrivateFiles.h"

namespace wv {

QXReadOnlyContext* qxContext = nullptr;
QXWritableContext* qxWritableContext = nullptr;
QXAllocator* qxAllocator = nullptr;
SerialQueue* qxLoggingQueue = nullptr;
SerialQueue* qxBinaryImagesQueue = nullptr;
SerialQueue* qxExceptionQueue = nullptr;

bool QXContextIsInitialized() {
    // The mark is set on a pool thread once every part is in place and read from any thread and
    // from the signal handler: atomic loads, which are plain reads on this machine, make that
    // hand-over well defined rather than resting on the fences around it.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    QXReadOnlyContext* context = __atomic_load_n(&qxContext, __ATOMIC_ACQUIRE);
    return QXIsValidPointer(context) &&
           __atomic_load_n(&context->initialized, __ATOMIC_ACQUIRE) != 0;
}

// Not tied to the initialised mark: the handlers are in place on pool threads well before the
// last start-up block raises it, and a crash in that gap must still have one recorder only.
// The writable record exists before any handler is installed.
bool QXContextMarkAndCheckIfCrashed() {
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    QXWritableContext* writable = __atomic_load_n(&qxWritableContext, __ATOMIC_ACQUIRE);
    if (!QXIsValidPointer(writable)) return false;
    bool wasSet = __atomic_test_and_set(&writable->crashed, __ATOMIC_SEQ_CST);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    return wasSet;
}

bool QXContextHasCrashed() {
    QXWritableContext* writable = __atomic_load_n(&qxWritableContext, __ATOMIC_ACQUIRE);
    if (!QXIsValidPointer(writable)) return false;
    return __atomic_load_n(&writable->crashed, __ATOMIC_SEQ_CST) != 0;
}

bool QXContextRunsInAnotherProcess() {
    const QXReadOnlyContext* context = __atomic_load_n(&qxContext, __ATOMIC_ACQUIRE);
    if (!QXIsValidPointer(context) || context->processIdentifier == 0) return false;
    // The system call itself: a child made by clone() shares the C library's state with the
    // program and may be told the program's number by anything kept there.
    return pid_t(syscall(SYS_getpid)) != context->processIdentifier;
}

bool QXFileIdentityOf(int fd, QXFileIdentity* identity) {
    struct stat status {};
    if (fd < 0 || identity == nullptr || ::fstat(fd, &status) != 0) return false;
    identity->device = uint64_t(status.st_dev);
    identity->inode = uint64_t(status.st_ino);
    return true;
}

bool QXFileIdentityIsSame(const QXFileIdentity& a, const QXFileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}

void* QXFilePin(int fd) {
    if (fd < 0) return nullptr;
    void* pin = ::mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0);
    return pin == MAP_FAILED ? nullptr : pin;
}

void QXFileUnpin(void* pin) {
    if (pin != nullptr) ::munmap(pin, 1);
}

void QXContextKeep(QXKeptFile* slot, const char* path) {
    if (slot == nullptr || path == nullptr) return;
    // Looked at before the new one is opened, so it cannot take the same number.
    const int previous = QXContextKeptDescriptor(*slot);
    void* previousPin = slot->pin;
    const int kept = ::open(path, O_RDONLY | O_CLOEXEC);
    QXFileIdentity identity{};
    const bool known = QXFileIdentityOf(kept, &identity);
    // A crash on another thread may read the slot meanwhile: the number is withdrawn while the
    // file it stands for changes, so no number is ever read with another file's identity.
    __atomic_store_n(&slot->descriptor, -1, __ATOMIC_SEQ_CST);
    slot->pin = nullptr;
    if (known) {
        slot->identity = identity;
        slot->pin = QXFilePin(kept);
        __atomic_store_n(&slot->descriptor, kept, __ATOMIC_SEQ_CST);
    } else if (kept >= 0) {
        ::close(kept);
    }
    if (previous >= 0) ::close(previous);
    QXFileUnpin(previousPin);
}

int QXContextKeptDescriptor(const QXKeptFile& kept) {
    const int fd = __atomic_load_n(&kept.descriptor, __ATOMIC_SEQ_CST);
    QXFileIdentity now{};
    if (!QXFileIdentityOf(fd, &now)) return -1;
    return QXFileIdentityIsSame(now, kept.identity) ? fd : -1;
}

namespace {

// Only the one recorder comes here, often on the crashed thread's own stack, which may be
// small: the paths and the copy buffer are kept off it.
char folderPath[PATH_MAX];
char filePath[PATH_MAX];
char copyBuffer[4096];

// A kept descriptor the program closed may by now lead to a file of its own: that one is never
// copied into the report, which is uploaded; the record is gone then, as if none was kept.
void putBack(const QXKeptFile& keptFile, const char* folder, const char* name) {
    const int kept = QXContextKeptDescriptor(keptFile);
    if (kept < 0) return;
    char* path = filePath;
    const size_t folderLength = strlen(folder), nameLength = strlen(name);
    if (folderLength + 1 + nameLength >= sizeof filePath) return;
    memcpy(path, folder, folderLength);
    path[folderLength] = '/';
    memcpy(path + folderLength + 1, name, nameLength + 1);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          TRNPrivateFiles::kFileMode);
    if (fd < 0) return;
    off_t at = 0;
    for (ssize_t n; (n = ::pread(kept, copyBuffer, sizeof copyBuffer, at)) > 0; at += n)
        if (!QXFileWriteWithRetriesQuietly(fd, copyBuffer, uint64_t(n))) break;
    ::close(fd);
}

// Removes what stands at `path` unless it is a real folder; a link goes, not what it names.
void makeWayForFolder(const char* path) {
    struct stat status {};
    if (::lstat(path, &status) == 0 && !S_ISDIR(status.st_mode)) ::unlink(path);
}

}  // namespace

void QXContextRestoreReportFolder(const char* recordPath) {
    if (!QXIsValidPointer(recordPath) || !QXIsValidPointer(qxWritableContext)) return;
    char* folder = folderPath;
    const size_t length = strnlen(recordPath, sizeof folderPath);
    if (length == 0 || length >= sizeof folderPath) return;
    memcpy(folder, recordPath, length + 1);
    char* last = strrchr(folder, '/');
    if (last == nullptr || last == folder) return;
    *last = '\0';
    const int savedErrno = errno;
    // The run's folder, the one holding it and the kit's folder of reports above those (v3/
    // active/<run>) are the kit's own: a link, a file or a pipe in their place is no folder of
    // the record, and a link would carry the record out of the tree (v3 swapped for a link to
    // a copy elsewhere takes it there whole), where the next start never finds it. It is taken
    // away, never followed, and the folder made again, outermost first, since what stands
    // further up decides where the inner names lead. The folders above v3 are the user's, and
    // may be links of theirs.
    char* ends[2] = {};
    for (char*& end : ends) {
        end = strrchr(folder, '/');
        if (end == nullptr || end == folder) break;
        *end = '\0';
    }
    for (int i = 1; i >= 0; --i) {
        if (ends[i] == nullptr || ends[i] == folder) continue;
        makeWayForFolder(folder);
        *ends[i] = '/';
    }
    makeWayForFolder(folder);
    struct stat status {};
    if (::lstat(folder, &status) != 0) {
        for (char* p = folder + 1; *p != '\0'; ++p) {
            if (*p != '/') continue;
            *p = '\0';
            ::mkdir(folder, TRNPrivateFiles::kDirectoryMode);
            *p = '/';
        }
        ::mkdir(folder, TRNPrivateFiles::kDirectoryMode);
    }
    // Also into a folder the cleaner had not finished with: a file still there stays as it is.
    putBack(qxWritableContext->keptMetadata, folder, "metadata.qxrecord");
    putBack(qxWritableContext->keptBinaryImages, folder, "binary_images.qxrecord");
    errno = savedErrno;
}

}  // namespace wv
