/*
 * Writes .qxrecord lines. Each value becomes JSON text and goes through put into
 * QXFileWriteToFileDescriptorOrBuffer, which gathers bytes either in the malloc'd 1000-byte buffer
 * of a buffered file or in the 512-byte line stage, and hands full runs to writeLoop. A file is
 * opened by one of the init functions, which zero the struct, then written as a section start,
 * entries and a section end, then closed, which flushes what is pending. All writers share depth
 * and needsComma: opening a container or writing a key clears needsComma, every value sets it, and
 * commaIfNeeded reads it. A failed write only sets writeFailed, which close turns into its result.
 */
#include "sdk/crash/context/QXFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sdk/core/TRNPrivateFiles.h"
#include "sdk/crash/context/HexDigits.h"
#include "sdk/crash/context/QXSDKLog.h"

namespace wv {
namespace {

void put(QXFile* file, const char* bytes, uint64_t length) {
    QXFileWriteToFileDescriptorOrBuffer(file, bytes, length);
}

void putLiteral(QXFile* file, const char* text) { put(file, text, strlen(text)); }

// The descriptor is opened by the caller, whose name its failure is logged under.
void adoptDescriptor(QXFile* file, int fd, bool append, bool buffered) {
    // Zeroing clears the depth, comma, fill and failure state left by an earlier use, and leaves
    // offset at 0 for a truncated file.
    memset(file, 0, sizeof(*file));
    file->descriptor = fd;
    file->buffered = buffered;
    // If malloc returns null the file still works: the writer sees a null buffer and falls back to
    // the line stage.
    if (buffered) file->buffer = static_cast<char*>(malloc(kQXFileBufferSize));
    if (append) {
        struct stat st;
        // In append mode offset starts at the existing size, so it counts the whole file: a
        // 300-byte file with 50 bytes added closes at 350.
        if (fstat(fd, &st) == 0 && st.st_size > 0) file->offset = static_cast<uint64_t>(st.st_size);
    }
}

void commaIfNeeded(QXFile* file) {
    if (file->needsComma) put(file, ",", 1);
}

void openContainer(QXFile* file, char bracket) {
    commaIfNeeded(file);
    put(file, &bracket, 1);
    file->depth++;
    file->needsComma = 0;
}

void closeContainer(QXFile* file, char bracket) {
    put(file, &bracket, 1);
    if (file->depth > 0) {
        // A comma is due after a close only while an outer container is still open. Closing an
        // inner object at depth 2 leaves needsComma 1 for its next sibling. Closing the outermost
        // one at depth 1 leaves it 0, so the next line does not start with a comma. Depth never
        // goes below 0.
        file->needsComma = file->depth > 1;
        file->depth--;
    }
}

// Collects small runs so a short string or a run of hex goes out in few writes.
class Chunk {
  public:
    explicit Chunk(QXFile* file) : file_(file) {}
    // Flushing on destruction lets each writer just return: the bytes go out when the Chunk leaves
    // scope, before the caller's next put.
    ~Chunk() { flush(); }
    void add(char c) {
        if (fill_ == sizeof(bytes_)) flush();
        bytes_[fill_++] = c;
    }
    void flush() {
        if (fill_ > 0) put(file_, bytes_, fill_);
        fill_ = 0;
    }

