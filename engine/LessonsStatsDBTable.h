#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/LessonInfo.h"
#include "storage/DBTable.h"

namespace wv {

class LangData;

// The "sessions" table of lesson records: created at a schema version, or brought up to the
// version-4 columns (each missing one added, all in one transaction), and read back as
// LessonInfo.
class LessonsStatsDBTable : public DBTable {
  public:
    using DBTable::DBTable;

    // Creates the table at `version`, or upgrades an existing one (whatever `version` says).
    virtual void createOrUpgrade(int version);
    virtual void create(int version);
    virtual void upgrade();

    // Every row in table order. Rows that do not read are left out: a timestamp that does not
    // parse, a number no typing screen gives (outOfRange, or a language number that is no
    // language), every row of a table without a column that every version of it has.
    virtual std::vector<LessonInfoPtr> loadAll();
    // The rows that read with ids above `id`, in id order: what was stored after that row.
    virtual std::vector<LessonInfoPtr> loadAfter(int64_t id);
    // The last `count` rows that read, in table order, read from the end of the table.
    virtual std::vector<LessonInfoPtr> loadLast(size_t count);
    // The row with that id; null when there is none or it does not read.
    virtual LessonInfoPtr loadLesson(int64_t rowId);

    // A page of the rows with ids above `after` that meet `condition` (an SQL expression on
    // the table's columns; empty: every row), in id order: at most `limit` rows looked at,
    // those that read. The next page starts after `lastId`; fewer rows than `limit` means
    // there is none.
    struct Page {
        std::vector<LessonInfoPtr> lessons;
        size_t rows = 0;
        int64_t lastId = 0;
    };
    // None when the table could not be read.
    std::optional<Page> loadPage(int64_t after, size_t limit, std::string_view condition);

    // The row of a finished line typed in `langData`, stamped with `now` in the local zone.
    // The typo count is the typo record's characters over two.
    static RowDictionary rowDictionary(double time, int speed, const std::string& mistakesChars,
                                       int accuracy, const LangData& langData,
                                       Date now = std::chrono::system_clock::now());

    // The record of the row `row` stands on; none for no row or one that does not read.
    static std::optional<LessonInfo> lessonFromRow(const sqlite::ResultSet* row);

  private:
    std::vector<LessonInfoPtr> loadWhere(std::string_view condition, std::string_view order);
};

}  // namespace wv
