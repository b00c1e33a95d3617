/*
 * Holds a full download's rows in a temporary SQLite table, sorted by time, local id and name
 * through one index, and hands them back in slices. `clear` creates and empties the table, and
 * must come before `add`. `first` reads the next slice, with whether each name is already linked
 * in cloud_sync or queued in cloud_pending. `dropFirst` deletes that same slice, because both use
 * kOrder. `unlinkedAlike` looks for a kept row equal to a given one that neither table claims.
 */
#include "cloud/DownloadedRecords.h"

#include <algorithm>

#include "cloud/PendingRecordNames.h"
#include "cloud/iCloudSyncDBTable.h"

namespace wv {

namespace {

// Ties at the same time and local id fall to the name, the primary key, so the order is total and
// `dropFirst(n)` removes exactly the rows `first(n)` returned.
constexpr const char* kOrder = " ORDER BY at, local_id, name";
// Well below SQLite's bound on the values of one statement.
constexpr size_t kRowsPerStatement = 50;

// Double quotes make the column name an identifier even where it clashes with an SQL keyword.
std::string sqlName(const std::string& column) { return "\"" + column + "\""; }

}  // namespace

DownloadedRecords::DownloadedRecords(DB& db, std::vector<std::string> columns)
    : db_(db), columns_(std::move(columns)) {}

bool DownloadedRecords::clear() {
    // The row columns have no type: each value keeps the one it was given, and the read
    // asks for it back.
    std::string create =
        "CREATE TEMP TABLE IF NOT EXISTS cloud_download(name TEXT PRIMARY KEY, at INTEGER,"
        " local_id INTEGER";
    for (const auto& column : columns_) create += ", " + sqlName(column);
    create += ")";
    auto& connection = db_.connection();
    bool ok = connection.executeUpdate(create);
    ok = ok && connection.executeUpdate(
                   "CREATE INDEX IF NOT EXISTS temp.cloud_download_order"
                   " ON cloud_download(at, local_id, name)");
    // The && chain stops at the first failing statement, and the error is logged once.
    ok = ok && connection.executeUpdate("DELETE FROM temp.cloud_download");
    if (!ok) db_.logError();
    return ok;
}

bool DownloadedRecords::add(const std::vector<Kept>& rows) {
    // OR IGNORE with name as primary key keeps the first row given under a name and drops later
    // ones.
    std::string head = "INSERT OR IGNORE INTO temp.cloud_download (name, at, local_id";
    std::string place = "(?, ?, ?";
    for (const auto& column : columns_) {
        head += ", " + sqlName(column);
        place += ", ?";
    }
    head += ") VALUES ";
    place += ")";
    // Many rows a statement: each statement is prepared afresh, which would cost more than
    // the row itself.
    for (size_t first = 0; first < rows.size(); first += kRowsPerStatement) {
        const size_t end = std::min(rows.size(), first + kRowsPerStatement);
        std::string sql = head;
        std::vector<sqlite::Value> values;
        for (size_t i = first; i < end; ++i) {
            const Kept& kept = rows[i];
            // A row with another column count returns false before this statement runs, while
            // statements of earlier chunks stay written. Values are bound in the row's own order,
            // so it must follow `columns_`.
            if (kept.row.size() != columns_.size()) return false;
            sql += (i == first ? "" : ", ") + place;
            values.insert(values.end(), {kept.name, kept.time, kept.localId});
            for (const auto& [column, value] : kept.row) values.push_back(value);
        }
        // 120 rows go as three statements of 50, 50 and 20 rows.
        if (!db_.connection().executeUpdate(sql, values)) {
            db_.logError();
            return false;
        }
    }
    return true;
}

std::optional<std::vector<DownloadedRecords::Entry>> DownloadedRecords::first(size_t count) {
    // Row ids start at 1, so 0 stands for no pending row.
    std::string select =
        "SELECT d.name, EXISTS(SELECT 1 FROM " + std::string(iCloudSyncDBTable::kName) +
        " s WHERE s.CKRecordID = d.name), coalesce((SELECT p.local_id FROM " +
        std::string(PendingRecordNames::kName) + " p WHERE p.CKRecordID = d.name LIMIT 1), 0)";
    // Each column adds two result columns, its typeof and its value aliased v<i>. For i = 1 these
    // are indexes 5 and 6.
    for (size_t i = 0; i < columns_.size(); ++i) {
        const std::string column = "d." + sqlName(columns_[i]);
        select += ", typeof(" + column + "), " + column + " AS v" + std::to_string(i);
    }
    select += " FROM temp.cloud_download d" + std::string(kOrder) + " LIMIT " +
              std::to_string(count);
    std::vector<Entry> entries;
    auto rs = db_.connection().executeQuery(select);
    if (!rs) {
        db_.logError();
        return std::nullopt;
    }
    while (rs->next()) {
        Entry entry;
        entry.name = rs->stringForColumnIndex(0).value_or("");
        entry.linked = rs->longLongIntForColumnIndex(1) != 0;
        if (const int64_t from = rs->longLongIntForColumnIndex(2); from > 0) entry.sentFrom = from;
        for (size_t i = 0; i < columns_.size(); ++i) {
            const int at = 3 + 2 * int(i);
            const std::string type = rs->stringForColumnIndex(at).value_or("null");
            sqlite::Value value = nullptr;
            // The stored type picks the reader, so an integer comes back as an integer and a real
            // as a double. Null and any other type leave the value null.
            if (type == "integer") {
                value = rs->longLongIntForColumnIndex(at + 1);
            } else if (type == "real") {
                value = rs->doubleForColumn("v" + std::to_string(i));
            } else if (type == "text") {
                value = rs->stringForColumnIndex(at + 1).value_or("");
            }
            entry.row.emplace_back(columns_[i], std::move(value));
        }
        entries.push_back(std::move(entry));
    }
    // A step that failed ends the rows as the last one does.
    if (db_.connection().lastErrorCode() != 0) {
        db_.logError();
        return std::nullopt;
    }
    return entries;
}

std::optional<std::string> DownloadedRecords::unlinkedAlike(int64_t time,
                                                            const RowDictionary& row) {
    // A row with another column count returns none without querying.
    if (row.size() != columns_.size()) return std::nullopt;
    // The time narrows it to a few rows through the order's index; the columns decide.
    std::string select = "SELECT d.name FROM temp.cloud_download d WHERE d.at = ?";
    std::vector<sqlite::Value> values = {time};
    for (const auto& [column, value] : row) {
        // IS rather than = lets a null value match a null column.
        select += " AND d." + sqlName(column) + " IS ?";
        values.push_back(value);
    }
    select += " AND NOT EXISTS(SELECT 1 FROM " + std::string(iCloudSyncDBTable::kName) +
              " s WHERE s.CKRecordID = d.name) AND NOT EXISTS(SELECT 1 FROM " +
              std::string(PendingRecordNames::kName) + " p WHERE p.CKRecordID = d.name)" + kOrder +
              " LIMIT 1";
    // Prepared for its values' own types: a time bound as text would equal no real.
    auto query = db_.connection().prepareQuery(select);
    sqlite::ResultSet* rs = query ? query->run(values) : nullptr;
    if (!rs) {
        db_.logError();
        return std::nullopt;
    }
    // No matching row gives none without logging, as a read failure does.
    if (!rs->next()) return std::nullopt;
    return rs->stringForColumnIndex(0);
}

// The same order and LIMIT as `first`, so passing the count `first` returned drops exactly those
// rows.
bool DownloadedRecords::dropFirst(size_t count) {
    const bool ok = db_.connection().executeUpdate(
        "DELETE FROM temp.cloud_download WHERE name IN (SELECT name FROM temp.cloud_download" +
        std::string(kOrder) + " LIMIT " + std::to_string(count) + ")");
    if (!ok) db_.logError();
    return ok;
}

}  // namespace wv