  private:
    QXFile* file_;
    char bytes_[64];
    uint64_t fill_ = 0;
};

void addCodePointEscape(Chunk& chunk, unsigned char c) {
    for (char e : {'\\', 'u', '0', '0'}) chunk.add(e);
    chunk.add(kHexDigits[c >> 4]);
    chunk.add(kHexDigits[c & 0xf]);
}

void addEscaped(Chunk& chunk, unsigned char c) {
    switch (c) {
        case '"':
            chunk.add('\\');
            chunk.add('"');
            return;
        case '\\':
            chunk.add('\\');
            chunk.add('\\');
            return;
        case '\n':
            chunk.add('\\');
            chunk.add('n');
            return;
        case '\r':
            chunk.add('\\');
            chunk.add('r');
            return;
        case '\t':
            chunk.add('\\');
            chunk.add('t');
            return;
        default:
            // Only ASCII bytes reach this switch, so control bytes below 0x20 other than the three
            // above are escaped and 0x7f passes unchanged.
            if (c < 0x20) {
                addCodePointEscape(chunk, c);
            } else {
                chunk.add(static_cast<char>(c));
            }
    }
}

void writeQuoted(QXFile* file, const char* text, const char* terminator) {
    Chunk chunk(file);
    chunk.add('"');
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + strlen(text);
    while (p < end) {
        // Each step consumes one whole well-formed sequence, so a valid multibyte character is
        // copied intact and never split by the escaping.
        const size_t length = QXFileUTF8SequenceLength(p, end);
        if (length == 0) {
            // A byte that is no part of UTF-8 (a path or a thread name may hold any) would make
            // the whole line invalid JSON. Its escape names the code point of the same value;
            // a real character there is written as its UTF-8 bytes, never escaped, so the file
            // still tells the two apart.
            addCodePointEscape(chunk, *p++);
        } else if (length == 1) {
            addEscaped(chunk, *p++);
        } else {
            for (const unsigned char* last = p + length; p < last; ++p)
                chunk.add(static_cast<char>(*p));
        }
    }
    chunk.add('"');
    // The terminator lets a key and its ":" go out in the same Chunk as the quoted text.
    for (const char* t = terminator; *t; ++t) chunk.add(*t);
}

// Hex runs go out 32 characters (16 source bytes) at a time between the quotes.
void writeHex(QXFile* file, const char* text) {
    Chunk chunk(file);
    chunk.add('"');
    // Each source byte becomes two digits, 'A' (0x41) as "41", so the quoted text never needs
    // escaping; the loop stops at the first NUL.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        chunk.add(kHexDigits[*p >> 4]);
        chunk.add(kHexDigits[*p & 0xf]);
    }
    chunk.add('"');
}

void writeUnsigned(QXFile* file, uint64_t value) {
    // 21 bytes hold the 20 digits of the largest uint64 plus the terminator.
    char digits[21];
    putLiteral(file, QXFileUInt64ToString(value, 10, digits));
}

void writeSigned(QXFile* file, int64_t value) {
    if (value < 0) {
        put(file, "-", 1);
        // Negating in unsigned arithmetic gives the magnitude even for INT64_MIN, where negating
        // the int64 would overflow: -5 writes "-" then 5, and INT64_MIN writes
        // 9223372036854775808.
        writeUnsigned(file, 0 - static_cast<uint64_t>(value));
    } else {
        writeUnsigned(file, static_cast<uint64_t>(value));
    }
}

void writeStringOrNull(QXFile* file, const char* text) {
    if (text == nullptr) {
        put(file, "null", 4);
    } else {
        writeQuoted(file, text, "");
    }
    // Both null and a string count as a value, so the next sibling gets a comma.
    file->needsComma = 1;
}

void writeHexOrNull(QXFile* file, const char* text) {
    if (text == nullptr) {
        put(file, "null", 4);
    } else {
        writeHex(file, text);
    }
    file->needsComma = 1;
}

bool writeLoop(int fd, const char* bytes, uint64_t length, bool logFailure) {
    if (length == 0) return false;
    uint64_t done = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        // errno is cleared so the check below reads this write's error, not an older one.
        errno = 0;
        uint64_t remaining = length - done;
        ssize_t n = write(fd, bytes + done, remaining);
        if (n == static_cast<ssize_t>(remaining)) return true;
        // A short write continues from where it stopped: 1000 bytes written as 600 then 400
        // succeed on the second attempt. A return of 0, an error or a count larger than requested
        // stops at once. ENOSPC still fails but is not logged.
        if (n <= 0 || static_cast<uint64_t>(n) > remaining) {
            if (n < 0 && errno != ENOSPC && logFailure) {
                QXLogError("Failed to write: %s\n", strerrordesc_np(errno));
            }
            return false;
        }
        done += static_cast<uint64_t>(n);
    }
    return false;
}

}  // namespace

size_t QXFileUTF8SequenceLength(const unsigned char* bytes, const unsigned char* end) {
    if (bytes >= end) return 0;
    const unsigned char lead = bytes[0];
    if (lead < 0x80) return 1;
    // The second byte's range depends on the lead: it is what rules out overlong forms,
    // surrogates and values past U+10FFFF; later bytes are plain continuation bytes.
    size_t length;
    // The second-byte bounds reject E0 80 80 because 0x80 is below 0xa0, ED A0 80 because 0xa0 is
    // above 0x9f, and F4 90 80 80 because 0x90 is above 0x8f.
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        // Leads 0x80 to 0xc1 and 0xf5 to 0xff end here: stray continuation bytes, the overlong
        // leads C0 and C1, and leads past U+10FFFF.
        return 0;
    }
    // A sequence cut short by end fails here, before any byte past end is read.
    if (static_cast<size_t>(end - bytes) < length) return 0;
    if (bytes[1] < low || bytes[1] > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if ((bytes[i] & 0xc0) != 0x80) return 0;
    return length;
}

