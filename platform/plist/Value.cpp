#include "platform/plist/Value.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/foundation/CNumbers.h"
#include "platform/foundation/DocumentDepth.h"
#include "platform/foundation/Log.h"

namespace wv::plist {

// ---- Dictionary ----

Dictionary::Dictionary() = default;
Dictionary::Dictionary(const Dictionary&) = default;
Dictionary::Dictionary(Dictionary&&) noexcept = default;
Dictionary& Dictionary::operator=(const Dictionary&) = default;
Dictionary& Dictionary::operator=(Dictionary&&) noexcept = default;
Dictionary::~Dictionary() = default;

const Value* Dictionary::find(std::string_view key) const {
    for (const auto& [k, v] : entries_) {
        if (k == key) return &v;
    }
    return nullptr;
}

Value* Dictionary::find(std::string_view key) {
    for (auto& [k, v] : entries_) {
        if (k == key) return &v;
    }
    return nullptr;
}

void Dictionary::set(std::string key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

bool Dictionary::erase(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == key) {
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

// Equal as dictionaries: the same keys with equal values, whatever their order.
bool Dictionary::operator==(const Dictionary& other) const {
    if (size() != other.size()) return false;
    for (const auto& [k, v] : entries_) {
        const Value* theirs = other.find(k);
        if (!theirs || !(*theirs == v)) return false;
    }
    return true;
}

// ---- Value ----

Value::Value() : v_(std::string()) {}
Value::Value(std::string s) : v_(std::move(s)) {}
Value::Value(const char* s) : v_(std::string(s)) {}
Value::Value(int v) : v_(int64_t(v)) {}
Value::Value(int64_t v) : v_(v) {}
Value::Value(double v) : v_(v) {}
Value::Value(bool v) : v_(v) {}
Value::Value(Data v) : v_(std::move(v)) {}
Value::Value(Date v) : v_(v) {}
Value::Value(Array v) : v_(std::move(v)) {}
Value::Value(Dictionary v) : v_(std::move(v)) {}
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;
// A NaN read from a file is the same value each time it is read: with the doubles' own ==, a
// setting holding one would differ from itself, and every save would find it changed and send it
// to the other installations again.
bool Value::operator==(const Value& other) const {
    const double* mine = std::get_if<double>(&v_);
    const double* theirs = std::get_if<double>(&other.v_);
    if (mine && theirs && std::isnan(*mine) && std::isnan(*theirs)) return true;
    return v_ == other.v_;
}

// ---- conversion through libplist ----

namespace {

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
constexpr int64_t kAppleEpochOffset = 978307200;

struct NodeDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

plist_t toNode(const Value& value);

plist_t dateNode(const Date& date) {
    using namespace std::chrono;
    const auto us =
        duration_cast<microseconds>(date.time_since_epoch()).count() - kAppleEpochOffset * 1000000;
    int64_t sec = us / 1000000;
    int64_t usec = us % 1000000;
    if (usec < 0) {
        usec += 1000000;
        sec -= 1;
    }
    return plist_new_date(int32_t(sec), int32_t(usec));
}

plist_t toNode(const Value& value) {
    return std::visit(
        [](const auto& v) -> plist_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return plist_new_string(v.c_str());
            } else if constexpr (std::is_same_v<T, int64_t>) {
                // The library keeps integers as 64-bit patterns and writes them signed.
                return plist_new_uint(uint64_t(v));
            } else if constexpr (std::is_same_v<T, double>) {
                return plist_new_real(v);
            } else if constexpr (std::is_same_v<T, bool>) {
                return plist_new_bool(v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, Data>) {
                return plist_new_data(reinterpret_cast<const char*>(v.data()), v.size());
            } else if constexpr (std::is_same_v<T, Date>) {
                return dateNode(v);
            } else if constexpr (std::is_same_v<T, Array>) {
                plist_t array = plist_new_array();
                for (const auto& item : v) plist_array_append_item(array, toNode(item));
                return array;
            } else {
                plist_t dict = plist_new_dict();
                for (const auto& [key, item] : v)
                    plist_dict_set_item(dict, key.c_str(), toNode(item));
                return dict;
            }
        },
        value.storage());
}

std::optional<Value> fromNode(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            // Read with its length: a string holding a NUL byte (a damaged file) would trip
            // an assertion inside plist_get_string_val and end the program.
            uint64_t length = 0;
            const char* s = plist_get_string_ptr(node, &length);
            return Value(s ? std::string(s, size_t(length)) : std::string());
        }
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            return Value(int64_t(v));
        }
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(node, &v);
            return Value(v);
        }
        case PLIST_BOOLEAN: {
            uint8_t v = 0;
            plist_get_bool_val(node, &v);
            return Value(v != 0);
        }
        case PLIST_DATA: {
            char* bytes = nullptr;
            uint64_t length = 0;
            plist_get_data_val(node, &bytes, &length);
            Data out(bytes, bytes + length);
            free(bytes);
            return Value(std::move(out));
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            using namespace std::chrono;
            return Value(Date(duration_cast<system_clock::duration>(
                microseconds((int64_t(sec) + kAppleEpochOffset) * 1000000 + usec))));
        }
        case PLIST_ARRAY: {
            Array out;
            const uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n; ++i) {
                auto item = fromNode(plist_array_get_item(node, i));
                if (!item) return std::nullopt;
                out.push_back(std::move(*item));
            }
            return Value(std::move(out));
        }
        case PLIST_DICT: {
            Dictionary out;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            while (true) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, it, &key, &item);
                if (!item) {
                    free(key);
                    break;
                }
                auto converted = fromNode(item);
                std::string k = key ? key : "";
                free(key);
                if (!converted) {
                    free(it);
                    return std::nullopt;
                }
                out.set(std::move(k), std::move(*converted));
            }
            free(it);
            return Value(std::move(out));
        }
        default:
            return std::nullopt;  // keys and uids never stand alone in our files
    }
}

