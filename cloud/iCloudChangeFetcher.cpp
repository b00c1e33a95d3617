/*
 * Reads the container's notifications in one fetch per start(), beginning from the token kept in
 * user defaults under changeTokenKey. Each notification adds its record ID to the created, updated
 * or deleted list as it arrives. The completion then either records the error, dropping the token
 * when the server calls it expired, or keeps the new token in tmpChangeToken and notes whether
 * more is waiting. Nothing is written to defaults until saveTempToken(), so a caller that fails to
 * store the named records is shown them again on the next fetch.
 */
#include "cloud/iCloudChangeFetcher.h"

#include <memory>

#include "platform/cloudkit/FetchNotificationChangesOperation.h"
#include "platform/foundation/Log.h"
#include "platform/plist/Value.h"

namespace wv {

iCloudChangeFetcher::iCloudChangeFetcher(ck::Container& container, UserDefaults& defaults,
                                         std::string changeTokenKey)
    : container(container), changeTokenKey(std::move(changeTokenKey)), defaults_(defaults) {}

void iCloudChangeFetcher::start(Continuation continuation) {
    // The token is read when the operation is made, so a token saved or dropped after this only
    // affects the next start().
    auto operation = std::make_shared<ck::FetchNotificationChangesOperation>(loadToken());
    // Only the state of the latest fetch is cleared; the three running lists keep growing over the
    // whole run.
    createdByLastFetch.clear();
    moreComing = false;
    tokenExpired = false;
    lastError.reset();
    operation->setNotificationChangedBlock(
        [this](const ck::QueryNotification& notification) { notificationChanged(notification); });
    // The block captures a plain pointer rather than the shared pointer, so the operation does not
    // own itself through its own block; the pointer is read only when the completion runs.
    ck::FetchNotificationChangesOperation* raw = operation.get();
    operation->setFetchNotificationChangesCompletionBlock(
        [this, raw, continuation](const auto& token, const auto& error) {
            fetchCompleted(token, error, raw->moreComing(), continuation);
        });
    isBusy = true;
    container.addOperation(operation);
}

std::optional<ck::ServerChangeToken> iCloudChangeFetcher::loadToken() const {
    auto value = defaults_.objectForKey(changeTokenKey);
    if (!value) return std::nullopt;
    const plist::Data* data = value->get<plist::Data>();
    // A value of another plist type under the key counts as no token, so the fetch starts from the
    // beginning.
    if (!data) return std::nullopt;
    return ck::ServerChangeToken::unarchive(*data);
}

void iCloudChangeFetcher::storeToken(const ck::ServerChangeToken& token) {
    defaults_.setObject(changeTokenKey, plist::Value(token.archive()));
}

void iCloudChangeFetcher::saveTempToken() {
    if (!tmpChangeToken) return;
    storeToken(*tmpChangeToken);
    tmpChangeToken.reset();
    Log::print("iCloud CHANGE TOKEN saved");
}

void iCloudChangeFetcher::dropToken() {
    defaults_.removeObjectForKey(changeTokenKey);
    tmpChangeToken.reset();
}

void iCloudChangeFetcher::notificationChanged(const ck::QueryNotification& notification) {
    // Only query notifications that name a record are sorted; any other kind is ignored.
    if (!notification.isQueryNotification() || !notification.recordID) return;
    const ck::RecordID& id = *notification.recordID;
    switch (notification.queryNotificationReason) {
        case ck::QueryNotification::RecordUpdated:
            recordIDsUpdated.push_back(id);
            break;
        case ck::QueryNotification::RecordDeleted:
            recordIDsDeleted.push_back(id);
            break;
        // Any reason other than updated or deleted counts as a creation, and is also noted for the
        // latest fetch.
        default:
            recordIDsCreated.push_back(id);
            createdByLastFetch.push_back(id);
            break;
    }
}

void iCloudChangeFetcher::fetchCompleted(const std::optional<ck::ServerChangeToken>& token,
                                         const std::optional<ck::Error>& error, bool more,
                                         const Continuation& continuation) {
    if (error) {
        if (!error->logged)
            Log::print("fetchNotificationChangesCompletionBlock ERROR: " + error->description());
        lastError = error;
        if (error->code() == ck::ErrorCode::ChangeTokenExpired) {
            // Kept, it would refuse every later fetch too.
            dropToken();
            tokenExpired = true;
        }
        if (continuation) continuation(false);
        return;
    }
    // Set only on success; after an error it keeps the false that start() gave it.
    moreComing = more;
    if (token) {
        tmpChangeToken = token;
        Log::print("iCloud NEW CHANGE TOKEN received. Call saveTempToken to save it");
    }
    if (continuation) continuation(true);
}

std::string iCloudChangeFetcher::description() const {
    return "CREATED " + std::to_string(recordIDsCreated.size()) + "; UPDATED " +
           std::to_string(recordIDsUpdated.size()) + "; DELETED " +
           std::to_string(recordIDsDeleted.size()) + " ";
}

}  // namespace wv
