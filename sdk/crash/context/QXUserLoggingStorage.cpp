/*
 * Keeps user logs in pairs of A/B files that swap when the current one reaches its size or entry
 * limit, and keeps key-value pairs as hex-encoded "kv" sections. Those sections are appended to an
 * incremental file and later folded into a compacted file. Writes and swap checks run on
 * qxLoggingQueue when it exists: the write runs synchronously, and the check is queued behind it.
 * Reads merge the compacted lines first and the incremental ones after, so the later line wins and
 * a null value removes its key. Compaction writes the merged set to a hidden staged file, renames
 * it over the compacted one, and only then deletes the incremental file.
 */
#include "sdk/crash/context/QXUserLoggingStorage.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "platform/dispatch/SerialQueue.h"
#include "sdk/crash/context/QXContext.h"
#include "sdk/crash/context/QXFile.h"
#include "sdk/crash/context/QXFileReadSections.h"
#include "sdk/crash/context/QXSDKLog.h"
#include "sdk/crash/context/QXUtility.h"

namespace wv {
namespace {

// Without the queue (a context that was never fully built) the work runs on the caller.
void onLoggingQueue(const std::function<void()>& block) {
    if (qxLoggingQueue != nullptr)
        qxLoggingQueue->sync(block);
    else
        block();
}

// Queued from inside a synchronous block, the work runs after that block returns. Without the
// queue it runs at once, inline.
void afterOnLoggingQueue(std::function<void()> block) {
    if (qxLoggingQueue != nullptr)
        qxLoggingQueue->async(std::move(block));
    else
        block();
}

// Keys and values are written as hex texts, so they may hold any bytes, NUL included.
void writeKVLine(QXFile* file, const std::string& hexKey, const std::optional<std::string>& hexValue) {
    QXFileWriteSectionStart(file, "kv");
    QXFileWriteHashStart(file);
    QXFileWriteHashEntryString(file, "key", hexKey.c_str());
    QXFileWriteHashEntryString(file, "value", hexValue ? hexValue->c_str() : nullptr);
    QXFileWriteHashEnd(file);
    QXFileWriteSectionEnd(file);
}

// The bytes of a hex text up to its first pair that is not hex. Unlike the record reader's
// text decoder it keeps bytes that are no valid UTF-8: a value comes back as it was given.
std::string hexDecodeBytes(std::string_view hex) {
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    // Reads whole pairs only, so an odd trailing digit is dropped. "41g2" gives "A": the pair "g2"
    // stops the loop, because a non-hex digit maps to 255.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        uint8_t high = QXUtilityHexDigitValue(hex[i]);
        uint8_t low = QXUtilityHexDigitValue(hex[i + 1]);
        if (high > 15 || low > 15) break;
        bytes.push_back(static_cast<char>((high << 4) | low));
    }
    return bytes;
}

std::vector<nlohmann::json> readKVLines(const char* path) {
    std::error_code ec;
    // The error_code form keeps a failing check from throwing. A missing file yields no lines.
    if (path == nullptr || !std::filesystem::exists(path, ec)) return {};
    // Only lines whose "kv" member is an object are kept. A failed read gives an empty list.
    auto lines = QXFileReadSections(std::filesystem::path(path), true,
                                    [](const nlohmann::json& line) -> std::optional<nlohmann::json> {
                                        auto kv = line.find("kv");
                                        if (kv == line.end() || !kv->is_object()) return std::nullopt;
                                        return *kv;
                                    });
    return lines ? std::move(*lines) : std::vector<nlohmann::json>{};
}

std::optional<std::string> textAt(const nlohmann::json& kv, const char* name, bool decode) {
    auto it = kv.find(name);
    if (it == kv.end() || !it->is_string()) return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    return decode ? hexDecodeBytes(text) : text;
}

bool isCurrentA(const QXUserLoggingABStorage* storage, const char* current) {
    // The same pointer counts as A even when both are null. Otherwise the two texts are compared.
    if (current == storage->aPath) return true;
    return storage->aPath != nullptr && strcmp(current, storage->aPath) == 0;
}

}  // namespace

