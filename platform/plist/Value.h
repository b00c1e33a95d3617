#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "platform/plist/Forward.h"

namespace wv::plist {

// A dictionary that keeps its keys in insertion order (setting an existing key keeps its place).
class Dictionary {
  public:
    using Entry = std::pair<std::string, Value>;

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    void set(std::string key, Value value);
    bool erase(std::string_view key);
    // Defined below, where Value is complete (not every standard library allows less).
    size_t size() const;
    bool empty() const;
    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;

    bool operator==(const Dictionary& other) const;

    // Copying, moving and destroying are compiled once, in Value.cpp: inline, every file that
    // holds a value instantiated the whole variant's machinery again.
    Dictionary();
    Dictionary(const Dictionary&);
    Dictionary(Dictionary&&) noexcept;
    Dictionary& operator=(const Dictionary&);
    Dictionary& operator=(Dictionary&&) noexcept;
    ~Dictionary();

  private:
    std::vector<Entry> entries_;
};

using Array = std::vector<Value>;
using Date = std::chrono::system_clock::time_point;

// One property-list value. Booleans are their own kind, never integers.
class Value {
  public:
    using Storage = std::variant<std::string, int64_t, double, bool, Data, Date, Array, Dictionary>;

    // Out of line, as Dictionary's are.
    Value();
    Value(std::string s);
    Value(const char* s);
    Value(int v);
    Value(int64_t v);
    Value(double v);
    Value(bool v);
    Value(Data v);
    Value(Date v);
    Value(Array v);
    Value(Dictionary v);
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(v_);
    }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&v_);
    }
    template <class T>
    T* get() {
        return std::get_if<T>(&v_);
    }

    const Storage& storage() const { return v_; }
    bool operator==(const Value& other) const;

  private:
    Storage v_;
};

inline size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }
inline std::vector<Dictionary::Entry>::const_iterator Dictionary::begin() const {
    return entries_.begin();
}
inline std::vector<Dictionary::Entry>::const_iterator Dictionary::end() const {
    return entries_.end();
}

// XML property lists through libplist. A missing file gives none and prints nothing. A corrupt
// or truncated file, or a path that is not a regular file of at most 64 MB (a pipe, a device,
// a folder, read without waiting), gives none and prints one line naming the file; it never
// throws. So does a list (XML or binary) whose
// arrays and dictionaries nest deeper than DocumentDepth::kMaximum, or whose binary form
// shares references into a tree of more than a million nodes or 64 MB of strings and data, or
// whose binary form has a dictionary key holding a NUL character: it is refused before the
// library, which builds and frees it recursively and ends the program on such a key, sees it.
std::optional<Value> readFile(const std::filesystem::path& path);
std::optional<Value> fromXml(std::string_view xml);
std::string toXml(const Value& value);

// Writes a temporary file beside the target, flushes it to disk and renames it over the
// target, so the old file stays whole until the new one is complete. False on any failure
// (a line is printed), and the target is then untouched. Temporary files of the same target
// older than a minute (what a save cut short by a kill or a power loss left) are removed.
bool writeFile(const std::filesystem::path& path, const Value& value);
// Writes as writeFile does a list that is its owner's alone: the file is made 0600 whatever the
// file it replaces allowed, and the name is never followed: a link standing there is replaced
// by the file, and the file the link names is left as it was.
bool writePrivateFile(const std::filesystem::path& path, const Value& value);

// Reads the list at `path` as it is now (none when it is missing or cannot be read), hands it
// to `change` and writes what that returns in its place, as writeFile does. Several programs
// may update one file: an advisory lock on the file's folder is held from the read to the
// rename, so that each starts from what the one before it wrote. One not free within a few
// seconds (a program stopped in the middle of its update) is done without; a line says so.
// False when the write failed.
bool updateFile(const std::filesystem::path& path,
                const std::function<Value(const std::optional<Value>& stored)>& change);

// Renames what stands at `path` (a file that cannot be read, or a folder no save could replace)
// to "<path>.unreadable", or "<path>.unreadable-2" and on when that is taken, so that nothing of
// it is lost to the next save. The new name, or none when it could not be moved (`error` says
// why).
std::optional<std::filesystem::path> keepUnreadable(const std::filesystem::path& path,
                                                    std::error_code& error);
// When a folder stands at `path`, where a list is to be written, keeps it as keepUnreadable
// does and prints a line saying where.
void keepFolderInTheWay(const std::filesystem::path& path);

}  // namespace wv::plist
