#include "engine/LessonsStatsDBTable.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>

#include "engine/LessonRange.h"
#include "engine/StatsTimestamp.h"
#include "languages/LangData.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"

namespace wv {

namespace {

std::string bracketed(const std::vector<std::string>& definitions) {
    std::string out = "[";
    for (size_t i = 0; i < definitions.size(); ++i) {
        if (i > 0) out += ", ";
        out += "\"" + definitions[i] + "\"";
    }
    return out + "]";
}

// The columns each older version lacked, as the version that brought them added them.
const std::vector<std::vector<std::string>> kAddedColumns = {
    {"accuracy int;", "hasDelete int;", "hasNumbers int;", "hasCapitals int;",
     "hasPunctuation int;"},
    {"mistakesChars TEXT;"},
    {"layoutIdx INT;"},
};

std::string columnName(const std::string& definition) {
    return definition.substr(0, definition.find(' '));
}

// The table's columns, lower-cased, read once for all the groups: the start looks at them each
// time, and finds them all there after the first.
std::set<std::string> columnsOf(DB& db, const std::string& table) {
    std::set<std::string> names;
    auto rs = db.connection().executeQuery("pragma table_info('" + table + "')");
    while (rs && rs->next())
        if (auto name = rs->stringForColumn("name")) names.insert(text::asciiLower(*name));
    return names;
}

// The definitions whose columns the table lacks, each looked for by its own name: an upgrade
// an older version's program cut short left some of a group's columns and not the others.
std::vector<std::string> missingColumns(const std::set<std::string>& columns,
                                        const std::vector<std::string>& definitions) {
    std::vector<std::string> missing;
    for (const auto& definition : definitions)
        if (!columns.count(text::asciiLower(columnName(definition))))
            missing.push_back(definition);
    return missing;
}

bool lacksAColumn(const std::set<std::string>& columns) {
    for (const auto& group : kAddedColumns)
        if (!missingColumns(columns, group).empty()) return true;
    return false;
}

// Stops at the first column that fails: a failure that ended the transaction (a full disk)
// would have each later statement commit by itself.
bool addMissingColumns(DB& db, const std::string& table) {
    const auto columns = columnsOf(db, table);
    for (const auto& group : kAddedColumns) {
        const auto missing = missingColumns(columns, group);
        if (missing.empty()) continue;
        for (const auto& definition : missing)
            if (!db.addColumns(table, {definition})) return false;
        Log::print("Statistics: adding extra columns : " + bracketed(missing));
    }
    return true;
}

// Where each column of "sessions" sits in a result set, looked up once per query: a lookup
// by name walks every column name, which a large load cannot afford per value.
struct SessionColumns {
    explicit SessionColumns(const sqlite::ResultSet& rs)
        : id(rs.columnIndex("id")),
          timestamp(rs.columnIndex("timestamp")),
          speed(rs.columnIndex("speed")),
          mistakes(rs.columnIndex("mistakes")),
          langId(rs.columnIndex("langId")),
          diffLvl(rs.columnIndex("diffLvl")),
          diffAuto(rs.columnIndex("diffAuto")),
          accuracy(rs.columnIndex("accuracy")),
          hasDelete(rs.columnIndex("hasDelete")),
          hasNumbers(rs.columnIndex("hasNumbers")),
          hasCapitals(rs.columnIndex("hasCapitals")),
          hasPunctuation(rs.columnIndex("hasPunctuation")),
          mistakesChars(rs.columnIndex("mistakesChars")),
          layoutIdx(rs.columnIndex("layoutIdx")),
          time(rs.columnIndex("time")) {}
    // Whether the query has every column of the first version's table, which every version
    // keeps. Without one (another tool renamed it) no row tells that number; a later column
    // that is missing reads as 0, as in a row from before it.
    bool complete() const {
        return std::min({timestamp, time, speed, mistakes, langId, diffLvl, diffAuto}) >= 0;
    }
    int id, timestamp, speed, mistakes, langId, diffLvl, diffAuto, accuracy, hasDelete, hasNumbers,
        hasCapitals, hasPunctuation, mistakesChars, layoutIdx;
    // Only to know that "time" is there: the one real column is read by name.
    int time;
};

// A language number past 32 bits reads as the nearest one in that range, which is no language:
// cut to its low bits, it could turn into any language.
int clamped(int64_t value) {
    return int(std::clamp<int64_t>(value, std::numeric_limits<int>::min(),
                                   std::numeric_limits<int>::max()));
}

// A column an upgrade added holds NULL in rows from before it; an export to CSV and back turns
// that NULL into empty text, which reads as the NULL did. A column every version has holds a
// number in every row a line left: a NULL there (a table rebuilt without NOT NULL) is no number,
// and read as 0 would be a line of speed 0, or one typed in English.
bool holdsNumberOrNull(const sqlite::ResultSet& row, int index, bool addedByAnUpgrade) {
    switch (row.columnKind(index)) {
        case sqlite::ResultSet::Kind::Null:
            return addedByAnUpgrade;
        case sqlite::ResultSet::Kind::Number:
            return true;
        case sqlite::ResultSet::Kind::Text:
            return addedByAnUpgrade && row.stringForColumnIndex(index) == std::string();
        case sqlite::ResultSet::Kind::Blob:
            return false;
    }
    return false;
}

std::optional<LessonInfo> readLesson(const sqlite::ResultSet& row, const SessionColumns& c,
                                     const StatsTimestampReader& timestamps) {
    // Left out as a row with a number no line gives is: read as 0, the number would be shown
    // and sent as that of a line never typed so.
    if (!c.complete()) return std::nullopt;
    auto timestamp = row.stringForColumnIndex(c.timestamp);
    if (!timestamp) return std::nullopt;
    std::string localTime;
    auto date = timestamps.read(*timestamp, &localTime);
    if (!date) return std::nullopt;

    // Text that is no number, or a BLOB, reads as 0 (or as the digits it begins with): the row
    // would be shown and counted with numbers it does not hold. Numbers held as text, as a
    // table another tool rebuilt holds them, read as numbers.
    for (const int index : {c.time, c.speed, c.mistakes, c.langId, c.diffLvl, c.diffAuto})
        if (!holdsNumberOrNull(row, index, false)) return std::nullopt;
    for (const int index :
         {c.accuracy, c.hasDelete, c.hasNumbers, c.hasCapitals, c.hasPunctuation, c.layoutIdx})
        if (!holdsNumberOrNull(row, index, true)) return std::nullopt;

    // A NULL (only in a column added by an upgrade) reads 0, as the column missing does.
    auto integer = [&](int index) { return row.longLongIntForColumnIndex(index); };
    // A number that is no language comes from no typing screen: read as any one language, the
    // row would be shown, counted and sent as a line typed in it.
    const std::optional<Language> language = languageFromRawValue(clamped(integer(c.langId)));
    if (!language) return std::nullopt;
    LessonNumbers n;
    n.time = row.doubleForColumn("time");
    n.speed = integer(c.speed);
    n.mistakes = integer(c.mistakes);
    n.accuracy = integer(c.accuracy);
    n.diffLvl = integer(c.diffLvl);
    // A NULL layout (rows from before the column) is the first layout.
    n.layoutIdx = integer(c.layoutIdx);
    n.diffAuto = integer(c.diffAuto);
    n.hasDelete = integer(c.hasDelete);
    n.hasNumbers = integer(c.hasNumbers);
    n.hasCapitals = integer(c.hasCapitals);
    n.hasPunctuation = integer(c.hasPunctuation);
    // A row another tool wrote with numbers no line gives is left out, as the cloud's other
    // installations would refuse it: the row stays in the file as it is.
    if (outOfRange(n, *language)) return std::nullopt;
    // So is a typo text many times longer than a line's: shown and sent with the line, it
    // would be held everywhere, and every other installation refuses it.
    auto typos = row.stringForColumnIndex(c.mistakesChars);
    if (typos && typos->size() > kLongestTypoText) return std::nullopt;

    LessonInfo lesson;
    lesson.id = row.longLongIntForColumnIndex(c.id);
    // Sent as every installation writes a line's time, whatever digits the row holds.
    lesson.localTime = std::move(localTime);
    lesson.time = n.time;
    lesson.date = *date;
    lesson.accuracy = int(n.accuracy);
    lesson.speedCPM = int(n.speed);
    lesson.mistypesCount = int(n.mistakes);
    // Rows from before the column existed hold NULL: no typo record, not "[]".
    lesson.mistypes = std::move(typos).value_or("");
    lesson.difficulty = int(n.diffLvl);
    lesson.isDiffAuto = n.diffAuto != 0;
    lesson.language = *language;
    lesson.layoutIdx = int(n.layoutIdx);
    lesson.isDeleteOn = n.hasDelete != 0;
    lesson.isNumbersOn = n.hasNumbers != 0;
    lesson.isCapitalsOn = n.hasCapitals != 0;
    lesson.isPunctuationOn = n.hasPunctuation != 0;
    lesson.isExpert = lesson.difficulty == 6;
    return lesson;
}

}  // namespace

void LessonsStatsDBTable::createOrUpgrade(int version) {
    if (!db().tableExists(name())) {
        Log::print("Statistics: creating db");
        create(version);
    } else {
        upgrade();
        // Makes nothing here; the statement is kept to make the table in a file that takes this
        // one's place while the program runs (a learner who moves a damaged file aside).
        create(version);
    }
}

void LessonsStatsDBTable::create(int version) {
    std::string columns =
        "timestamp datetime not null,time double not null,speed int not null,mistakes int not "
        "null,langId int not null,diffLvl int not null,diffAuto int not null";
    if (version >= 2) {
        columns +=
            ", accuracy int not null,hasDelete int not null,hasNumbers int not null,hasCapitals "
            "int not null,hasPunctuation int not null";
    }
    if (version >= 3) columns += ", mistakesChars TEXT";
    if (version >= 4) columns += ", layoutIdx int";
    db().createTable(name(), columns);
}

void LessonsStatsDBTable::upgrade() {
    // Looked at before any write lock is taken: a table with every column, as at each start
    // after the first, is only read, also in a file another program holds or that may not be
    // written.
    if (!lacksAColumn(columnsOf(db(), name()))) return;
    // Within a caller's transaction the columns go with its statements.
    if (db().connection().inTransaction()) {
        addMissingColumns(db(), name());
        return;
    }
    // All columns or none: SQLite takes an ALTER TABLE back with the transaction, so a program
    // killed half-way leaves the table as it was, to be upgraded whole at the next start.
    auto transaction = db().transaction();
    if (!transaction.isActive()) {
        db().logError();
        return;
    }
    if (addMissingColumns(db(), name())) transaction.commit([this] { db().logError(); });
}

RowDictionary LessonsStatsDBTable::rowDictionary(double time, int speed,
                                                 const std::string& mistakesChars, int accuracy,
                                                 const LangData& langData, Date now) {
    return {
        {"timestamp", statsTimestampText(now)},
        {"time", time},
        {"speed", int64_t(speed)},
        {"mistakes", int64_t(text::characterCount(mistakesChars) / 2)},
        {"mistakesChars", mistakesChars},
        {"langId", int64_t(rawValue(langData.type()))},
        {"diffLvl", langData.difficulty()},
        {"diffAuto", int64_t(langData.difficultyAuto() ? 1 : 0)},
        {"accuracy", int64_t(accuracy)},
        {"hasDelete", false},
        {"hasNumbers", int64_t(langData.numbersOn() ? 1 : 0)},
        {"hasCapitals", int64_t(langData.capitalsOn() ? 1 : 0)},
        {"hasPunctuation", int64_t(langData.punctuationOn() ? 1 : 0)},
        {"layoutIdx", int64_t(langData.keys().currentLayoutIndex())},
    };
}

std::vector<LessonInfoPtr> LessonsStatsDBTable::loadAll() { return loadWhere("", ""); }

std::vector<LessonInfoPtr> LessonsStatsDBTable::loadAfter(int64_t id) {
    return loadWhere("id > " + std::to_string(id), "id");
}

std::vector<LessonInfoPtr> LessonsStatsDBTable::loadWhere(std::string_view condition,
                                                          std::string_view order) {
    std::vector<LessonInfoPtr> lessons;
    auto rows = db().select(name(), condition, 0, order);
    if (!rows) return lessons;
    const SessionColumns columns(*rows);
    const StatsTimestampReader timestamps;
    while (rows->next()) {
        if (auto lesson = readLesson(*rows, columns, timestamps)) {
            lessons.push_back(std::make_shared<const LessonInfo>(std::move(*lesson)));
        }
    }
    return lessons;
}

std::vector<LessonInfoPtr> LessonsStatsDBTable::loadLast(size_t count) {
    std::vector<LessonInfoPtr> lessons;
    if (count == 0) return lessons;
    // Without a limit: the rows are stepped through from the end only as far as it takes.
    auto rows = db().select(name(), "", 0, "rowid DESC");
    if (!rows) return lessons;
    const SessionColumns columns(*rows);
    const StatsTimestampReader timestamps;
    while (lessons.size() < count && rows->next()) {
        if (auto lesson = readLesson(*rows, columns, timestamps)) {
            lessons.push_back(std::make_shared<const LessonInfo>(std::move(*lesson)));
        }
    }
    std::reverse(lessons.begin(), lessons.end());
    return lessons;
}

std::optional<LessonsStatsDBTable::Page> LessonsStatsDBTable::loadPage(
    int64_t after, size_t limit, std::string_view condition) {
    std::string where = "id > " + std::to_string(after);
    if (!condition.empty()) where += " AND (" + std::string(condition) + ")";
    auto rows = db().select(name(), where, int64_t(std::max<size_t>(limit, 1)), "id");
    if (!rows) return std::nullopt;
    Page page;
    page.lastId = after;
    const SessionColumns columns(*rows);
    const StatsTimestampReader timestamps;
    while (rows->next()) {
        ++page.rows;
        page.lastId = rows->longLongIntForColumnIndex(columns.id);
        if (auto lesson = readLesson(*rows, columns, timestamps))
            page.lessons.push_back(std::make_shared<const LessonInfo>(std::move(*lesson)));
    }
    // A step that failed ends the rows early: no page rather than a short one taken for the end.
    if (db().connection().lastErrorCode() != 0) return std::nullopt;
    return page;
}

LessonInfoPtr LessonsStatsDBTable::loadLesson(int64_t rowId) {
    auto rows = db().select(name(), "id = " + std::to_string(rowId), 0, "");
    if (!rows || !rows->next()) return nullptr;
    auto lesson = lessonFromRow(rows.get());
    return lesson ? std::make_shared<const LessonInfo>(std::move(*lesson)) : nullptr;
}

std::optional<LessonInfo> LessonsStatsDBTable::lessonFromRow(const sqlite::ResultSet* row) {
    if (!row) return std::nullopt;
    return readLesson(*row, SessionColumns(*row), StatsTimestampReader());
}

}  // namespace wv
