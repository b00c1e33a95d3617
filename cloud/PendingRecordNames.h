#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/DBTable.h"

namespace wv {

// "cloud_pending" in the statistics database: the name each lesson record was last sent
// under while the server has not confirmed it. Written before the send, so that a send whose
// reply was lost (the program ended, the network dropped) is repeated under the same name and
// the server can tell it already holds the record; removed with the confirmation.
class PendingRecordNames : public DBTable {
  public:
    static constexpr const char* kName = "cloud_pending";

    explicit PendingRecordNames(DB& db);

    std::optional<std::string> nameFor(int64_t localId);
    // Every pending name by "sessions" id, read in one statement.
    std::unordered_map<int64_t, std::string> all();
    // The pending names of those "sessions" ids, read in one statement; none when they could
    // not be read (a new name in place of one unread would make a second record).
    std::optional<std::unordered_map<int64_t, std::string>> namesFor(const std::vector<int64_t>& localIds);
    std::optional<int64_t> localIdFor(const std::string& recordName);
    bool add(int64_t localId, const std::string& recordName);
    void remove(const std::string& recordName);
    void removeLocalIds(const std::vector<int64_t>& localIds);
    void removeAll();
    // Every link of "cloud_sync" becomes the pending name of its row, and the links are gone:
    // the rows are sent again under the names they had.
    void takeOverLinks();
};

}  // namespace wv
