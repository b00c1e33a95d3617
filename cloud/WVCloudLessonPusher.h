#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "cloud/PendingRecordNames.h"
#include "cloud/iCloudPusher.h"
#include "cloud/iCloudSyncDBTable.h"
#include "engine/LessonStats.h"
#include "platform/dispatch/MainQueue.h"

namespace wv {

// Pushes lesson records that "cloud_sync" does not link yet, and links each one the server
// confirms. One push runs at a time: the pusher is busy from the start of a push to its
// completion, and a push asked for meanwhile waits and starts after it, so a record is never
// in two pushes at once (the one waiting skips what the first linked). A record is sent under
// the name its unconfirmed send had, kept in "cloud_pending"; the server's "server record
// changed" for such a name means it already holds the record and counts as a confirmation.
// Records are made (and their names kept) a hundred at a time, one such step per turn of the
// main queue, and only for the slice about to go: a push of many lines neither holds the main
// queue nor keeps every record in memory. A push stopped by a failure of the whole container
// still goes through its lines, for their names alone: the retry sends what "cloud_pending"
// names, so a line never sent is not left behind.
class WVCloudLessonPusher : public iCloudPusher {
  public:
    // The lines read and made into records in one turn of the main queue.
    static constexpr size_t kMakeStep = 100;
    // The lines looked at in one turn, linked or not: a table whose lines are nearly all
    // linked is gone through a window at a time rather than in one long scan.
    static constexpr size_t kLookStep = 5000;

    WVCloudLessonPusher(ck::Database& cloudDB, LessonStats& localStats, std::string recordType);
    ~WVCloudLessonPusher() override;

    void pushLessons(std::vector<LessonInfoPtr> lessons, Completion completion);
    // Every lesson record "cloud_sync" does not link, oldest first, read from the table a step
    // at a time as the slices go.
    void pushUnlinked(Completion completion);

    bool isBusy() const { return isBusy_; }
    iCloudSyncDBTable& cloudSyncDB() { return cloudSyncDB_; }
    PendingRecordNames& pendingNames() { return pendingNames_; }
    const std::string& recordType() const { return recordType_; }

    // Each record of the slice being made or in flight: the "sessions" id it stands for.
    std::map<ck::RecordID, int64_t> recordsDic;

  protected:
    std::vector<ck::Record> alreadyInContainer(const ck::Error& error) override;
    void storeRecordIds(const std::vector<ck::Record>& records) override;

  private:
    // Where a push takes its lines from: the list handed in, or the table from `after` on.
    struct Source {
        bool unlinked = false;
        std::vector<LessonInfoPtr> lessons;
        size_t next = 0;
        int64_t after = 0;
        bool exhausted = false;
        std::unordered_set<int64_t> taken;
    };
    struct Waiting {
        std::shared_ptr<Source> source;
        Completion completion;
    };
    using Take = std::function<void(Slice)>;
    void push(std::shared_ptr<Source> source, Completion completion);
    void start(std::shared_ptr<Source> source, Completion completion);
    void finished(bool ok, const Completion& completion);
    // One step of the slice being made; the next step waits for the next turn.
    void makeStep(const std::shared_ptr<Source>& source,
                  std::shared_ptr<std::vector<ck::Record>> slice, const Take& take);
    // The lines of the next step; none when the table could not be read.
    std::optional<std::vector<LessonInfoPtr>> nextLessons(Source& source, size_t count);
    // Adds the records of `lessons` to `slice`, their names kept on disk first; false (and
    // nothing added) when the names could not be read or kept.
    bool makeRecords(const std::vector<LessonInfoPtr>& lessons, Source& source,
                     std::vector<ck::Record>& slice);

    iCloudSyncDBTable cloudSyncDB_;
    PendingRecordNames pendingNames_;
    LessonStats& localStats_;
    std::string recordType_;
    bool isBusy_ = false;
    std::deque<Waiting> waiting_;
    std::optional<MainQueue::Ticket> nextStep_;
};

}  // namespace wv