void QXUserLoggingInitStorage() {
    if (!QXIsValidPointer(qxContext) || !QXIsValidPointer(qxWritableContext)) return;
    auto& logging = qxContext->logging;
    auto& counters = qxWritableContext->logging;
    // Every store starts on its A file, with its counters at zero.
    counters.currentLogPath = logging.logStorage.aPath;
    counters.currentErrorsPath = logging.errorStorage.aPath;
    counters.currentCustomExceptionPath = logging.customExceptionStorage.aPath;
    counters.userIncrementalCount = 0;
    counters.internalIncrementalCount = 0;
    counters.errorsCount = 0;
}

void QXUserLoggingWriteAndCheckABFiles(const QXUserLoggingABStorage* storage,
                                       const char** currentPath,
                                       const QXUserLoggingLineWriter& writer) {
    if (storage == nullptr || currentPath == nullptr || !writer) return;
    // A store whose chosen limit is zero is never written.
    const bool limited = storage->restrictBySize ? storage->maxSize > 0 : storage->maxEntries > 0;
    if (!limited) return;
    onLoggingQueue([&] {
        // The current file is swapped on this queue, so it is read here, not by the caller.
        if (*currentPath == nullptr) return;
        QXFile file;
        if (!QXFileInitWithPath(&file, *currentPath, true)) {
            QXLogWarn("Unable to open log file\n");
            return;
        }
        writer(&file);
        uint64_t offset = 0;
        // The offset reported here is what the size limit is checked against.
        QXFileCloseWithOffset(&file, &offset);
        if (!storage->restrictBySize && storage->entryCount != nullptr) *storage->entryCount += 1;
        // Only the pointers are captured, so `storage` and `currentPath` must outlive the queued
        // check.
        afterOnLoggingQueue(
            [storage, currentPath, offset] { QXUserLoggingCheckAndSwapABFiles(storage, currentPath, offset); });
    });
}

void QXUserLoggingCheckAndSwapABFiles(const QXUserLoggingABStorage* storage,
                                      const char** currentPath, uint64_t offset) {
    if (storage == nullptr || currentPath == nullptr || *currentPath == nullptr) return;
    if (!storage->restrictBySize) {
        if (storage->entryCount == nullptr) {
            QXLogError("Error: storage has invalid pointer, but is restricted by entry count\n");
            return;
        }
        // With maxEntries 3, the third write brings the count to 3; the count is then reset and
        // the files swap.
        if (*storage->entryCount < storage->maxEntries) return;
        *storage->entryCount = 0;
    } else if (offset <= storage->maxSize) {
        return;
    }
    // The other file is deleted before it becomes current, so writing resumes in an empty file
    // while the full one stays as the older half. If the other path is null, later writes find no
    // current file and are skipped.
    const char* other = isCurrentA(storage, *currentPath) ? storage->bPath : storage->aPath;
    if (other != nullptr && other[0] != '\0') ::unlink(other);
    *currentPath = other;
}

void QXUserLoggingWriteKeyValue(const QXUserLoggingKVStorage* storage, uint32_t* counter,
                                const std::string& key, const std::optional<std::string>& value) {
    if (storage == nullptr || counter == nullptr || storage->incrementalPath == nullptr) {
        QXLogError("Bad parameters\n");
        return;
    }
    QXFile file;
    if (!QXFileInitWithPath(&file, storage->incrementalPath, true)) {
        QXLogError("Unable to open k-v file\n");
        return;
    }
    // An absent value is written as null, which the reader takes as a removal.
    writeKVLine(&file, QXFileHexEncodeString(key),
                value ? std::optional<std::string>(QXFileHexEncodeString(*value)) : std::nullopt);
    QXFileClose(&file);
    *counter += 1;
    // Once the counter reaches the limit, compaction is queued. The counter is reset on the queue
    // only after compaction has run.
    if (*counter >= storage->maxIncrementalEntries) {
        // The store is copied: the report object's descriptors are built per call.
        afterOnLoggingQueue([copy = *storage, counter] {
            QXUserLoggingCompactKVEntries(&copy);
            *counter = 0;
        });
    }
}

