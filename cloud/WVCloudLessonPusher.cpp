/*
 * Pushes lesson records and links each one the server confirms. A push asked for while another
 * runs waits in a queue. The running push hands pushSlices a maker that builds each slice over
 * several main-queue turns: nextLessons reads lines from the handed list or from the table window
 * by window, and makeRecords keeps each record's name in "cloud_pending" before the record can
 * leave. recordsDic maps each record of the current slice to its line. The server's confirmations
 * come back through storeRecordIds and alreadyInContainer, which both rely on that map.
 */
#include "cloud/WVCloudLessonPusher.h"

#include <algorithm>
#include <cstddef>

#include "cloud/LessonRecord.h"
#include "platform/foundation/Log.h"

namespace wv {

WVCloudLessonPusher::WVCloudLessonPusher(ck::Database& cloudDB, LessonStats& localStats,
                                         std::string recordType)
    : iCloudPusher(cloudDB, 400),
      cloudSyncDB_(localStats.db()),
      pendingNames_(localStats.db()),
      localStats_(localStats),
      recordType_(std::move(recordType)) {}

WVCloudLessonPusher::~WVCloudLessonPusher() {
    // The queued step captures `this`, so it must not run once the pusher is gone.
    if (nextStep_) MainQueue::shared().cancel(*nextStep_);
}

void WVCloudLessonPusher::pushLessons(std::vector<LessonInfoPtr> lessons, Completion completion) {
    auto source = std::make_shared<Source>();
    source->lessons = std::move(lessons);
    push(std::move(source), std::move(completion));
}

void WVCloudLessonPusher::pushUnlinked(Completion completion) {
    auto source = std::make_shared<Source>();
    source->unlinked = true;
    push(std::move(source), std::move(completion));
}

void WVCloudLessonPusher::push(std::shared_ptr<Source> source, Completion completion) {
    // The waiting push is started by finished, in the order asked.
    if (isBusy_) {
        waiting_.push_back({std::move(source), std::move(completion)});
        return;
    }
    start(std::move(source), std::move(completion));
}

void WVCloudLessonPusher::start(std::shared_ptr<Source> source, Completion completion) {
    isBusy_ = true;
    // Entries left by an earlier push must not match this push's confirmations.
    recordsDic.clear();
    pushSlices(
        [this, source](const Take& take) {
            // The slice before has ended, confirmations and all: its entries are done with.
            recordsDic.clear();
            makeStep(source, std::make_shared<std::vector<ck::Record>>(), take);
        },
        [this, completion](bool ok) { finished(ok, completion); });
}

void WVCloudLessonPusher::makeStep(const std::shared_ptr<Source>& source,
                                   std::shared_ptr<std::vector<ck::Record>> slice,
                                   const Take& take) {
    nextStep_.reset();
    // A limit below 1 is read as 1, so every slice takes at least one record. With a limit of 400
    // and kMakeStep 100, a slice needs four steps unless the source runs out first.
    const size_t most = maxNumberOfItems < 1 ? 1 : size_t(maxNumberOfItems);
    auto lessons = nextLessons(*source, std::min(kMakeStep, most - slice->size()));
    // A failed read or a failed name keep ends the slice with nothing to send.
    if (!lessons || !makeRecords(*lessons, *source, *slice)) {
        take(std::nullopt);
        return;
    }
    if (source->exhausted || slice->size() >= most) {
        take(std::move(*slice));
        return;
    }
    // The shared source and slice outlive this call through the captures, so the next turn goes on
    // from here.
    nextStep_ = MainQueue::shared().asyncNextTurn(
        [this, source, slice, take] { makeStep(source, slice, take); });
}

std::optional<std::vector<LessonInfoPtr>> WVCloudLessonPusher::nextLessons(Source& source,
                                                                           size_t count) {
    // An empty step gives makeRecords nothing to do, and it returns true.
    if (source.exhausted) return std::vector<LessonInfoPtr>{};
    if (!source.unlinked) {
        // With 250 lessons, next at 200 and count 100, end is 250: the list is exhausted after
        // this step.
        const size_t end = std::min(source.lessons.size(), source.next + count);
        std::vector<LessonInfoPtr> lessons(source.lessons.begin() + std::ptrdiff_t(source.next),
                                           source.lessons.begin() + std::ptrdiff_t(end));
        source.next = end;
        source.exhausted = end == source.lessons.size();
        return lessons;
    }
    auto& table = localStats_.lessonsDB();
    auto& connection = localStats_.db().connection();
    // The last line of this step's window; none when the table ends within it.
    auto bound = connection.executeQuery("SELECT id FROM " + table.name() +
                                             " WHERE id > ? ORDER BY id LIMIT 1 OFFSET ?",
                                         {std::to_string(source.after),
                                          std::to_string(kLookStep - 1)});
    std::optional<int64_t> upTo;
    if (bound && bound->next()) upTo = bound->longLongIntForColumnIndex(0);
    // This catches both a query that could not be made and an error while stepping through its
    // result.
    if (!bound || connection.lastErrorCode() != 0) {
        localStats_.db().logError();
        return std::nullopt;
    }
    // The result is released before loadPage runs its own query on the same connection.
    bound.reset();
    std::string condition = "NOT EXISTS(SELECT 1 FROM " + std::string(iCloudSyncDBTable::kName) +
                            " c WHERE c.local_id = " + table.name() + ".id)";
    if (upTo) condition += " AND id <= " + std::to_string(*upTo);
    auto page = table.loadPage(source.after, count, condition);
    if (!page) {
        localStats_.db().logError();
        return std::nullopt;
    }
    // A full page goes on after its last id. With after 0, count 100 and only 30 unlinked lines up
    // to id 5000, the next step starts after 5000. A short page with no bound means the table has
    // ended.
    if (page->rows == count) {
        source.after = page->lastId;
    } else if (upTo) {
        source.after = *upTo;
    } else {
        source.exhausted = true;
    }
    return std::move(page->lessons);
}

bool WVCloudLessonPusher::makeRecords(const std::vector<LessonInfoPtr>& lessons, Source& source,
                                      std::vector<ck::Record>& slice) {
    std::vector<int64_t> ids;
    ids.reserve(lessons.size());
    for (const auto& lesson : lessons)
        if (lesson) ids.push_back(lesson->id);
    if (ids.empty()) return true;
    const auto linked = cloudSyncDB_.linkedLocalIds(ids);
    const auto pending = pendingNames_.namesFor(ids);
    if (!pending) {
        Log::print("WVCloud can't read the names of the records to push");
        return false;
    }
    const size_t first = slice.size();
    // The names must be on disk before anything is sent: a reply lost with the process is
    // then repeated under the same name instead of making a second record.
    auto transaction = localStats_.db().transaction();
    for (const auto& lesson : lessons) {
        if (!lesson || linked.count(lesson->id)) continue;
        // The table hands each line once; a list may hold one twice.
        if (!source.unlinked && !source.taken.insert(lesson->id).second) continue;
        std::optional<std::string> name;
        if (auto found = pending->find(lesson->id); found != pending->end()) name = found->second;
        ck::Record record = lessonRecord(*lesson, recordType_, name);
        // A line whose new name could not be kept is not sent, so no record leaves without a name
        // on disk.
        if (!name && !pendingNames_.add(lesson->id, record.recordID().recordName())) continue;
        recordsDic[record.recordID()] = lesson->id;
        slice.push_back(std::move(record));
    }
    // If the commit fails, the names are not kept, so only the records this call added are taken
    // back; those from earlier steps stay in the slice.
    if (!transaction.commit()) {
        Log::print("WVCloud can't keep the names of the records to push");
        for (size_t i = first; i < slice.size(); ++i) recordsDic.erase(slice[i].recordID());
        slice.erase(slice.begin() + std::ptrdiff_t(first), slice.end());
        return false;
    }
    return true;
}

void WVCloudLessonPusher::finished(bool ok, const Completion& completion) {
    isBusy_ = false;
    if (completion) completion(ok);
    // The completion may itself have started a push; the waiting one then stays queued behind it.
    if (isBusy_ || waiting_.empty()) return;
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    start(std::move(next.source), std::move(next.completion));
}

// A record of this slice the server reports as changed is one sent before under the same name:
// its reply was lost, and the record is the server's already.
std::vector<ck::Record> WVCloudLessonPusher::alreadyInContainer(const ck::Error& error) {
    std::vector<ck::Record> alreadyThere;
    // Both the error itself and each of its partial errors are checked, and only records of this
    // slice count.
    auto take = [&](const ck::Error& item) {
        if (item.code() == ck::ErrorCode::ServerRecordChanged && item.serverRecord &&
            recordsDic.count(item.serverRecord->recordID()))
            alreadyThere.push_back(*item.serverRecord);
    };
    take(error);
    for (const auto& item : error.partialErrors) take(item);
    return alreadyThere;
}

void WVCloudLessonPusher::storeRecordIds(const std::vector<ck::Record>& records) {
    iCloudPusher::storeRecordIds(records);
    // With no slice in flight, none of these records are ours to link.
    if (recordsDic.empty()) return;
    auto transaction = localStats_.db().transaction();
    std::vector<int64_t> confirmed;
    for (const auto& record : records) {
        auto found = recordsDic.find(record.recordID());
        if (found == recordsDic.end()) continue;
        // A fetch may have linked it first, from the record it found on the server.
        if (cloudSyncDB_.insertUnlessLinked(found->second, record.recordID().recordName()))
            confirmed.push_back(found->second);
    }
    // Dropping the names in the same transaction as the links means a line is never both linked
    // and still pending.
    pendingNames_.removeLocalIds(confirmed);
    transaction.commit();
}

}  // namespace wv