const char* QXFileUInt64ToString(uint64_t value, int base, char buffer[21]) {
    memset(buffer, 0, 21);
    int i = 20;
    do {
        // Digits fill from index 19 backwards, so buffer[20] keeps the NUL from the memset. 255
        // becomes "ff" at buffer + 18 in base 16 and "255" at buffer + 17 in base 10, and the
        // do-while still writes "0" for zero.
        buffer[--i] = kHexDigits[value % static_cast<uint64_t>(base)];
        value /= static_cast<uint64_t>(base);
    } while (value != 0 && i > 0);
    return buffer + i;
}

bool QXFileWriteWithRetries(int fd, const char* bytes, uint64_t length) {
    return writeLoop(fd, bytes, length, true);
}

bool QXFileWriteWithRetriesQuietly(int fd, const char* bytes, uint64_t length) {
    return writeLoop(fd, bytes, length, false);
}

bool QXFileInitWithPathMode(QXFile* file, const char* path, bool append, bool buffered) {
    if (file == nullptr) {
        QXLogWarn("Error: file is null\n");
        return false;
    }
    if (path == nullptr) {
        QXLogWarn("Error: file descriptor invalid\n");
        return false;
    }
    // A link in the record's place is never written through: it could carry the record out
    // of the kit's folder. It is no record of ours, so it makes way for one.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = ::open(path, flags, TRNPrivateFiles::kFileMode);
    // O_NOFOLLOW makes open fail with ELOOP on a link. The link is then removed and the open tried
    // once more, and a second failure is reported like any other.
    if (fd < 0 && errno == ELOOP && ::unlink(path) == 0)
        fd = ::open(path, flags, TRNPrivateFiles::kFileMode);
    if (fd < 0) {
        QXLogWarn("Error: Unable to open file %s %s\n", path, strerrordesc_np(errno));
        QXLogWarn("Error: file descriptor invalid\n");
        return false;
    }
    // Only a successful open touches the struct; on failure it keeps whatever it held.
    adoptDescriptor(file, fd, append, buffered);
    return true;
}

bool QXFileInitAnewWithPath(QXFile* file, const char* path, bool buffered) {
    if (file == nullptr || path == nullptr) {
        QXLogWarn("Error: no file or no path\n");
        return false;
    }
    const int fd = TRNPrivateFiles::createAnew(path);
    if (fd < 0) {
        QXLogWarn("Error: Unable to open file %s %s\n", path, strerrordesc_np(errno));
        return false;
    }
    adoptDescriptor(file, fd, false, buffered);
    return true;
}

bool QXFileInitWithPath(QXFile* file, const char* path, bool buffered) {
    // Opens in append mode, keeping the lines already in the file.
    return QXFileInitWithPathMode(file, path, true, buffered);
}

// A successful close leaves descriptor at -1, which reads as not open here.
bool QXFileIsOpen(const QXFile* file) { return file != nullptr && file->descriptor >= 0; }

bool QXFileCloseWithOffset(QXFile* file, uint64_t* finalOffset) {
    if (file == nullptr) return false;
    // A file uses only one of stage and buffer, since a non-null buffer takes every write, so
    // flushing both never interleaves their bytes.
    QXFileFlushLineStage(file);
    if (file->buffered && file->buffer != nullptr) {
        if (file->bufferFill > 0) QXFileFlushWriteBuffer(file);
        free(file->buffer);
        file->buffer = nullptr;
    }
    // The offset counts only bytes written successfully, plus the size found at an append open.
    if (finalOffset != nullptr) *finalOffset = file->offset;
    // Read before the memset below wipes writeFailed.
    const bool whole = !file->writeFailed;
    if (::close(file->descriptor) != 0) {
        QXLogWarn("Error: Unable to close file %s\n", strerrordesc_np(errno));
        // On a failed close the struct is not reset, so it still holds the descriptor.
        return false;
    }
    memset(file, 0, sizeof(*file));
    file->descriptor = -1;
    return whole;
}

bool QXFileClose(QXFile* file) { return QXFileCloseWithOffset(file, nullptr); }

void QXFileFlushWriteBuffer(QXFile* file) {
    if (QXFileWriteWithRetries(file->descriptor, file->buffer, file->bufferFill)) {
        file->offset += file->bufferFill;
    } else {
        file->writeFailed = 1;
    }
    // The buffer is emptied even after a failure, so those bytes are dropped and offset never
    // counts them.
    file->bufferFill = 0;
}

void QXFileFlushLineStage(QXFile* file) {
    if (file->stageFill == 0) return;
    if (QXFileWriteWithRetries(file->descriptor, file->stage, file->stageFill))
        file->offset += file->stageFill;
    else
        file->writeFailed = 1;
    file->stageFill = 0;
}

