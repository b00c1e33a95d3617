/*
 * Wraps the cloud_sync table with statements on the statistics DB's connection. Writes print their
 * errors through logError, and reads give empty results when a statement fails. Lookups go by the
 * local_id or the CKRecordID column, each backed by its own index.
 */
#include "cloud/iCloudSyncDBTable.h"

#include <algorithm>

namespace wv {

iCloudSyncDBTable::iCloudSyncDBTable(DB& db) : DBTable(db, kName) {
    db.createTable(kName, kColumns);
    // A start with many linked records, and every fetched record, look rows up by these.
    db.connection().executeUpdate(
        "CREATE INDEX IF NOT EXISTS cloud_sync_local_id ON cloud_sync(local_id)");
    db.logError();
    db.connection().executeUpdate(
        "CREATE INDEX IF NOT EXISTS cloud_sync_record_name ON cloud_sync(CKRecordID)");
    db.logError();
}

std::optional<int64_t> iCloudSyncDBTable::insert(int64_t localId, const std::string& recordName) {
    return db().insert({{"local_id", localId}, {"CKRecordID", recordName}}, name());
}

bool iCloudSyncDBTable::insertUnlessLinked(int64_t localId, const std::string& recordName) {
    // The existence check and the insert are one statement, so this statement links a name at most
    // once. The result tells only whether the statement ran, not whether a row was added.
    const bool ok = db().connection().executeUpdate(
        "INSERT INTO cloud_sync (local_id, CKRecordID) SELECT ?, ? WHERE NOT EXISTS "
        "(SELECT 1 FROM cloud_sync WHERE CKRecordID = ?)",
        std::vector<sqlite::Value>{localId, recordName, recordName});
    db().logError();
    return ok;
}

bool iCloudSyncDBTable::hasRecordName(const std::string& recordName) {
    auto rs = db().connection().executeQuery(
        "SELECT id FROM cloud_sync WHERE CKRecordID = ? LIMIT 1", {recordName});
    return rs && rs->next();
}

bool iCloudSyncDBTable::hasLocalId(int64_t localId) {
    auto rs = db().connection().executeQuery("SELECT id FROM cloud_sync WHERE local_id = ? LIMIT 1",
                                             {std::to_string(localId)});
    return rs && rs->next();
}

std::unordered_set<int64_t> iCloudSyncDBTable::linkedLocalIds(const std::vector<int64_t>& among) {
    constexpr size_t kPerStatement = 500;
    std::unordered_set<int64_t> ids;
    // With 1200 ids this runs three statements of 500, 500 and 200 ids; with none, it runs no
    // statement and returns an empty set.
    for (size_t first = 0; first < among.size(); first += kPerStatement) {
        // Whole numbers only, so they can stand in the statement itself.
        std::string list;
        for (size_t i = first; i < std::min(among.size(), first + kPerStatement); ++i)
            list += (list.empty() ? "" : ",") + std::to_string(among[i]);
        auto rs = db().connection().executeQuery(
            "SELECT local_id FROM cloud_sync WHERE local_id IN (" + list + ")");
        // A failed statement is printed and adds nothing; the other chunks still run.
        if (!rs) db().logError();
        while (rs && rs->next()) ids.insert(rs->longLongIntForColumnIndex(0));
    }
    return ids;
}

std::unordered_set<std::string> iCloudSyncDBTable::linkedRecordNames() {
    std::unordered_set<std::string> names;
    auto rs = db().connection().executeQuery("SELECT CKRecordID FROM cloud_sync");
    while (rs && rs->next())
        if (auto name = rs->stringForColumnIndex(0)) names.insert(*name);
    return names;
}

void iCloudSyncDBTable::removeAll() {
    // Empties the table without dropping it or its indexes.
    db().connection().executeUpdate("DELETE FROM cloud_sync");
    db().logError();
}

}  // namespace wv
