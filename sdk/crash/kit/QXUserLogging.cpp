/*
 * Turns values, messages and errors from the application into text and writes them into the crash
 * context's logging storage, so that they can go into a report. Key-value pairs go through
 * recordKeyValue, which checks the key and any C-string pointer, turns the value into text with
 * QXUserLoggingDescription, and then writes it on the logging queue. Log messages and errors are
 * written as hex-encoded sections through QXUserLoggingWriteAndCheckABFiles, into the storage and
 * current path of the live context. Every entry point returns without writing until
 * QXContextIsInitialized() is true.
 */
#include "sdk/crash/kit/QXUserLogging.h"

#include <execinfo.h>
#include <sys/time.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Log.h"
#include "platform/plist/Value.h"
#include "sdk/crash/context/QXContext.h"
#include "sdk/crash/context/QXFile.h"
#include "sdk/crash/context/QXFileReadSections.h"
#include "sdk/crash/context/QXSDKLog.h"
#include "sdk/crash/context/QXUtility.h"

namespace wv {
namespace {

constexpr int kMaxErrorFrames = 128;

// As printf's %.<digits>g writes it in the "C" locale: the same text in every session.
std::string printed(double value, int digits) {
    char buffer[64];
    // The 64-byte buffer holds 16 significant digits, a sign, a point and an exponent. With 16
    // digits, 0.1 prints as "0.1" and not as its longer binary expansion.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
    return std::string(buffer, result.ptr);
}

template <class... T>
bool describeIntegers(const std::any& object, std::optional<std::string>& out) {
    // The fold over || stops at the first type that the any holds exactly. Signed types widen to
    // long long and unsigned types to unsigned long long, so a short holding -5 gives "-5".
    return ([&] {
        const T* value = std::any_cast<T>(&object);
        if (value == nullptr) return false;
        out = std::is_signed_v<T> ? std::to_string(static_cast<long long>(*value))
                                  : std::to_string(static_cast<unsigned long long>(*value));
        return true;
    }() || ...);
}

// Strings, booleans, 64-bit integers and doubles are tried in that order. Any other plist kind,
// such as an array or a dictionary, has no description.
std::optional<std::string> describePlist(const plist::Value& value) {
    if (auto s = value.get<std::string>()) return *s;
    if (auto b = value.get<bool>()) return *b ? "1" : "0";
    if (auto i = value.get<int64_t>()) return std::to_string(*i);
    if (auto d = value.get<double>()) return printed(*d, 16);
    return std::nullopt;
}

std::optional<std::string> describeText(const char* text) {
    if (!QXIsValidPointer(text)) return std::nullopt;
    return std::string(text);
}

// A C string below 4096 cannot be followed; it is recorded as nil rather than read.
bool holdsBadPointer(const std::any& value) {
    const void* pointer = nullptr;
    if (auto p = std::any_cast<const char*>(&value))
        pointer = *p;
    else if (auto q = std::any_cast<char*>(&value))
        pointer = *q;
    else
        return false;
    return pointer != nullptr && !QXIsValidPointer(pointer);
}

// The key is checked first, so a missing key warns even before start. A bad C-string value is
// cleared rather than rejected, so its key is still written, with no description.
void recordKeyValue(const std::optional<std::string>& key, const std::any& value,
                    const QXUserLoggingKVStorage* storage, uint32_t* counter, bool onQueue) {
    if (!key) {
        QXLogWarn("User provided bad key\n");
        return;
    }
    std::any checked = value;
    if (holdsBadPointer(value)) {
        QXLogWarn("Bad value pointer being clamped to nil\n");
        checked.reset();
    }
    if (!QXContextIsInitialized()) return;
    // The text is built on the caller's thread, so the queued write only copies ready strings into
    // storage.
    const std::optional<std::string> description = QXUserLoggingDescription(checked);
    auto write = [&] { QXUserLoggingWriteKeyValue(storage, counter, *key, description); };
    // onQueue is for callers already running on the logging queue, where a sync onto that same
    // serial queue would wait on itself. Without a queue, the write happens in place.
    if (onQueue || qxLoggingQueue == nullptr)
        write();
    else
        qxLoggingQueue->sync(write);
}

// Storage is read from the read-only context and the counter from the writable one; either is null
// when its context pointer is not valid.
const QXUserLoggingKVStorage* liveStorage(bool user) {
    if (!QXIsValidPointer(qxContext)) return nullptr;
    return user ? &qxContext->logging.userKVStorage : &qxContext->logging.internalKVStorage;
}

uint32_t* liveCounter(bool user) {
    if (!QXIsValidPointer(qxWritableContext)) return nullptr;
    return user ? &qxWritableContext->logging.userIncrementalCount
                : &qxWritableContext->logging.internalIncrementalCount;
}

// Cuts to at most `max` bytes without splitting a UTF-8 sequence at the end.
std::string truncated(const std::string& text, size_t max) {
    // The loop steps back over at most three continuation bytes (10xxxxxx). For "aé" (61 C3 A9)
    // with max 2, byte 2 is A9, so cut becomes 1, and byte 1 is C3, so the result is "a".
    size_t cut = max;
    for (int back = 0; back < 3 && cut > 0 && cut < text.size() &&
                       (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
         ++back)
        --cut;
    return text.substr(0, cut);
}

std::string formatted(const char* format, va_list arguments) {
    if (format == nullptr) return {};
    va_list copy;
    // The sizing pass consumes a va_list, so it gets a copy and the original stays whole for the
    // real write.
    va_copy(copy, arguments);
    const int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A formatting error or an empty result both give an empty string, which the callers still
    // record as an empty message.
    if (length <= 0) return {};
    // One extra byte leaves vsnprintf room for its terminator; the resize then drops it.
    std::string text(size_t(length) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(size_t(length));
    return text;
}

void writeHexEntry(QXFile* file, const char* key, std::string_view text) {
    QXFileWriteHashEntryString(file, key, QXFileHexEncodeString(text).c_str());
}

void writePairs(QXFile* file, const char* key, const QXUserInfo& info) {
    QXFileWriteHashKey(file, key);
    QXFileWriteArrayStart(file);
    // A pair whose value has no description is left out, but the enclosing array is written even
    // if every pair is dropped.
    for (const auto& [name, value] : info) {
        std::optional<std::string> description = QXUserLoggingDescription(value);
        if (!description) continue;
        QXFileWriteArrayStart(file);
        QXFileWriteArrayEntryString(file, QXFileHexEncodeString(name).c_str());
        QXFileWriteArrayEntryString(file, QXFileHexEncodeString(*description).c_str());
        QXFileWriteArrayEnd(file);
    }
    QXFileWriteArrayEnd(file);
}

}  // namespace

// Matching is by exact stored type. An optional string with no value, an invalid C string and any
// unlisted type all give no description. Booleans become "1" or "0".
std::optional<std::string> QXUserLoggingDescription(const std::any& object) {
    if (!object.has_value()) return std::nullopt;
    if (auto s = std::any_cast<std::string>(&object)) return *s;
    if (auto o = std::any_cast<std::optional<std::string>>(&object)) return *o;
    if (auto v = std::any_cast<std::string_view>(&object)) return std::string(*v);
    if (auto c = std::any_cast<const char*>(&object)) return describeText(*c);
    if (auto m = std::any_cast<char*>(&object)) return describeText(*m);
    if (auto b = std::any_cast<bool>(&object)) return *b ? "1" : "0";
    // A float keeps 7 significant digits, so 0.1f prints as "0.1" rather than with the noise of
    // its widening to double.
    if (auto f = std::any_cast<float>(&object)) return printed(double(*f), 7);
    if (auto d = std::any_cast<double>(&object)) return printed(*d, 16);
    if (auto e = std::any_cast<Error>(&object)) return e->description();
    if (auto p = std::any_cast<plist::Value>(&object)) return describePlist(*p);
    std::optional<std::string> number;
    if (describeIntegers<int, unsigned, long, unsigned long, long long, unsigned long long, short,
                         unsigned short, signed char, unsigned char, char>(object, number))
        return number;
    return std::nullopt;
}

void QXUserLoggingRecordKeyValue(const std::optional<std::string>& key, const std::any& value,
                                 const QXUserLoggingKVStorage* storage, uint32_t* counter) {
    recordKeyValue(key, value, storage, counter, false);
}

void QXUserLoggingRecordUserKeyValue(const std::optional<std::string>& key, const std::any& value) {
    recordKeyValue(key, value, liveStorage(true), liveCounter(true), false);
}

void QXUserLoggingRecordInternalKeyValue(const std::optional<std::string>& key,
                                         const std::any& value) {
    recordKeyValue(key, value, liveStorage(false), liveCounter(false), false);
}

void QXUserLoggingWriteInternalKeyValue(const std::optional<std::string>& key,
                                        const std::any& value) {
    recordKeyValue(key, value, liveStorage(false), liveCounter(false), true);
}

void QXUserLoggingRecordLogMessage(const std::optional<std::string>& message) {
    // A missing message is dropped silently, whereas an empty one is still written.
    if (!message) return;
    if (!QXContextIsInitialized()) {
        Log::system(
            "[Quellix:Crash] WARNING: QXLog has been used before (or concurrently with) Quellix "
            "initialization and cannot be recorded. The message was: \n" +
            *message);
        return;
    }
    const QXUserLoggingABStorage* storage = &qxContext->logging.logStorage;
    std::string text = *message;
    // With a maxSize of 4, "abcdef" is stored as "abcd" after a system-log warning.
    if (text.size() > storage->maxSize) {
        const std::string max = std::to_string(storage->maxSize);
        Log::system("WARNING: Attempted to write " + std::to_string(text.size()) + " bytes, but " +
                    max + " is the maximum size of the log. Truncating to " + max + " bytes.");
        text = truncated(text, storage->maxSize);
    }
    struct timeval now;
    // If the clock cannot be read, the message is dropped rather than written without a time.
    if (gettimeofday(&now, nullptr) != 0) return;
    // For example, tv_sec 2 and tv_usec 345678 give 2345 milliseconds before QXUtilitySince1970.
    const uint64_t milliseconds =
        QXUtilitySince1970(int64_t(now.tv_sec) * 1000 + int64_t(now.tv_usec) / 1000);
    QXUserLoggingWriteAndCheckABFiles(storage, &qxWritableContext->logging.currentLogPath,
                                      [&](QXFile* file) {
                                          QXFileWriteSectionStart(file, "log");
                                          QXFileWriteHashStart(file);
                                          writeHexEntry(file, "msg", text);
                                          QXFileWriteHashEntryUint64(file, "time", milliseconds);
                                          QXFileWriteHashEnd(file);
                                          QXFileWriteSectionEnd(file);
                                      });
}

void QXLogv(const char* format, va_list arguments) {
    if (format == nullptr) return;
    QXUserLoggingRecordLogMessage(formatted(format, arguments));
}

void QXLog(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    QXLogv(format, arguments);
    va_end(arguments);
}

void QXNSLogv(const char* format, va_list arguments) {
    if (format == nullptr) return;
    const std::string message = formatted(format, arguments);
    QXUserLoggingRecordLogMessage(message);
    // The same formatted text goes both into the report log and to the system log.
    Log::system(message);
}

void QXNSLog(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    QXNSLogv(format, arguments);
    va_end(arguments);
}

void QXUserLoggingRecordError(const Error* error, const std::optional<QXUserInfo>& additionalInfo) {
    if (error == nullptr || !QXContextIsInitialized()) return;
    void* frames[kMaxErrorFrames];
    // At most 128 return addresses are captured, so deeper stacks are cut off at the outermost
    // frames.
    const int count = backtrace(frames, kMaxErrorFrames);
    // The first address is this function's own.
    std::vector<uintptr_t> stacktrace;
    for (int i = 1; i < count; ++i) stacktrace.push_back(reinterpret_cast<uintptr_t>(frames[i]));
    // Errors are stamped from whole seconds of time(), whereas log messages pass milliseconds.
    const uint64_t now = QXUtilitySince1970(time(nullptr));
    QXUserLoggingWriteAndCheckABFiles(
        &qxContext->logging.errorStorage, &qxWritableContext->logging.currentErrorsPath,
        [&](QXFile* file) { QXUserLoggingWriteError(file, *error, stacktrace, now, additionalInfo); });
}

// Writes one "error" section: the domain hex-encoded, then the code, time and stack addresses. The
// info and extra_info arrays appear only when non-empty.
void QXUserLoggingWriteError(QXFile* file, const Error& error,
                             const std::vector<uintptr_t>& stacktrace, uint64_t time,
                             const std::optional<QXUserInfo>& additionalInfo) {
    QXFileWriteSectionStart(file, "error");
    QXFileWriteHashStart(file);
    writeHexEntry(file, "domain", error.domain);
    QXFileWriteHashEntryInt64(file, "code", error.code);
    QXFileWriteHashEntryUint64(file, "time", time);
    QXFileWriteHashKey(file, "stacktrace");
    QXFileWriteArrayStart(file);
    for (uintptr_t address : stacktrace) QXFileWriteArrayEntryUint64(file, address);
    QXFileWriteArrayEnd(file);
    if (!error.userInfo.empty()) writePairs(file, "info", error.userInfo);
    if (additionalInfo && !additionalInfo->empty()) writePairs(file, "extra_info", *additionalInfo);
    QXFileWriteHashEnd(file);
    QXFileWriteSectionEnd(file);
}

}  // namespace wv
