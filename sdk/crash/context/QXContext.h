#pragma once

// The two process-wide records every crash-time path reaches its state through.
//
// Crash-time contract (every function here): async-signal-safe, no heap, no lock, no stdio;
// a context pointer below 4096 counts as absent.

#include <signal.h>

#include <cstdint>

#include "sdk/crash/context/QXBinaryImageNode.h"
#include "sdk/crash/context/QXFile.h"
#include "sdk/crash/context/QXUserLoggingStorage.h"

namespace wv {

class SerialQueue;
struct QXAllocator;

inline constexpr uintptr_t kQXInvalidAddressLimit = 4096;
inline constexpr uint64_t kQXStackSize = 262144;

// Written during initialisation only; write-protected once it ends.
struct QXReadOnlyContext {
    uint8_t initialized;
    uint8_t debuggerAttached;
    // The process the kit started in, 0 when not known. Its children keep the handlers (and,
    // made by clone() sharing its memory, the very records) but are not the program.
    int32_t processIdentifier;
    const char* logPath;
    // The log's folder (the run's), the one holding it (active) and the kit's folder of reports
    // above (v3), looked at before the log is opened; null ones are not looked at.
    const char* logFolders[3];
    void* signalStack;
    void* machStack;
    void* exceptionRecordedObject;
    void* crashCallbackObject;
    // 64 bits, not the init data's 8, so the atomics of later readers stay aligned.
    uint64_t firstInstall;
    const char* binaryImagesPath;
    struct {
        const char* path;
        void (*previousTerminateHandler)();
    } exception;
    struct {
        const char* documentDirectory;
        uint64_t pageSize;
    } host;
    struct {
        const char* path;
        // One per handled signal, in their order; a zeroed one stands for the default.
        struct sigaction previous[7];
        // The alternate stack the main thread had before ours; ss_sp none when there was none.
        stack_t previousStack;
    } signal;
    struct {
        const char* path;
        uint32_t mask;
    } machException;
    // User logging's stores; the counters and current-file slots sit in the writable context.
    struct {
        QXUserLoggingKVStorage userKVStorage;
        QXUserLoggingKVStorage internalKVStorage;
        QXUserLoggingABStorage logStorage;
        QXUserLoggingABStorage errorStorage;
        QXUserLoggingABStorage customExceptionStorage;
    } logging;
};

// Which file a descriptor leads to. The program may close any descriptor and open its own
// files in the freed numbers: the number alone says nothing of what it leads to by now.
struct QXFileIdentity {
    uint64_t device;
    uint64_t inode;
};

// A descriptor kept open since it was opened, with the file it was opened on. A file system
// gives the inode number of a removed file to the next file it makes, once nothing holds the
// removed one: so a page of the file stays mapped while it is kept (`pin`, none when it could
// not be mapped), which holds it even after the program closed the descriptor, and no file
// the program makes can bear its identity.
struct QXKeptFile {
    int32_t descriptor;
    QXFileIdentity identity;
    void* pin;
};

// Changes at crash time and on the logging and binary-image queues.
struct QXWritableContext {
    int32_t logDescriptor;
    // The file the log descriptor was opened on, and its mapped page (as QXKeptFile's): a
    // number the program closed and reused for a file of its own must not get the log's lines.
    QXFileIdentity logIdentity;
    void* logPin;
    int32_t logMinimumLevel;
    // Bytes the SDK log has taken or refused so far; it only grows.
    uint64_t logBytes;
    uint8_t crashed;
    // The thread that won the crashed flag and records; 0 before any crash.
    int32_t recordingThread;
    // Set once the record is whole: a later fatal signal on another thread waits for it.
    uint32_t recordFinished;
    QXFile binaryImagesFile;
    // Read-only descriptors of the run's metadata and binary-image records (-1 when none): a
    // cache cleaner may remove the report folder under the running program, and what they
    // hold is then still there to put back at crash time.
    QXKeptFile keptMetadata;
    QXKeptFile keptBinaryImages;
    struct {
        const char* currentLogPath;
        const char* currentErrorsPath;
        const char* currentCustomExceptionPath;
        uint32_t userIncrementalCount;
        uint32_t internalIncrementalCount;
        uint32_t errorsCount;
        uint32_t customExceptionCount;
    } logging;
    QXBinaryImageNode binaryImages[kQXBinaryImageNodeCount];
    // One change count per slot of the table: odd while a loader callback rewrites the slot,
    // so a reader that sees it odd, or changed across its reads, passes the slot by.
    uint64_t binaryImageSequences[kQXBinaryImageNodeCount];
    // Which image each slot holds (a hash of its build id, else of its path; 0 when neither is
    // known), written under the slot's change count: a library loaded behind the loader
    // callbacks' back at the address of one that was unloaded the same way has the same base
    // and often the same size, and only this tells the crash time that the slot is stale.
    uint64_t binaryImageIdentities[kQXBinaryImageNodeCount];
    // The loader callbacks fill a slot at once but leave the record's line to the binary-images
    // queue, which other work on the same cores can hold back past a crash that follows soon
    // after. Each line the callbacks queue has a number, from 0 in the order queued: `Queued`
    // is the next number, `Written` how many reached the file (the queue writes them in
    // order), and each slot keeps the number of its load line plus one, 0 for none (written
    // under the slot's change count). A crash-time pass writes again the load line of a slot
    // whose line has not reached the file, or the record would name nothing at its addresses.
    uint64_t binaryImageLines[kQXBinaryImageNodeCount];
    uint64_t binaryImageLinesQueued;
    uint64_t binaryImageLinesWritten;
    // Each queued line by its number modulo the table's size, with that number plus one (a
    // later line that took the place tells itself apart): the crash-time pass writes again the
    // unloads still waiting, or the record would go on naming an unloaded image at addresses
    // another one has taken since.
    struct {
        uint64_t line;
        uint64_t baseAddress;
        uint64_t size;
        uint64_t unloads;
    } binaryImageQueuedLines[kQXBinaryImageNodeCount];
};

// Set once by the base initialisation; never freed.
extern QXReadOnlyContext* qxContext;
extern QXWritableContext* qxWritableContext;
extern QXAllocator* qxAllocator;
extern SerialQueue* qxLoggingQueue;       // "com.balvik.quellix.mac.logging"
extern SerialQueue* qxBinaryImagesQueue;  // "com.balvik.quellix.mac.binary-images"
extern SerialQueue* qxExceptionQueue;     // "com.balvik.quellix.mac.exception"

// True for a pointer that may be followed: at or above 4096.
inline bool QXIsValidPointer(const void* p) {
    return reinterpret_cast<uintptr_t>(p) >= kQXInvalidAddressLimit;
}

// The initialised flag is set by a block that may finish after initialisation returned, so
// every reader passes a full barrier first.
bool QXContextIsInitialized();
// The one cross-thread handshake at crash time: true when another path crashed first. Marks
// as soon as the writable record exists, also while the context is still being initialised.
bool QXContextMarkAndCheckIfCrashed();
bool QXContextHasCrashed();
// True in a process other than the one the kit started in: a child made by fork(), or by
// clone() sharing this memory. Such a process leaves the records, the run's folder and its log
// alone; its crash is its own.
bool QXContextRunsInAnotherProcess();
// Crash time: makes the folder of `recordPath` again (and the folders above it) when it is
// gone, or when a link, a file or a pipe stands in its place, its parent's or its
// grandparent's (v3/active/<run> in the kit's tree; that is unlinked, never followed), and
// puts the kept metadata and binary-image records back where they are missing (those whose
// descriptors still lead to them), so the record written next belongs to a report the next
// start can send. One recorder at a time: its path and copy buffers are static.
void QXContextRestoreReportFolder(const char* recordPath);
// Crash time: what `fd` leads to; false when it leads nowhere.
bool QXFileIdentityOf(int fd, QXFileIdentity* identity);
bool QXFileIdentityIsSame(const QXFileIdentity& a, const QXFileIdentity& b);
// Maps a page of the file `fd` leads to, read-only, to hold the file (see QXKeptFile); none
// when it cannot be mapped. Unpinning none does nothing.
void* QXFilePin(int fd);
void QXFileUnpin(void* pin);
// Keeps a read-only descriptor of `path` in `slot`, closing the one kept before while it still
// leads to the file it was opened on.
void QXContextKeep(QXKeptFile* slot, const char* path);
// Crash time: the kept descriptor, or -1 when there is none or the program closed it and its
// number now leads to another file.
int QXContextKeptDescriptor(const QXKeptFile& kept);

}  // namespace wv
