#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cloud/DownloadedRecords.h"
#include "cloud/PendingRecordNames.h"
#include "cloud/iCloudQuery.h"
#include "cloud/iCloudSyncDBTable.h"
#include "engine/LessonStats.h"
#include "engine/StatsTimestamp.h"
#include "platform/cloudkit/Record.h"
#include "platform/dispatch/MainQueue.h"

namespace wv {

// Brings lesson records of other installations into the statistics store: the full fetch (a
// query over every record) and the change step (the records that change notifications name).
// A record is stored only when no "cloud_sync" row holds its name at the moment of storing
// and this installation did not send it itself (its name is among the pending ones: it is
// then linked, not stored again). Before the full fetch stores anything, each line here that
// is neither linked nor pending is linked to a fetched record alike with it in every column,
// when there is one: the line went up as that record and lost its link (statistics.db put
// back from an older copy), and storing the record would double the line here while the push
// would double it everywhere else. Records are stored in typing order, each with its
// "cloud_sync" row, and join the list and tree after their transaction commits. The full
// fetch puts each page's readable records aside (DownloadedRecords), asks for the next page
// at the next turn of the main queue and, after the last page, stores the new ones in typing
// order a slice per turn, so that neither memory nor the time a key waits grows with the
// account; it prints one line per page. The change step, a few notifications' worth, is
// stored as one transaction.
// Runs on the container's callback queue, the main queue in the application.
class WVCloudLessonFetcher : public iCloudQuery {
  public:
    using Next = std::function<void(bool)>;

    // The most records stored in one turn of the main queue.
    static constexpr size_t kStoreSlice = 100;

    WVCloudLessonFetcher(ck::Database& cloudDB, LessonStats& localStats);
    ~WVCloudLessonFetcher() override;

    // "FETCHED n; SAVED m": what the last fetch found new and what it stored.
    std::string description() const;

    // The end of a full fetch: stores what it collected when it succeeded, then `next` with
    // whether everything went well. The run counts as busy until then: the storing may take
    // many turns of the main queue.
    void allQueriesCompleted(bool ok, const Next& next);
    // The change step: fetches the records of `recordIDs` and stores those that are new.
    // Asked while a full fetch runs, it is made once that run has ended (the records it names
    // are then mostly stored already): nothing failed. False when the records cannot be
    // fetched, or when storing fails.
    void fetchChangedRecords(const std::vector<ck::RecordID>& recordIDs, const Next& next);
    void fetchNotifiedRecords(const std::vector<ck::RecordID>& recordIDs, const Next& next) {
        fetchChangedRecords(recordIDs, next);
    }

    // Typing order: the parsed "localTime", then "localID", then the record name; a record
    // whose time does not parse follows every record whose time does. A strict weak order.
    bool recordPrecedes(const ck::Record& a, const ck::Record& b) const;
    // The "sessions" row of a record, or why there is none (a missing key, a value of another
    // type, a time or language the table would not read back, a value no typing screen
    // produces).
    std::optional<RowDictionary> rowForRecord(const ck::Record& record, std::string* why) const;

    // Resets what the description reports; the full fetch's caller does it before a start.
    void reset();

    // The records of the page at hand (full fetch), or the new ones of the change step.
    std::vector<ck::Record> fetchedRecords;
    int64_t savedLessonNumber = 0;
    // The server's error that made the latest fetch fail (none for a local failure).
    std::optional<ck::Error> lastError;

  private:
    // (time unreadable, time, local id, name): the typing order as one comparable value.
    using OrderKey = std::tuple<bool, Date, int64_t, std::string>;
    OrderKey orderKey(const ck::Record& record) const;
    // True when the record is new here.
    bool recordFetched(const ck::Record& record);
    void queryStep(const std::optional<ck::QueryCursor>& cursor,
                   const std::optional<ck::Error>& error);
    // Puts the page's readable records aside; false when they could not be kept.
    bool keepPage();
    // Links the next slice of this installation's unlinked lines, those after `after`, to the
    // kept records alike with them; then the rest a turn later, then the storing.
    void linkSlice(int64_t after, const Next& next);
    // Stores the next slice of what the full fetch kept; the rest follows a turn later.
    void storeSlice(const Next& next);
    void endRun(bool ok, const Next& next);
    void atNextTurn(std::function<void()> work);
    bool storeFetchedRecords();
    void linkOwn(int64_t localId, const std::string& name);

    iCloudSyncDBTable cloudSyncDB_;
    PendingRecordNames pendingNames_;
    LessonStats& localStats_;
    StatsTimestampReader timestamps_;
    DownloadedRecords downloaded_;
    bool runFailed_ = false;
    int64_t foundNew_ = 0;
    // Lines here that the full fetch linked to the records they went up as.
    int64_t linkedHere_ = 0;
    int64_t pageStart_ = 0;  // fetchedRecordsNumber when the page at hand began
    std::optional<MainQueue::Ticket> nextTurn_;  // the page or slice waiting for its turn
    // Change steps asked for while a full fetch ran, in the order asked.
    std::vector<std::pair<std::vector<ck::RecordID>, Next>> afterRun_;
};

}  // namespace wv