std::optional<QXUserLoggingKVEntries> QXUserLoggingGetCompactedKVEntries(
    const QXUserLoggingKVStorage* storage, bool decode) {
    if (storage == nullptr) {
        QXLogError("storage invalid\n");
        return std::nullopt;
    }
    QXUserLoggingKVEntries entries;
    // An uninitialized context yields an empty set rather than no result.
    if (!QXContextIsInitialized()) return entries;
    for (const nlohmann::json& kv : readKVLines(storage->compactedPath)) {
        auto key = textAt(kv, "key", decode);
        auto value = textAt(kv, "value", decode);
        if (key && value)
            entries[*key] = *value;
        else
            QXLogError("compacted key/value contains a nil and must be dropped\n");
    }
    for (const nlohmann::json& kv : readKVLines(storage->incrementalPath)) {
        auto key = textAt(kv, "key", decode);
        auto valueField = kv.find("value");
        // Only an explicit null value removes a key. A line whose value is missing or not text is
        // dropped. For example, compacted k=1 followed by incremental k=2 and then k=null leaves k
        // absent.
        const bool removal = valueField != kv.end() && valueField->is_null();
        auto value = textAt(kv, "value", decode);
        if (key && removal) {
            entries.erase(*key);
        } else if (key && value) {
            entries[*key] = *value;
        } else {
            QXLogError("incremental key/value contains a nil and must be dropped\n");
        }
    }
    return entries;
}

void QXUserLoggingCompactKVEntries(const QXUserLoggingKVStorage* storage) {
    if (storage == nullptr || storage->compactedPath == nullptr ||
        storage->incrementalPath == nullptr) {
        QXLogError("Error: storage invalid\n");
        return;
    }
    // The entries stay undecoded, so the hex texts go back through writeKVLine unchanged.
    QXUserLoggingKVEntries entries =
        QXUserLoggingGetCompactedKVEntries(storage, false).value_or(QXUserLoggingKVEntries{});
    // The new set is written beside the old one under a hidden name and renamed over it, so a
    // crash in the middle leaves the old set (and the incremental lines) whole; a hidden file
    // is never packaged with the report.
    const std::filesystem::path compacted(storage->compactedPath);
    // For example, "/d/kv" is staged as "/d/.kv.new" in the same folder.
    const std::filesystem::path staged =
        compacted.parent_path() / ("." + compacted.filename().string() + ".new");
    QXFile file;
    if (!QXFileInitWithPathMode(&file, staged.c_str(), false, true)) {
        QXLogWarn("Error: Unable to open compacted k-v file\n");
        return;
    }
    if (entries.size() > storage->maxCompactedEntries) {
        QXLogInfo("Truncating KV set, which is above max %d\n", int(storage->maxCompactedEntries));
    }
    uint32_t written = 0;
    for (const auto& [key, value] : entries) {
        // With a maximum of 2, entries are written while the count is 0 and 1, and the loop breaks
        // at 2. Which entries survive depends on the map's iteration order.
        if (written++ == storage->maxCompactedEntries) break;
        writeKVLine(&file, key, value);
    }
    // On failure the staged file is removed, and both the old compacted file and the incremental
    // file are left as they were.
    if (!QXFileClose(&file) || ::rename(staged.c_str(), storage->compactedPath) != 0) {
        QXLogWarn("Error: Unable to replace compacted KV store %s\n",
                  strerrordesc_np(errno));
        ::unlink(staged.c_str());
        return;
    }
    // The incremental file is removed only after the rename succeeds. If removing it fails, its
    // lines, already folded in, are merged again on the next read.
    if (!QXUtilityUnlinkIfExists(storage->incrementalPath)) {
        QXLogWarn("Error: Unable to remove incremental KV store after compaction %s\n",
                  strerrordesc_np(errno));
    }
}

}  // namespace wv