// Whether the arrays and dictionaries of an XML property list nest no deeper than `maximum`.
// Only those two elements nest values; comments, declarations and character data are skipped
// so that a bracket inside them counts for nothing.
bool xmlWithinDepth(std::string_view xml, size_t maximum) {
    size_t depth = 0;
    size_t at = 0;
    while ((at = xml.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = xml.substr(at);
        std::string_view closer = ">";
        if (rest.starts_with("<!--"))
            closer = "-->";
        else if (rest.starts_with("<![CDATA["))
            closer = "]]>";
        const size_t end = xml.find(closer, at + 1);
        if (end == std::string_view::npos) return true;  // unterminated: the parser refuses it
        const std::string_view tag = xml.substr(at + 1, end - at - 1);
        at = end + closer.size();
        if (closer != ">") continue;
        const bool closing = tag.starts_with('/');
        const std::string_view name =
            tag.substr(closing ? 1 : 0, tag.find_first_of(" \t\r\n/", closing ? 1 : 0) -
                                            (closing ? 1 : 0));
        if (name != "array" && name != "dict") continue;
        if (closing) {
            if (depth > 0) --depth;
        } else if (!tag.ends_with('/') && ++depth > maximum) {
            return false;
        }
    }
    return true;
}

// What a binary property list may build, counting every shared reference each time it is
// reached, as the library copies the object for each.
struct BinaryBounds {
    size_t depth;  // of nested containers
    size_t nodes;
    size_t bytes;  // of strings and data
};

// Whether a binary property list can be handed to the library: it stays within `bounds`, and
// no dictionary key holds a NUL character, on which the library's key accessor ends the
// program with an assertion. A walk with its own stack over the object table; any reference
// that leads outside the file refuses the file, as the library would.
bool binaryParsesSafely(std::string_view bytes, const BinaryBounds& bounds) {
    constexpr size_t kHeader = 8, kTrailer = 32;
    if (bytes.size() < kHeader + kTrailer) return true;  // the parser refuses it
    auto number = [&](size_t offset, size_t size) -> std::optional<uint64_t> {
        if (size == 0 || size > 8 || offset > bytes.size() || bytes.size() - offset < size)
            return std::nullopt;
        uint64_t v = 0;
        for (size_t i = 0; i < size; ++i) v = (v << 8) | uint8_t(bytes[offset + i]);
        return v;
    };
    const size_t trailer = bytes.size() - kTrailer;
    const size_t offsetSize = uint8_t(bytes[trailer + 6]);
    const size_t refSize = uint8_t(bytes[trailer + 7]);
    const auto count = number(trailer + 8, 8);
    const auto top = number(trailer + 16, 8);
    const auto table = number(trailer + 24, 8);
    if (!count || !top || !table || offsetSize == 0 || offsetSize > 8 || refSize == 0 ||
        refSize > 8 || *top >= *count || *table > trailer ||
        *count > (trailer - *table) / offsetSize)
        return false;
    // Where an object's marker byte lies, inside the objects before the table.
    auto objectAt = [&](uint64_t object) -> std::optional<size_t> {
        const auto offset = number(size_t(*table) + size_t(object) * offsetSize, offsetSize);
        if (!offset || *offset < kHeader || *offset >= *table) return std::nullopt;
        return size_t(*offset);
    };
    // An object's count of items (or characters) and where they begin: the marker's low
    // nibble, or an integer object after it when the nibble is 0xF.
    struct Items {
        uint64_t count;
        size_t start;
    };
    auto itemsAt = [&](size_t offset) -> std::optional<Items> {
        const uint64_t nibble = uint8_t(bytes[offset]) & 0x0F;
        if (nibble != 0x0F) return Items{nibble, offset + 1};
        const uint8_t sizeMarker = offset + 1 < *table ? uint8_t(bytes[offset + 1]) : 0;
        if ((sizeMarker >> 4) != 0x1 || (sizeMarker & 0x0F) > 3) return std::nullopt;
        const size_t width = size_t(1) << (sizeMarker & 0x0F);
        const auto n = number(offset + 2, width);
        if (!n) return std::nullopt;
        return Items{*n, offset + 2 + width};
    };
    // Whether a key object is a string holding a NUL character (one byte each for ASCII, two
    // for UTF-16). A key that is no string, or runs past the objects, the library refuses.
    // Each key is read once, however often shared references reach it: a long key reached a
    // million times would otherwise be read a million times.
    std::vector<bool> keysRead(size_t(*count), false);
    auto keyHoldsNul = [&](uint64_t object) {
        if (keysRead[size_t(object)]) return false;
        keysRead[size_t(object)] = true;
        const auto offset = objectAt(object);
        if (!offset) return false;
        const uint8_t type = uint8_t(bytes[*offset]) >> 4;
        if (type != 0x5 && type != 0x6) return false;
        const auto characters = itemsAt(*offset);
        if (!characters) return false;
        const size_t width = type == 0x5 ? 1 : 2;
        if (characters->start > *table || characters->count > (*table - characters->start) / width)
            return false;
        for (uint64_t i = 0; i < characters->count; ++i) {
            const size_t at = characters->start + size_t(i) * width;
            if (bytes[at] == '\0' && (width == 1 || bytes[at + 1] == '\0')) return true;
        }
        return false;
    };
    struct Pending {
        uint64_t object;
        size_t depth;
    };
    std::vector<Pending> stack{{*top, 0}};
    size_t visited = 0, built = 0;
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        if (++visited > bounds.nodes) return false;
        const auto offset = objectAt(p.object);
        if (!offset) return false;
        const uint8_t type = uint8_t(bytes[*offset]) >> 4;
        if (type == 0x4 || type == 0x5 || type == 0x6) {
            // Data, ASCII and UTF-16 strings; a UTF-16 unit becomes up to three bytes of UTF-8.
            // One whose length is damaged the library refuses.
            const auto length = itemsAt(*offset);
            if (!length) continue;
            const uint64_t unit = type == 0x6 ? 3 : 1;
            if (length->count > (bounds.bytes - built) / unit) return false;
            built += size_t(length->count * unit);
            continue;
        }
        if (type != 0xA && type != 0xC && type != 0xD) continue;  // no container
        if (p.depth + 1 > bounds.depth) return false;
        const auto contents = itemsAt(*offset);
        if (!contents) return false;
        // A dictionary's references are its keys, then its values.
        const uint64_t perItem = type == 0xD ? 2 : 1;
        const size_t refs = contents->start;
        if (refs > *table || contents->count > (*table - refs) / refSize / perItem) return false;
        const uint64_t keys = type == 0xD ? contents->count : 0;
        const uint64_t items = contents->count * perItem;
        for (uint64_t i = 0; i < items; ++i) {
            const auto child = number(refs + size_t(i) * refSize, refSize);
            if (!child || *child >= *count) return false;
            if (i < keys && keyHoldsNul(*child)) return false;
            stack.push_back({*child, p.depth + 1});
        }
    }
    return true;
}

