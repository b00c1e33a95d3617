/*
 * Keeps the "cloud_pending" table, which holds at most one record name per local id because
 * local_id is the primary key. Names are looked up by id, by a batch of ids or by name, and
 * removed by name, by a batch of ids or all at once. takeOverLinks copies every complete link from
 * the iCloudSyncDBTable table into this one and then empties that table, both in one transaction.
 * Every write is followed by db().logError().
 */
#include "cloud/PendingRecordNames.h"

#include "cloud/iCloudSyncDBTable.h"

namespace wv {

PendingRecordNames::PendingRecordNames(DB& db) : DBTable(db, kName) {
    db.connection().executeUpdate(
        "CREATE TABLE IF NOT EXISTS cloud_pending(local_id integer primary key, CKRecordID TEXT)");
    db.logError();
    // The index on CKRecordID serves the lookups and deletes by name in localIdFor and remove.
    db.connection().executeUpdate(
        "CREATE INDEX IF NOT EXISTS cloud_pending_record_name ON cloud_pending(CKRecordID)");
    db.logError();
}

std::optional<std::string> PendingRecordNames::nameFor(int64_t localId) {
    auto rs = db().connection().executeQuery(
        "SELECT CKRecordID FROM cloud_pending WHERE local_id = ?", {std::to_string(localId)});
    if (!rs || !rs->next()) return std::nullopt;
    return rs->stringForColumnIndex(0);
}

std::unordered_map<int64_t, std::string> PendingRecordNames::all() {
    std::unordered_map<int64_t, std::string> names;
    auto rs = db().connection().executeQuery("SELECT local_id, CKRecordID FROM cloud_pending");
    while (rs && rs->next())
        names[rs->longLongIntForColumnIndex(0)] = rs->stringForColumnIndex(1).value_or("");
    return names;
}

std::optional<std::unordered_map<int64_t, std::string>> PendingRecordNames::namesFor(
    const std::vector<int64_t>& localIds) {
    std::unordered_map<int64_t, std::string> names;
    // An empty list yields an empty map, not an absent one, and runs no query.
    if (localIds.empty()) return names;
    // Whole numbers only, so they can stand in the statement itself.
    std::string list;
    // For example, ids {3, 17} build the text "3,17".
    for (int64_t id : localIds) list += (list.empty() ? "" : ",") + std::to_string(id);
    auto rs = db().connection().executeQuery(
        "SELECT local_id, CKRecordID FROM cloud_pending WHERE local_id IN (" + list + ")");
    if (!rs) {
        db().logError();
        return std::nullopt;
    }
    while (rs->next())
        names[rs->longLongIntForColumnIndex(0)] = rs->stringForColumnIndex(1).value_or("");
    // An error while stepping through the rows makes the whole answer absent, never a partial map.
    if (db().connection().lastErrorCode() != 0) return std::nullopt;
    return names;
}

std::optional<int64_t> PendingRecordNames::localIdFor(const std::string& recordName) {
    auto rs = db().connection().executeQuery(
        "SELECT local_id FROM cloud_pending WHERE CKRecordID = ? LIMIT 1", {recordName});
    if (!rs || !rs->next()) return std::nullopt;
    return rs->longLongIntForColumnIndex(0);
}

bool PendingRecordNames::add(int64_t localId, const std::string& recordName) {
    // Adding a name for an id that already has one replaces it, since local_id is the primary key.
    const bool ok = db().connection().executeUpdate(
        "INSERT OR REPLACE INTO cloud_pending (local_id, CKRecordID) values (?, ?)",
        std::vector<sqlite::Value>{localId, recordName});
    db().logError();
    return ok;
}

void PendingRecordNames::remove(const std::string& recordName) {
    db().connection().executeUpdate("DELETE FROM cloud_pending WHERE CKRecordID = ?",
                                    std::vector<sqlite::Value>{recordName});
    db().logError();
}

void PendingRecordNames::removeLocalIds(const std::vector<int64_t>& localIds) {
    if (localIds.empty()) return;
    // Whole numbers only, so they can stand in the statement itself: one statement for a
    // slice of confirmations instead of one each.
    std::string list;
    for (int64_t id : localIds) list += (list.empty() ? "" : ",") + std::to_string(id);
    db().connection().executeUpdate("DELETE FROM cloud_pending WHERE local_id IN (" + list + ")");
    db().logError();
}

void PendingRecordNames::takeOverLinks() {
    // The copy and the delete run inside one transaction, which is committed only after both.
    auto transaction = db().transaction();
    // Links whose id or name is NULL are not copied. The name a link brings replaces any pending
    // name its id already had.
    db().connection().executeUpdate(
        std::string("INSERT OR REPLACE INTO cloud_pending (local_id, CKRecordID) SELECT local_id,"
                    " CKRecordID FROM ") +
        iCloudSyncDBTable::kName + " WHERE local_id IS NOT NULL AND CKRecordID IS NOT NULL");
    db().logError();
    // This deletes every row, including the incomplete links the copy skipped.
    db().connection().executeUpdate(std::string("DELETE FROM ") + iCloudSyncDBTable::kName);
    db().logError();
    transaction.commit();
}

void PendingRecordNames::removeAll() {
    db().connection().executeUpdate("DELETE FROM cloud_pending");
    db().logError();
}

}  // namespace wv
