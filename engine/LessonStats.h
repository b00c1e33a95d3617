#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "engine/LessonInfo.h"
#include "engine/LessonsStatsDBTable.h"
#include "engine/LessonsTree.h"
#include "engine/WVCloudProtocol.h"
#include "storage/DB.h"

namespace wv {

// The stored lesson records of "statistics.db": opened (created or upgraded) once, then kept
// in memory as a list and a tree that grow with every stored line. The list and the tree are
// read from the file when they are first asked for: typing needs only the last two records,
// and a learner's years of lines took a start ten milliseconds and megabytes to read.
// Another copy of the program may store lines in the same file: once the records are read,
// each ask for the list and each stored line first adds what others stored since, so that
// the records are those of the file, in id order, each once. Finding that nothing changed
// costs one statement and reads no row.
// Not safe for concurrent use.
class LessonStats {
  public:
    LessonStats(std::filesystem::path url, int version);
    virtual ~LessonStats() = default;
    LessonStats(const LessonStats&) = delete;
    LessonStats& operator=(const LessonStats&) = delete;

    // Inserts the row, reads it back and lists, files and (with `push`) queues that record.
    // A failed insert stores nothing further and gives none; so does a row that cannot be
    // read back, which is refused as a failed insert is (it stays in the file, unread).
    // A row the file cannot take for now (another program holds it, the disk is full, the file
    // could not be opened or is damaged) is not lost: it waits in memory and goes in ahead of
    // the next row, and later rows wait behind it, so the records keep the order they were made
    // in. A row the table refuses is dropped.
    std::optional<int64_t> addLesson(const RowDictionary& row, bool push);
    // Stores the rows that wait, oldest first, up to the first the file still cannot take.
    // True when none waits any more. For the end of the program.
    bool storeWaitingLessons();
    // Stores rows that came from elsewhere as one transaction: each row is inserted and read
    // back, then `link` writes what belongs with it (on the same database) and may refuse.
    // Only after the commit do the records join the list and the tree, in the rows' order;
    // they are never queued. On any failure nothing stays stored and none is returned.
    using LinkStored = std::function<bool(size_t index, const LessonInfo& stored)>;
    std::optional<std::vector<LessonInfoPtr>> addLessonsTogether(
        const std::vector<RowDictionary>& rows, const LinkStored& link);

    // Last minus previous stored record; 0 with fewer than two records, and 0 while the last
    // finished line was not stored, so no change is shown for a line that left no record.
    virtual int accuracyDelta() const;
    virtual int speedDelta() const;
    virtual int typosDelta() const;

    const std::filesystem::path& url() const { return url_; }
    DB& db() { return db_; }
    LessonsStatsDBTable& lessonsDB() { return lessonsDB_; }
    const std::vector<LessonInfoPtr>& lessonsList() const;
    const LessonsTree& lessonsTree() const;
    // The last two stored records at the most, oldest first; read without the whole list.
    const std::vector<LessonInfoPtr>& lastLessons() const;

    // True when the last finished line left no record.
    bool sessionSkipped = false;
    // False while finished lines cannot be written: the file could not be opened or holds no
    // statistics table (it is no database, or its folder cannot be written), its table's ids
    // are not its row ids, or the last insert failed, stored no row or stored one that does not
    // read back. An insert that succeeds later makes it true again.
    bool canStore() const { return canStore_; }
    // Whether lines cannot be written because the file is damaged or is no database (SQLite
    // said so when it was opened or last refused a line), rather than for want of permission,
    // room or a table of its own: the learner then needs a good copy, not a permission.
    bool fileIsDamaged() const { return !canStore_ && damaged_; }
    // The cloud queue; not owned (the hub owns both and sets it once).
    WVCloudProtocol* cloud = nullptr;

  private:
    template <typename Field>
    int delta(Field field) const;
    void append(const LessonInfoPtr& lesson) const;
    // Lists `own`, the records this store has just stored, in id order.
    void listStored(const std::vector<LessonInfoPtr>& own);
    // Adds to the list what other programs stored since it was last brought up to date, and
    // `own`, each once and in id order. False, adding nothing, while the file cannot be read.
    bool catchUp(const std::vector<LessonInfoPtr>& own) const;
    std::optional<int64_t> storeWaiting();
    // Whether the table's ids are its row ids, so that a row is read back by the id its insert
    // gives; the table takes no lines otherwise (logged). A table that is gone is made again.
    bool keepsIds();
    // The last statement failed for a cause that may pass: another program's hold, a full disk.
    bool failureMayPass() const;
    // What was read is not all there is: the file is not open, or the read was cut short.
    bool readMayGiveMoreLater() const;
    // The file's data version, looked at first in every read, could not be read for a cause
    // that may pass: the read goes no further.
    bool versionUnreadable(const std::optional<int64_t>& version) const;
    // Creates or upgrades the table once; false while a cause that may pass stops it.
    bool prepareTable();

    std::filesystem::path url_;
    DB db_;
    mutable LessonsStatsDBTable lessonsDB_;
    // Read at the first ask; from then on they grow with every stored record.
    mutable std::optional<std::vector<LessonInfoPtr>> lessonsList_;
    mutable LessonsTree lessonsTree_;
    mutable std::optional<std::vector<LessonInfoPtr>> lastLessons_;
    // What a read cut short gave, for that ask only.
    mutable std::vector<LessonInfoPtr> unread_;
    // The file's data version when the records above were read or brought up to date; none
    // when it could not be read, so that the next check reads the file.
    mutable std::optional<int64_t> seenVersion_;
    // Every row up to this id that reads is listed.
    mutable int64_t listedUpTo_ = 0;
    // Own records listed past listedUpTo_ while the file could not be read: the read that
    // brings the other programs' lines before them skips them.
    mutable std::vector<int64_t> listedAhead_;
    bool canStore_ = false;
    // Kept from the failure itself: later statements on a closed file say nothing of it.
    bool damaged_ = false;
    int version_;
    bool tablePrepared_ = false;
    struct Waiting {
        RowDictionary row;
        bool push;
    };
    std::deque<Waiting> waiting_;
};

}  // namespace wv