bool parsesSafely(std::string_view document) {
    // Far beyond any list the program keeps, and small enough to build at once.
    constexpr BinaryBounds kBounds{DocumentDepth::kMaximum, size_t(1) << 20, size_t(64) << 20};
    if (document.starts_with("bplist")) return binaryParsesSafely(document, kBounds);
    return xmlWithinDepth(document, DocumentDepth::kMaximum);
}

}  // namespace

std::optional<Value> fromXml(std::string_view xml) {
    if (xml.empty()) return std::nullopt;
    if (!parsesSafely(xml)) return std::nullopt;
    plist_t root = nullptr;
    {
        // The XML reader reads a <real> with strtod, which in a German or French session
        // would stop at its point.
        CNumbersOnThisThread cNumbers;
        plist_from_memory(xml.data(), uint32_t(xml.size()), &root);
    }
    if (!root) return std::nullopt;
    Node holder(root);
    return fromNode(root);
}

std::string toXml(const Value& value) {
    Node root(toNode(value));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    std::string out(xml ? xml : "", length);
    plist_to_xml_free(xml);
    return out;
}

std::optional<Value> readFile(const std::filesystem::path& path) {
    // Without O_NONBLOCK, a pipe put where the file was would hold the open until a writer
    // came; on a regular file the flag changes nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;  // a missing file is the ordinary first start
    // A settings file is a regular file of a few kilobytes. A pipe or a device (a link to an
    // endless one) could be read for ever, and a file larger than the most a list may hold
    // is no settings file either.
    constexpr size_t kLargest = size_t(64) << 20;
    struct stat status {};
    std::string bytes;
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
              size_t(status.st_size) <= kLargest;
    if (ok) bytes.reserve(size_t(status.st_size));
    while (ok) {
        char chunk[64 * 1024];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        bytes.append(chunk, size_t(n));
        ok = bytes.size() <= kLargest;  // it may have grown since it was looked at
    }
    ::close(fd);
    std::optional<Value> value;
    if (ok) value = fromXml(bytes);
    if (!value) Log::print("can't read property list at path : " + path.string());
    return value;
}

