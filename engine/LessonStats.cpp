#include "engine/LessonStats.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/foundation/Log.h"

namespace wv {

LessonStats::LessonStats(std::filesystem::path url, int version)
    : url_(std::move(url)), db_(url_), lessonsDB_(db_, "sessions"), version_(version) {
    // A file another program holds as the program starts is made ready at its first use,
    // rather than holding the window for seconds; so is one that could not be opened.
    if (db_.isOpen() && !failureMayPass())
        prepareTable();
    else
        damaged_ = db_.connection().lastFailureWasDamage();
}

bool LessonStats::prepareTable() {
    // A file that took this one's place (a damaged one the learner moved aside) gets its table
    // before the table is looked at: the old file, damaged, would refuse the look.
    if (db_.followMovedFile()) tablePrepared_ = false;
    // A file that could not be opened may have been put right since the last line (the
    // warning names it): the lines wait for it rather than being dropped for the whole run.
    // So may one that took this file's place and could not be opened.
    if (!db_.openIfClosed()) {
        damaged_ = db_.connection().lastFailureWasDamage();
        return false;
    }
    if (tablePrepared_) return true;
    db_.tableExists(lessonsDB_.name());
    if (failureMayPass()) {
        damaged_ = db_.connection().lastFailureWasDamage();
        return false;
    }
    lessonsDB_.createOrUpgrade(version_);
    // A full disk as the table is made passes too.
    const bool mayPass = failureMayPass();
    damaged_ = db_.connection().lastFailureWasDamage();
    canStore_ = db_.isOpen() && db_.tableExists(lessonsDB_.name()) && keepsIds();
    tablePrepared_ = canStore_ || !mayPass;
    return tablePrepared_;
}

bool LessonStats::keepsIds() {
    if (db_.columnIsRowId("id", lessonsDB_.name())) return true;
    if (failureMayPass()) return false;
    // No table at all in a file whose table was made: the file was emptied where it is
    // (truncated to nothing), which no look at its path tells. Made again, as in a new file.
    if (tablePrepared_ && !db_.tableExists(lessonsDB_.name()) && !failureMayPass()) {
        Log::print("Statistics: table " + lessonsDB_.name() +
                   " is gone from the file (emptied?): making it again");
        tablePrepared_ = false;
        return prepareTable() && canStore_;
    }
    if (!failureMayPass())
        Log::print("Statistics: the ids of table " + lessonsDB_.name() +
                   " are not its row ids (another tool rebuilt it): it takes no lines");
    return false;
}

bool LessonStats::failureMayPass() const { return db_.connection().lastFailureMayPass(); }

bool LessonStats::readMayGiveMoreLater() const { return !db_.isOpen() || failureMayPass(); }

// Each statement waits out the busy timeout on a file another program holds: once the look at
// the version waited in vain, the rows would only wait again, and give nothing.
bool LessonStats::versionUnreadable(const std::optional<int64_t>& version) const {
    return !version && readMayGiveMoreLater();
}

// A read that another program's hold on the file cut short, or that found no open file, is
// not kept: the next ask reads again, or the records stay missing for the whole run.
const std::vector<LessonInfoPtr>& LessonStats::lessonsList() const {
    if (lessonsList_) {
        catchUp({});
        return *lessonsList_;
    }
    // Taken before the read: a line another program commits during it is looked for again.
    const auto version = lessonsDB_.db().dataVersion();
    if (versionUnreadable(version)) {
        unread_.clear();
        return unread_;
    }
    auto lessons = lessonsDB_.loadAll();
    if (readMayGiveMoreLater()) {
        unread_ = std::move(lessons);
        return unread_;
    }
    lessonsList_ = std::move(lessons);
    lessonsTree_.addLessons(*lessonsList_);
    // Rows come in id order, the ids being the row ids (a table whose ids are not is never
    // brought up to date).
    listedUpTo_ = lessonsList_->empty() ? 0 : lessonsList_->back()->id;
    seenVersion_ = version;
    // The last two read for typing may lack what others stored since: they are the list's now.
    lastLessons_.reset();
    return *lessonsList_;
}

bool LessonStats::catchUp(const std::vector<LessonInfoPtr>& own) const {
    const auto version = lessonsDB_.db().dataVersion();
    if (versionUnreadable(version)) return false;
    std::vector<LessonInfoPtr> stored;
    if (!version || version != seenVersion_) {
        // Ids that are not row ids follow no order, and may be NULL or texts.
        if (!lessonsDB_.db().columnIsRowId("id", lessonsDB_.name())) return false;
        stored = lessonsDB_.loadAfter(listedUpTo_);
        if (readMayGiveMoreLater()) return false;
        seenVersion_ = version;
        for (const auto& lesson : stored) {
            listedUpTo_ = std::max(listedUpTo_, lesson->id);
            if (std::find(listedAhead_.begin(), listedAhead_.end(), lesson->id) !=
                listedAhead_.end())
                continue;
            // The object the store gave back (and queued) is the one listed.
            const auto mine = std::find_if(own.begin(), own.end(),
                                           [&](const auto& o) { return o->id == lesson->id; });
            append(mine != own.end() ? *mine : lesson);
        }
        listedAhead_.clear();
    }
    for (const auto& lesson : own) {
        const bool read = std::any_of(stored.begin(), stored.end(),
                                      [&](const auto& s) { return s->id == lesson->id; });
        if (read) continue;
        // Not among the rows read: nothing changed, or its id is below what was listed (a file
        // that took this one's place numbers its rows afresh).
        append(lesson);
        listedUpTo_ = std::max(listedUpTo_, lesson->id);
    }
    return true;
}

const LessonsTree& LessonStats::lessonsTree() const {
    lessonsList();
    return lessonsTree_;
}

const std::vector<LessonInfoPtr>& LessonStats::lastLessons() const {
    if (!lastLessons_) {
        if (lessonsList_) {
            const size_t from = lessonsList_->size() < 2 ? 0 : lessonsList_->size() - 2;
            lastLessons_.emplace(lessonsList_->begin() + std::ptrdiff_t(from), lessonsList_->end());
        } else {
            const auto version = lessonsDB_.db().dataVersion();
            if (versionUnreadable(version)) {
                unread_.clear();
                return unread_;
            }
            auto lessons = lessonsDB_.loadLast(2);
            if (readMayGiveMoreLater()) {
                unread_ = std::move(lessons);
                return unread_;
            }
            lastLessons_ = std::move(lessons);
            seenVersion_ = version;
        }
    }
    return *lastLessons_;
}

// A record that was not read yet is read with the rest when they are asked for.
void LessonStats::append(const LessonInfoPtr& lesson) const {
    if (lessonsList_) {
        lessonsList_->push_back(lesson);
        lessonsTree_.add(lesson);
    }
    if (lastLessons_) {
        lastLessons_->push_back(lesson);
        if (lastLessons_->size() > 2) lastLessons_->erase(lastLessons_->begin());
    }
}

void LessonStats::listStored(const std::vector<LessonInfoPtr>& own) {
    if (lessonsList_) {
        if (catchUp(own)) return;
        // Shown at once all the same: the line just typed is the one its changes are about.
        for (const auto& lesson : own) {
            append(lesson);
            listedAhead_.push_back(lesson->id);
        }
        return;
    }
    // Without the list, only the last two records are kept (typing): read again from the end
    // when another program stored lines since.
    if (!lastLessons_) return;
    const auto version = lessonsDB_.db().dataVersion();
    if (!version || version != seenVersion_) {
        auto last = lessonsDB_.loadLast(2);
        if (!readMayGiveMoreLater()) {
            lastLessons_ = std::move(last);
            seenVersion_ = version;
            return;
        }
    }
    for (const auto& lesson : own) append(lesson);
}

std::optional<int64_t> LessonStats::addLesson(const RowDictionary& row, bool push) {
    waiting_.push_back({row, push});
    return storeWaiting();
}

bool LessonStats::storeWaitingLessons() {
    storeWaiting();
    return waiting_.empty();
}

// The id of the last row, the one just added, when it was stored; none while rows wait.
std::optional<int64_t> LessonStats::storeWaiting() {
    if (!prepareTable()) {
        canStore_ = false;
        return std::nullopt;
    }
    std::optional<int64_t> id;
    while (!waiting_.empty()) {
        const Waiting& next = waiting_.front();
        // A row would go in with no id, and the row read back under the id the insert gives
        // would be an older one. Asked again after the insert, which may have gone into a file
        // that took this one's place.
        id = keepsIds() ? db_.insert(next.row, lessonsDB_.name()) : std::nullopt;
        if (id && !keepsIds() && !failureMayPass()) id.reset();
        canStore_ = id.has_value();
        damaged_ = !id && db_.connection().lastFailureWasDamage();
        // A file that took this one's place and could not be opened waits as one that could
        // not be opened at the start.
        if (!id && (failureMayPass() || !db_.isOpen())) return std::nullopt;
        // Without an id there is nothing to read back: reading "the last row" instead would
        // list and queue the previous record a second time.
        if (id) {
            if (auto lesson = lessonsDB_.loadLesson(*id)) {
                listStored({lesson});
                if (next.push && cloud) cloud->addLesson(lesson);
            } else {
                // A row no read gives back is no record: neither shown, counted nor sent. The
                // line is refused as the table's own refusals are, not taken as stored.
                Log::system("Statistics: row " + std::to_string(*id) + " of table " +
                            lessonsDB_.name() + " does not read back: the line is left out");
                id.reset();
                canStore_ = false;
            }
        }
        waiting_.pop_front();
    }
    return id;
}

std::optional<std::vector<LessonInfoPtr>> LessonStats::addLessonsTogether(
    const std::vector<RowDictionary>& rows, const LinkStored& link) {
    auto transaction = db_.transaction();
    if (!transaction.isActive() || !keepsIds()) return std::nullopt;
    std::vector<LessonInfoPtr> stored;
    stored.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto id = db_.insert(rows[i], lessonsDB_.name());
        if (!id) return std::nullopt;
        auto lesson = lessonsDB_.loadLesson(*id);
        if (!lesson || (link && !link(i, *lesson))) return std::nullopt;
        stored.push_back(std::move(lesson));
    }
    if (!transaction.commit()) return std::nullopt;
    canStore_ = true;
    listStored(stored);
    return stored;
}

template <typename Field>
int LessonStats::delta(Field field) const {
    const auto& lessons = lastLessons();
    if (sessionSkipped || lessons.size() < 2) return 0;
    const auto& last = *lessons[1];
    const auto& previous = *lessons[0];
    // Records hold no number past 32 bits, and none below 0 (a row with one is left out); the
    // difference is taken wide all the same, so that no record can make it overflow.
    const std::int64_t change = std::int64_t(last.*field) - previous.*field;
    return int(std::clamp<std::int64_t>(change, std::numeric_limits<int>::min(),
                                         std::numeric_limits<int>::max()));
}

int LessonStats::accuracyDelta() const { return delta(&LessonInfo::accuracy); }
int LessonStats::speedDelta() const { return delta(&LessonInfo::speedCPM); }
int LessonStats::typosDelta() const { return delta(&LessonInfo::mistypesCount); }

}  // namespace wv