void QXFileWriteToFileDescriptorOrBuffer(QXFile* file, const char* bytes, uint64_t length) {
    if (!file->buffered || file->buffer == nullptr) {
        // Pending stage bytes go out first to keep order. With 500 staged, a 20-byte piece flushes
        // the 500 and is then staged; a 600-byte piece flushes the stage and is written directly.
        if (file->stageFill + length > kQXFileLineStageSize) QXFileFlushLineStage(file);
        if (length >= kQXFileLineStageSize) {
            if (QXFileWriteWithRetries(file->descriptor, bytes, length))
                file->offset += length;
            else
                file->writeFailed = 1;
            return;
        }
        memcpy(file->stage + file->stageFill, bytes, length);
        file->stageFill += length;
        return;
    }
    // The buffer never holds more than 999 bytes: one is kept for the terminating NUL.
    while (file->bufferFill + length >= kQXFileBufferSize) {
        // part fills the buffer to exactly 999 bytes, so buffer[bufferFill] stays in bounds for
        // its NUL. With 990 held and 30 added, 9 are copied and flushed and the remaining 21 are
        // kept.
        uint64_t part = kQXFileBufferSize - 1 - file->bufferFill;
        memcpy(file->buffer + file->bufferFill, bytes, part);
        file->bufferFill += part;
        file->buffer[file->bufferFill] = '\0';
        QXFileFlushWriteBuffer(file);
        bytes += part;
        length -= part;
    }
    memcpy(file->buffer + file->bufferFill, bytes, length);
    file->bufferFill += length;
    file->buffer[file->bufferFill] = '\0';
}

void QXFileWriteSectionStart(QXFile* file, const char* name) {
    QXFileWriteHashStart(file);
    // The section's name is the outer object's only key; the caller writes its value, and
    // SectionEnd closes the outer object.
    QXFileWriteHashKey(file, name);
}

void QXFileWriteSectionEnd(QXFile* file) {
    QXFileWriteHashEnd(file);
    put(file, "\n", 1);
    // For an unbuffered file this puts the whole line on disk at once. A buffered file keeps the
    // line until its buffer fills or it is closed.
    QXFileFlushLineStage(file);
}

void QXFileWriteHashStart(QXFile* file) { openContainer(file, '{'); }
void QXFileWriteHashEnd(QXFile* file) { closeContainer(file, '}'); }
void QXFileWriteArrayStart(QXFile* file) { openContainer(file, '['); }
void QXFileWriteArrayEnd(QXFile* file) { closeContainer(file, ']'); }

void QXFileWriteHashKey(QXFile* file, const char* key) {
    commaIfNeeded(file);
    // A null key is written as the empty string. needsComma is then cleared so the value follows
    // the colon directly.
    writeQuoted(file, key ? key : "", ":");
    file->needsComma = 0;
}

void QXFileWriteHashEntryUint64(QXFile* file, const char* key, uint64_t value) {
    QXFileWriteHashKey(file, key);
    writeUnsigned(file, value);
    file->needsComma = 1;
}

void QXFileWriteHashEntryInt64(QXFile* file, const char* key, int64_t value) {
    QXFileWriteHashKey(file, key);
    writeSigned(file, value);
    file->needsComma = 1;
}

void QXFileWriteHashEntryString(QXFile* file, const char* key, const char* text) {
    QXFileWriteHashKey(file, key);
    writeStringOrNull(file, text);
}

void QXFileWriteHashEntryHexEncodedString(QXFile* file, const char* key, const char* text) {
    QXFileWriteHashKey(file, key);
    writeHexOrNull(file, text);
}

void QXFileWriteHashEntryBoolean(QXFile* file, const char* key, bool flag) {
    QXFileWriteHashKey(file, key);
    putLiteral(file, flag ? "true" : "false");
    file->needsComma = 1;
}

void QXFileWriteArrayEntryUint64(QXFile* file, uint64_t value) {
    commaIfNeeded(file);
    writeUnsigned(file, value);
    file->needsComma = 1;
}

void QXFileWriteArrayEntryString(QXFile* file, const char* text) {
    commaIfNeeded(file);
    writeStringOrNull(file, text);
}

void QXFileWriteArrayEntryHexEncodedString(QXFile* file, const char* text) {
    commaIfNeeded(file);
    writeHexOrNull(file, text);
}

void QXFileWriteHashEntryNSString(QXFile* file, const char* key,
                                  const std::optional<std::string>& string) {
    QXFileWriteHashEntryString(file, key, string ? string->c_str() : nullptr);
}

void QXFileWriteHashEntryNSStringUnlessNilOrEmpty(QXFile* file, const char* key,
                                                  const std::optional<std::string>& string) {
    // An absent or empty string writes no key at all, while QXFileWriteHashEntryNSString writes
    // null for an absent one.
    if (string && !string->empty()) QXFileWriteHashEntryNSString(file, key, string);
}

}  // namespace wv
