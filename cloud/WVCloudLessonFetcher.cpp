#include "cloud/WVCloudLessonFetcher.h"

#include <algorithm>
#include <memory>
#include <set>
#include <tuple>

#include "cloud/CloudConstants.h"
#include "cloud/LessonRecord.h"
#include "engine/LessonRange.h"
#include "platform/cloudkit/FetchRecordsOperation.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/Text.h"

namespace wv {

namespace {

enum class Kind { Text, Real, Integer };

// The record keys a row is made of, in the row's order, with the column each one fills.
struct Column {
    const char* key;
    Kind kind;
    const char* column;
};
constexpr Column kColumns[] = {
    {"localTime", Kind::Text, "timestamp"},
    {"time", Kind::Real, "time"},
    {"speed", Kind::Integer, "speed"},
    {"mistakes", Kind::Integer, "mistakes"},
    {"mistakesChars", Kind::Text, "mistakesChars"},
    {"langId", Kind::Integer, "langId"},
    {"layoutIdx", Kind::Integer, "layoutIdx"},
    {"diffLvl", Kind::Integer, "diffLvl"},
    {"diffAuto", Kind::Integer, "diffAuto"},
    {"accuracy", Kind::Integer, "accuracy"},
    {"hasDelete", Kind::Integer, "hasDelete"},
    {"hasNumbers", Kind::Integer, "hasNumbers"},
    {"hasCapitals", Kind::Integer, "hasCapitals"},
    {"hasPunctuation", Kind::Integer, "hasPunctuation"},
};

// The numbers of `record`, whose kinds are known right.
LessonNumbers numbersOf(const ck::Record& record) {
    auto integer = [&](const char* key) { return *record.int64ForKey(key); };
    LessonNumbers n;
    n.time = *record.doubleForKey("time");
    n.speed = integer("speed");
    n.mistakes = integer("mistakes");
    n.accuracy = integer("accuracy");
    n.diffLvl = integer("diffLvl");
    n.layoutIdx = integer("layoutIdx");
    n.diffAuto = integer("diffAuto");
    n.hasDelete = integer("hasDelete");
    n.hasNumbers = integer("hasNumbers");
    n.hasCapitals = integer("hasCapitals");
    n.hasPunctuation = integer("hasPunctuation");
    return n;
}

std::vector<std::string> rowColumns() {
    std::vector<std::string> columns;
    for (const auto& c : kColumns) columns.emplace_back(c.column);
    return columns;
}

}  // namespace

WVCloudLessonFetcher::WVCloudLessonFetcher(ck::Database& cloudDB, LessonStats& localStats)
    : iCloudQuery(cloudDB),
      cloudSyncDB_(localStats.db()),
      pendingNames_(localStats.db()),
      localStats_(localStats),
      downloaded_(localStats.db(), rowColumns()) {
    // The full fetch: whether a record is known here is asked when its slice is stored, of
    // all the slice's records in one statement, not of each as it arrives.
    onRecordFetched = [this](const ck::Record& record) { fetchedRecords.push_back(record); };
    onQueryStep = [this](const auto& cursor, const auto& error) { queryStep(cursor, error); };
}

WVCloudLessonFetcher::~WVCloudLessonFetcher() {
    if (nextTurn_) MainQueue::shared().cancel(*nextTurn_);
}

std::string WVCloudLessonFetcher::description() const {
    return "FETCHED " + std::to_string(foundNew_) + "; SAVED " +
           std::to_string(savedLessonNumber);
}

void WVCloudLessonFetcher::reset() {
    fetchedRecords.clear();
    savedLessonNumber = 0;
    foundNew_ = 0;
    linkedHere_ = 0;
    pageStart_ = 0;
    runFailed_ = false;
    lastError.reset();
    // Without its table a full fetch cannot keep a page: it then fails, as it should.
    downloaded_.clear();
}

bool WVCloudLessonFetcher::recordFetched(const ck::Record& record) {
    const std::string& name = record.recordID().recordName();
    if (cloudSyncDB_.hasRecordName(name)) return false;
    if (auto own = pendingNames_.localIdFor(name)) {
        linkOwn(*own, name);
        return false;
    }
    return true;
}

void WVCloudLessonFetcher::linkOwn(int64_t localId, const std::string& name) {
    // Our own send, whose confirmation never arrived: the server holds it, so it is linked to
    // the row it came from rather than stored a second time.
    auto transaction = localStats_.db().transaction();
    cloudSyncDB_.insert(localId, name);
    pendingNames_.remove(name);
    transaction.commit();
}

void WVCloudLessonFetcher::queryStep(const std::optional<ck::QueryCursor>& cursor,
                                     const std::optional<ck::Error>& error) {
    // One line a page: a line per record made a first download print hundreds of thousands.
    Log::print("WVCloud page fetched: " + std::to_string(fetchedRecordsNumber - pageStart_) +
               " records");
    pageStart_ = fetchedRecordsNumber;
    // A run that missed records must not look complete: what it stored would end the full
    // download for good, with the missing records never fetched.
    if (!runFailed_ && !keepPage()) runFailed_ = true;
    if (error) {
        if (!error->logged) Log::print("WVCloud Error: deleteQueryStep - " + error->description());
        if (!lastError) lastError = error;
        runFailed_ = true;
    }
    if (cursor && !runFailed_) {
        // Asked for at the next turn: a page that came at once would otherwise run in this
        // turn too, and pages would follow one another without a key getting in between.
        const ck::QueryCursor next = *cursor;
        atNextTurn([this, next] { run(std::make_shared<ck::QueryOperation>(next)); });
        return;
    }
    if (onAllQueriesCompleted) onAllQueriesCompleted(!runFailed_);
}

void WVCloudLessonFetcher::atNextTurn(std::function<void()> work) {
    nextTurn_ = MainQueue::shared().asyncNextTurn([this, work = std::move(work)] {
        nextTurn_.reset();
        work();
    });
}

bool WVCloudLessonFetcher::keepPage() {
    std::vector<DownloadedRecords::Kept> kept;
    kept.reserve(fetchedRecords.size());
    for (const auto& record : fetchedRecords) {
        std::string why;
        auto row = rowForRecord(record, &why);
        if (!row) {
            Log::print("WVCloud RECORD unreadable: " + logText(record.recordID().recordName()) +
                       " (" + why + ")");
            ++foundNew_;
            continue;
        }
        auto [late, date, localId, name] = orderKey(record);
        kept.push_back({std::move(name), int64_t(date.time_since_epoch().count()), localId,
                        std::move(*row)});
    }
    fetchedRecords.clear();
    if (kept.empty()) return true;
    // Said here: the run only reports that it did not complete, and a file another program
    // holds would otherwise fail every try without its cause named. The additions name their
    // own error; a failed commit's is named before the rollback clears it.
    auto transaction = localStats_.db().transaction();
    if (!transaction.isActive())
        localStats_.db().logError();
    else if (downloaded_.add(kept) && transaction.commit([this] { localStats_.db().logError(); }))
        return true;
    Log::print("WVCloud can't keep the fetched records");
    return false;
}

void WVCloudLessonFetcher::allQueriesCompleted(bool ok, const Next& next) {
    if (!ok) {
        endRun(false, next);
        return;
    }
    linkSlice(0, next);
}

void WVCloudLessonFetcher::linkSlice(int64_t after, const Next& next) {
    // A pending line is left to its pending name, which the records are matched by.
    auto rs = localStats_.db().connection().executeQuery(
        "SELECT s.id FROM " + localStats_.lessonsDB().name() +
            " s WHERE s.id > ? AND NOT EXISTS(SELECT 1 FROM " + iCloudSyncDBTable::kName +
            " c WHERE c.local_id = s.id) AND NOT EXISTS(SELECT 1 FROM " +
            PendingRecordNames::kName + " p WHERE p.local_id = s.id) ORDER BY s.id LIMIT " +
            std::to_string(kStoreSlice),
        {std::to_string(after)});
    std::vector<int64_t> ids;
    while (rs && rs->next()) ids.push_back(rs->longLongIntForColumnIndex(0));
    if (!rs || localStats_.db().connection().lastErrorCode() != 0) {
        localStats_.db().logError();
        endRun(false, next);
        return;
    }
    rs.reset();
    if (!ids.empty()) {
        auto transaction = localStats_.db().transaction();
        if (!transaction.isActive()) {
            endRun(false, next);
            return;
        }
        int64_t linked = 0;
        for (int64_t id : ids) {
            auto lesson = localStats_.lessonsDB().loadLesson(id);
            if (!lesson) continue;
            // Compared as the line went up: the record a push makes of it, read back as the
            // row a download would store (a NULL of an older version goes up as 0 or "").
            const ck::Record sent = lessonRecord(*lesson, kLessonRecordType);
            auto row = rowForRecord(sent, nullptr);
            if (!row) continue;
            auto name = downloaded_.unlinkedAlike(
                int64_t(std::get<1>(orderKey(sent)).time_since_epoch().count()), *row);
            if (!name) continue;
            if (!cloudSyncDB_.insert(id, *name)) {
                endRun(false, next);
                return;
            }
            ++linked;
        }
        if (!transaction.commit()) {
            endRun(false, next);
            return;
        }
        linkedHere_ += linked;
    }
    if (ids.size() == kStoreSlice) {
        const int64_t last = ids.back();
        atNextTurn([this, last, next] { linkSlice(last, next); });
        return;
    }
    // A line only when lines were found: that takes a statistics file put back.
    if (linkedHere_ > 0)
        Log::print("WVCloud linked to lines already here: " + std::to_string(linkedHere_) +
                   " records");
    if (ids.empty()) {
        storeSlice(next);
    } else {
        atNextTurn([this, next] { storeSlice(next); });
    }
}

void WVCloudLessonFetcher::storeSlice(const Next& next) {
    auto entries = downloaded_.first(kStoreSlice);
    if (!entries) {
        Log::print("WVCloud can't read the fetched records back");
        endRun(false, next);
        return;
    }
    std::vector<RowDictionary> rows;
    std::vector<std::string> names;
    for (auto& entry : *entries) {
        if (entry.linked) continue;
        if (entry.sentFrom) {
            linkOwn(*entry.sentFrom, entry.name);
            continue;
        }
        rows.push_back(std::move(entry.row));
        names.push_back(std::move(entry.name));
    }
    foundNew_ += int64_t(rows.size());
    if (!rows.empty()) {
        auto stored = localStats_.addLessonsTogether(rows, [&](size_t i, const LessonInfo& lesson) {
            return cloudSyncDB_.insert(lesson.id, names[i]).has_value();
        });
        if (!stored) {
            Log::print("WVCloud can't store the fetched records");
            endRun(false, next);
            return;
        }
        // No line of its own: the page lines and the download's own line tell the story.
        savedLessonNumber += int64_t(stored->size());
    }
    if (!downloaded_.dropFirst(entries->size())) {
        endRun(false, next);
        return;
    }
    if (entries->size() < kStoreSlice) {
        endRun(true, next);
        return;
    }
    // The rest a turn later, so that a key pressed meanwhile waits for one slice at most.
    atNextTurn([this, next] { storeSlice(next); });
}

void WVCloudLessonFetcher::endRun(bool ok, const Next& next) {
    downloaded_.clear();
    isBusy = false;
    if (next) next(ok);
    // After the run's own end, which may have started another run: a step then waits for
    // that one too.
    auto waiting = std::move(afterRun_);
    afterRun_.clear();
    for (auto& [ids, then] : waiting) fetchChangedRecords(ids, then);
}

void WVCloudLessonFetcher::fetchChangedRecords(const std::vector<ck::RecordID>& recordIDs,
                                               const Next& next) {
    if (isBusy) {
        // The full fetch shares the fields and the kept records with this step; answering
        // false would have the caller report a failure and try again on a timer.
        afterRun_.emplace_back(recordIDs, next);
        return;
    }
    reset();
    std::vector<ck::RecordID> unique;
    std::set<ck::RecordID> seen;
    // A linked record is here already (most often one this installation sent): fetching it
    // again would only be skipped.
    for (const auto& id : recordIDs)
        if (seen.insert(id).second && !cloudSyncDB_.hasRecordName(id.recordName()))
            unique.push_back(id);
    if (unique.empty()) {
        if (next) next(true);
        return;
    }
    // Collected apart from the fields, so a full fetch that starts meanwhile cannot mix its
    // records into this step's.
    auto collected = std::make_shared<std::vector<ck::Record>>();
    auto operation = std::make_shared<ck::FetchRecordsOperation>(std::move(unique));
    operation->setPerRecordCompletionBlock(
        [this, collected](const auto& record, const auto&, const auto&) {
            if (record && recordFetched(*record)) collected->push_back(*record);
        });
    operation->setFetchRecordsCompletionBlock(
        [this, collected, next](const auto&, const std::optional<ck::Error>& error) {
            bool failed = false;
            if (error) {
                // A record deleted since its notification is simply not there any more.
                failed = error->code() != ck::ErrorCode::PartialFailure;
                for (const auto& item : error->partialErrors)
                    if (item.code() != ck::ErrorCode::UnknownItem) failed = true;
            }
            if (failed) {
                if (!error->logged)
                    Log::print("WVCloud fetch records error: " + error->description());
                lastError = error;
                if (next) next(false);
                return;
            }
            fetchedRecords = std::move(*collected);
            foundNew_ = int64_t(fetchedRecords.size());
            const bool ok = storeFetchedRecords();
            if (next) next(ok);
        });
    cloudDB().addOperation(operation);
}

WVCloudLessonFetcher::OrderKey WVCloudLessonFetcher::orderKey(const ck::Record& record) const {
    std::optional<Date> date;
    if (auto text = record.stringForKey("localTime")) date = timestamps_.read(*text);
    return {!date.has_value(), date.value_or(Date{}), record.int64ForKey("localID").value_or(0),
            record.recordID().recordName()};
}

bool WVCloudLessonFetcher::recordPrecedes(const ck::Record& a, const ck::Record& b) const {
    return orderKey(a) < orderKey(b);
}

std::optional<RowDictionary> WVCloudLessonFetcher::rowForRecord(const ck::Record& record,
                                                                std::string* why) const {
    RowDictionary row;
    for (const auto& c : kColumns) {
        const ck::FieldValue* value = record.objectForKey(c.key);
        if (!value) {
            if (why) *why = std::string("no \"") + c.key + "\"";
            return std::nullopt;
        }
        const bool fits = (c.kind == Kind::Text && std::holds_alternative<std::string>(*value)) ||
                          (c.kind == Kind::Real && std::holds_alternative<double>(*value)) ||
                          (c.kind == Kind::Integer && std::holds_alternative<int64_t>(*value));
        if (!fits) {
            if (why)
                *why =
                    std::string("\"") + c.key + "\" is " + std::string(ck::fieldTypeName(*value));
            return std::nullopt;
        }
        std::visit([&](const auto& v) { row.emplace_back(c.column, sqlite::Value(v)); }, *value);
    }
    // No typing screen gives a typo text far longer than a line's, nor one of bytes that are
    // no UTF-8 (which a server keeping text in UTF-8 refuses): stored, such a line would be
    // held and shown here and sent on from here.
    const std::string& typos = std::get<std::string>(*record.objectForKey("mistakesChars"));
    if (typos.size() > kLongestTypoText) {
        if (why) *why = "\"mistakesChars\" is too long";
        return std::nullopt;
    }
    if (text::toUtf8(text::toUtf32(typos)) != typos) {
        if (why) *why = "\"mistakesChars\" is no UTF-8";
        return std::nullopt;
    }
    std::string localTime;
    if (!timestamps_.read(*record.stringForKey("localTime"), &localTime)) {
        if (why) *why = "\"localTime\" is no time";
        return std::nullopt;
    }
    // Kept as it stood, a time in other digits would be sent on from here in them.
    for (auto& [column, value] : row)
        if (column == "timestamp") value = std::move(localTime);
    const int64_t language = *record.int64ForKey("langId");
    if (language < 0 || language > 9 || !languageFromRawValue(int(language))) {
        if (why) *why = "\"langId\" is no language";
        return std::nullopt;
    }
    if (auto key = outOfRange(numbersOf(record), *languageFromRawValue(int(language)))) {
        if (why) *why = "\"" + std::string(key) + "\" is out of range";
        return std::nullopt;
    }
    return row;
}

bool WVCloudLessonFetcher::storeFetchedRecords() {
    // Each record's key is made once: parsing times inside the comparison would cost a
    // parse per comparison.
    std::vector<std::pair<OrderKey, const ck::Record*>> keyed;
    keyed.reserve(fetchedRecords.size());
    for (const auto& record : fetchedRecords) keyed.emplace_back(orderKey(record), &record);
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // What is linked or pending now, read once: another step may have stored some since
    // they were fetched.
    const auto linked = cloudSyncDB_.linkedRecordNames();
    std::set<std::string> pending;
    for (const auto& [id, name] : pendingNames_.all()) pending.insert(name);

    std::vector<RowDictionary> rows;
    std::vector<std::string> names;
    std::set<std::string> taken;
    for (const auto& [key, record] : keyed) {
        const std::string& name = record->recordID().recordName();
        if (!taken.insert(name).second || linked.count(name) || pending.count(name)) continue;
        std::string why;
        auto row = rowForRecord(*record, &why);
        if (!row) {
            Log::print("WVCloud RECORD unreadable: " + logText(name) + " (" + why + ")");
            continue;
        }
        rows.push_back(std::move(*row));
        names.push_back(name);
    }
    if (rows.empty()) return true;
    auto stored = localStats_.addLessonsTogether(rows, [&](size_t i, const LessonInfo& lesson) {
        return cloudSyncDB_.insert(lesson.id, names[i]).has_value();
    });
    if (!stored) {
        Log::print("WVCloud can't store the fetched records");
        return false;
    }
    savedLessonNumber += int64_t(stored->size());
    Log::print("WVCloud added locally: " + std::to_string(stored->size()) + " records");
    return true;
}

}  // namespace wv
