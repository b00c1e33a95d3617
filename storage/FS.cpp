/*
 * Gives the per-application data folder and copies files so a target never appears half written.
 * Each copy goes first to a sibling name ending in the process id, then is renamed or hard-linked
 * into place. removeAbandonedCopies deletes such siblings, and their "-journal" files, when the
 * process in their name no longer runs. DB::copyTo uses the same naming and cleanup.
 */
#include "storage/FS.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"

namespace wv {

std::filesystem::path FS::appSupportURL() {
    // Each call makes the folder private, creating it if it is missing.
    const auto url = Folders::dataHome() / Bundle::main().identifier();
    std::error_code ec;
    Folders::makePrivate(url, ec);
    // A failure is only logged; the path is returned either way.
    if (ec || !std::filesystem::is_directory(url)) Log::print("BLA");
    return url;
}

bool FS::copyFile(const std::filesystem::path& source, const std::filesystem::path& target,
                  bool overwrite) {
    std::error_code ec;
    // A missing source, or a directory, gives false and touches nothing.
    if (!std::filesystem::is_regular_file(source, ec)) return false;
    if (!overwrite && std::filesystem::exists(target, ec)) return false;
    removeAbandonedCopies(target);
    const auto temp = copyInProgress(target, ::getpid());
    // Overwrites a leftover temp with this process's own id.
    std::filesystem::copy_file(source, temp, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    if (!overwrite) {
        // link() refuses an existing target, so a file that appeared meanwhile is kept.
        const bool linked = ::link(temp.c_str(), target.c_str()) == 0;
        std::filesystem::remove(temp, ec);
        return linked;
    }
    // Rename replaces an existing target in one step.
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

std::filesystem::path FS::copyInProgress(const std::filesystem::path& target, int pid) {
    auto temp = target;
    // For example, "words.db" with pid 812 gives "words.db.copy-812".
    temp += ".copy-" + std::to_string(pid);
    return temp;
}

void FS::removeAbandonedCopies(const std::filesystem::path& target) {
    // The name of a copy in progress, without the number that ends it.
    const std::string zero = copyInProgress(target, 0).filename().string();
    // The name for pid 0 ends in "copy-0". Dropping its last character leaves the prefix shared by
    // every pid.
    const std::string_view stem = std::string_view(zero).substr(0, zero.size() - 1);
    const auto folder = target.has_parent_path() ? target.parent_path() : ".";
    std::vector<std::filesystem::path> abandoned;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!std::string_view(name).starts_with(stem)) continue;
        std::string_view pid = std::string_view(name).substr(stem.size());
        // The journal SQLite may leave beside a backup temp matches too.
        if (pid.ends_with("-journal")) pid.remove_suffix(std::string_view("-journal").size());
        int number = 0;
        const auto [last, error] = std::from_chars(pid.data(), pid.data() + pid.size(), number);
        // The whole remainder must be a positive number, so names such as "copy-12x" or "copy-0"
        // are skipped.
        if (error != std::errc() || last != pid.data() + pid.size() || number <= 0) continue;
        // A process of another user answers EPERM: it runs all the same.
        if (::kill(pid_t(number), 0) == 0 || errno != ESRCH) continue;
        abandoned.push_back(it->path());
    }
    // Deleting after the walk keeps the folder unchanged while it is being iterated.
    for (const auto& path : abandoned) std::filesystem::remove(path, ec);
}

}  // namespace wv