namespace {

// A program killed, or a machine that lost its power, between a temporary file's making and its
// rename left it beside the target. One written less than this ago may be another program's save
// under way on the same folder. One dated further ahead of the clock is no save under way, which
// carries the time it is written at: it was cut short while the clock ran ahead and was set
// back since, and would otherwise stay until the clock caught up with it.
constexpr auto kLeftTemporaryAge = std::chrono::minutes(1);

void removeLeftTemporaries(const std::filesystem::path& path) {
    const std::string prefix = path.filename().string() + ".tmp-";
    const auto now = std::filesystem::file_time_type::clock::now();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only what mkstemp makes of the pattern below, and only a regular file, never a link.
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix) ||
            !std::all_of(name.begin() + prefix.size(), name.end(),
                         [](unsigned char c) { return std::isalnum(c); }))
            continue;
        std::error_code status;
        if (!std::filesystem::is_regular_file(it->symlink_status(status))) continue;
        const auto written = it->last_write_time(status);
        const auto age = now - written;
        if (status || (age < kLeftTemporaryAge && age > -kLeftTemporaryAge)) continue;
        std::filesystem::remove(it->path(), status);
    }
}

}  // namespace

namespace {

// The process's file mode mask, read without setting it (umask() can only be read by changing
// it, and a file another thread made meanwhile would take the changed one). The kernel shows
// it in /proc since 4.7; where it cannot be read, the usual 022.
mode_t fileModeMask() {
    FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return 022;
    mode_t mask = 022;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = mode_t(value) & 0777;
            break;
        }
    }
    std::fclose(status);
    return mask;
}

