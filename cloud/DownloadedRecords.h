#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/DB.h"

namespace wv {

// "cloud_download", a temporary table of the statistics database's connection: the rows a
// full download found new, each under its record name and its place in typing order, until
// they are stored a slice at a time. The download thus holds a page and a slice in memory,
// not the account, and the sorting is SQLite's, on disk. Being temporary, the table goes with
// the connection: a download cut short is made again at the next start. Main queue only,
// like the DB.
class DownloadedRecords {
  public:
    // A row to keep, at its place: typing time, then the id it had where it was typed, then
    // the record name.
    struct Kept {
        std::string name;
        int64_t time = 0;
        int64_t localId = 0;
        RowDictionary row;  // the columns given at construction, in their order
    };
    struct Entry {
        std::string name;
        // "cloud_sync" links the name already.
        bool linked = false;
        // "cloud_pending" holds the name: the record was sent from this "sessions" row.
        std::optional<int64_t> sentFrom;
        RowDictionary row;
    };

    // `columns`: the columns of the rows it keeps, in their order.
    DownloadedRecords(DB& db, std::vector<std::string> columns);

    // Makes the table when missing and empties it; false when it could not.
    bool clear();
    // Keeps the rows; a name kept already is kept once. False when they could not be written.
    bool add(const std::vector<Kept>& rows);
    // The first `count` rows in typing order; none when they could not be read.
    std::optional<std::vector<Entry>> first(size_t count);
    // Forgets the first `count` rows in typing order.
    bool dropFirst(size_t count);
    // The name of a kept row at `time` whose columns all equal `row`'s, the first in typing
    // order among those that neither "cloud_sync" links nor "cloud_pending" holds; none when
    // there is no such row or it could not be read.
    std::optional<std::string> unlinkedAlike(int64_t time, const RowDictionary& row);

  private:
    DB& db_;
    std::vector<std::string> columns_;
};

}  // namespace wv
