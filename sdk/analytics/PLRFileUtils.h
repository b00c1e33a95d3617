#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "sdk/core/TRNQueueFile.h"

namespace wv {

// The file-system queries of the event pipeline. Paths stand for file URLs; names are taken
// as the bytes they are, so a name that is not UTF-8 is listed like any other.
class PLRFileUtils {
  public:
    using Date = std::chrono::system_clock::time_point;

    // Every entry of the directory, subdirectories included, not recursive; empty (with a
    // message) when the directory cannot be read.
    static std::set<std::filesystem::path> allFilesInDirectory(
        const std::filesystem::path& directory);
    // `extension` without its dot ("log").
    static std::set<std::filesystem::path> filesWithExtension(
        const std::string& extension, const std::filesystem::path& directory);
    // "x.log" gives "log"; a name without a dot, or one that only starts with a dot, gives "".
    static std::string pathExtension(const std::filesystem::path& path);
    static std::string baseName(const std::filesystem::path& path);
    // 0 when the file's attributes cannot be read.
    static uint64_t fileSizeAtURL(const std::filesystem::path& path);
    // The age of the events a file holds: the birth time where the file system keeps one, else
    // the last change of the inode, or the modification time when that is earlier (a stage
    // carries the age of its input over to its output that way, see carryCreatedDate);
    // `fallback` when none can be read.
    static Date fileCreatedDateAtURL(const std::filesystem::path& path, Date fallback);
    // Dates `to`, a stage's output made from `from`, as old as `from` by its modification
    // time, so that a log compressed and packaged long after it was written still counts as
    // old as its events. Nothing changes when the date of `from` cannot be read.
    static void carryCreatedDate(const std::filesystem::path& from,
                                 const std::filesystem::path& to);

    // The folder from which down every folder on the way to `eventsFolder` is the kit's own:
    // <caches>/com.quellix.data/<bundle> for the kit's events folder (".../analytics/v2/events"),
    // the events folder's parent for a root of another shape a caller chose. It and the
    // folders above it are the user's, and may be links of theirs.
    static std::filesystem::path kitFolderAbove(const std::filesystem::path& eventsFolder);

    // `folder` (an events folder) opened for reaching the files in it with the *at calls, each
    // folder below kitFolderAbove(folder) by its own name: a link, file or pipe standing at one
    // of those names is neither followed nor opened. None, with errno set (ELOOP, ENOTDIR,
    // ENOENT), when no folder stands at one of them.
    static TRNQueueFile::Descriptor openFolder(const std::filesystem::path& folder);

    // Whether `folder` (the events folder, inside the kit's own folder) stands at its name as
    // a folder, and every folder between it and kitFolderAbove(folder) at theirs, for the work that reaches the files in it by their paths (the
    // stages of a log, the clean-up). Whatever else stands there gives way to the folder, as for
    // the event writer (TRNPrivateFiles::createDirectoriesWithin): a link put there after the
    // run's last event would otherwise have that work read, write and remove files where it
    // points. False then, the folder made anew and empty, and false when no folder is there.
    static bool folderStandsInPlace(const std::filesystem::path& folder);

    // A run marks the log it writes with an advisory lock (flock) on it, held until the log's
    // compression claims it in turn, so that another copy of the program on the same events
    // folder does not take it for what an earlier run left. The log, created when missing,
    // opened and locked; none when it cannot be opened or another holds the lock. The log is
    // reached through its folder opened by name, so nothing is made where a link in the
    // folder's place points.
    static TRNQueueFile::Descriptor holdLog(const std::filesystem::path& log);

    // The temporary file a stage writes its output to (".partial" beside the output) is
    // marked the same way for as long as the stage writes it, until it is renamed or removed:
    // another run's clean-up removes only a temporary file that no run holds, one a killed run
    // left. The file, created when missing and emptied, opened for writing and locked; none
    // when it cannot be made, or another run holds it (then that run is making the same
    // output).
    static TRNQueueFile::Descriptor holdTemporaryFile(const std::filesystem::path& path);
    // Removes the temporary file unless a run holds it; true when it went.
    static bool removeTemporaryFileUnlessHeld(const std::filesystem::path& path);

    // Tests: where creation dates come from (none given: read from the file). Returning
    // nothing means the date cannot be read.
    using CreatedDateSource = std::function<std::optional<Date>(const std::filesystem::path&)>;
    static void setCreatedDateSourceForTesting(CreatedDateSource source);
};

}  // namespace wv