// Writes `xml` to a temporary file beside `place` and renames it over `place`, so a reader
// finds the old file or the new one, never a part of either.
bool writeInPlace(const std::filesystem::path& place, const std::string& xml,
                  bool ownerOnly = false) {
    removeLeftTemporaries(place);
    const std::string temp = place.string() + ".tmp-XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        Log::print("can't write property list at path : " + place.string() + " (" +
                   std::strerror(errno) + ")");
        return false;
    }
    size_t written = 0;
    bool ok = true;
    while (ok && written < xml.size()) {
        const ssize_t n = ::write(fd, xml.data() + written, xml.size() - written);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += size_t(n);
    }
    // The file replaced keeps its permission bits (a learner's private settings stay private);
    // a new one gets what the umask leaves of 0644, as the statistics file beside it does from
    // SQLite: 0644 under the usual 022, 0600 under 077 (where it was readable by all), and
    // never writable by others, also under a umask of 000 in a data folder another version
    // left open. An owner-only file is 0600 whatever stood there, and what stands at its name
    // is looked at itself, never what a link names.
    struct stat replaced {};
    const int found =
        ownerOnly ? ::lstat(place.c_str(), &replaced) : ::stat(place.c_str(), &replaced);
    const bool replacing = found == 0 && S_ISREG(replaced.st_mode);
    const mode_t mode =
        ownerOnly ? 0600 : replacing ? replaced.st_mode & 0777 : 0644 & ~fileModeMask();
    // So does its owner: a run as root with the learner's home (sudo) would otherwise leave
    // root's file there, which the learner's next start cannot read. Only root can give a file
    // away; anyone else's attempt fails harmlessly, the file being theirs already.
    if (replacing && (replaced.st_uid != ::geteuid() || replaced.st_gid != ::getegid()))
        (void)fchown(fd, replaced.st_uid, replaced.st_gid);
    ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(name.data(), place.c_str()) == 0;
    if (!ok) {
        Log::print("can't write property list at path : " + place.string() + " (" +
                   std::strerror(errno) + ")");
        ::unlink(name.data());
    }
    return ok;
}

// The file a link at `path` names, when it names a regular file: a settings file kept
// elsewhere through a link (a folder of dotfiles) is saved there, and the link stays.
std::optional<std::filesystem::path> linkedFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return {};
    const auto target = std::filesystem::canonical(path, ec);
    if (ec || !std::filesystem::is_regular_file(target, ec)) return {};
    return target;
}

}  // namespace

namespace {

// The lock an update holds, on the folder rather than the file: the rename puts a new file in
// the file's place, and a program that opened and locked the new one would not wait for one
// holding the old.
class FolderLock {
  public:
    explicit FolderLock(const std::filesystem::path& folder) {
        fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) return;  // no folder: the write that follows fails and says so
        constexpr auto kLongestWait = std::chrono::seconds(3);
        const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if ((error != EWOULDBLOCK && error != EINTR) ||
                std::chrono::steady_clock::now() >= deadline) {
                Log::print(
                    "can't lock folder " + folder.string() + " for an update : " +
                    (error == EWOULDBLOCK ? "held by another program" : std::strerror(error)));
                ::close(fd_);
                fd_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Closing the descriptor releases the lock.
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace

bool updateFile(const std::filesystem::path& path,
                const std::function<Value(const std::optional<Value>& stored)>& change) {
    FolderLock lock(path.parent_path());
    return writeFile(path, change(readFile(path)));
}

bool writeFile(const std::filesystem::path& path, const Value& value) {
    const std::string xml = toXml(value);
    // Where the linked file's folder takes no new file, the save replaces the link, as it
    // would any file, rather than lose the settings.
    if (const auto target = linkedFile(path); target && writeInPlace(*target, xml)) return true;
    return writeInPlace(path, xml);
}

bool writePrivateFile(const std::filesystem::path& path, const Value& value) {
    // The rename puts the file in the place of a link at `path` without following it.
    return writeInPlace(path, toXml(value), true);
}

std::optional<std::filesystem::path> keepUnreadable(const std::filesystem::path& path,
                                                    std::error_code& error) {
    auto kept = path;
    kept += ".unreadable";
    for (int n = 2;
         std::filesystem::exists(std::filesystem::symlink_status(kept, error)) && n < 1000; ++n) {
        kept = path;
        kept += ".unreadable-" + std::to_string(n);
    }
    std::filesystem::rename(path, kept, error);
    if (error) return std::nullopt;
    return kept;
}

void keepFolderInTheWay(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return;
    if (const auto kept = keepUnreadable(path, ec))
        Log::print("A folder stood in the place of " + path.string() + "; kept as : " +
                   kept->string());
    else
        Log::print("can't move the folder " + path.string() + " aside : " + ec.message());
}

}  // namespace wv::plist
