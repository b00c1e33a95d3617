#include "cloud/WVCloud.h"

#include "cloud/CloudConstants.h"
#include "cloud/LogFlag.h"
#include "engine/Model.h"
#include "platform/foundation/Log.h"
#include "platform/plist/Value.h"

namespace wv {

WVCloud::WVCloud(ck::Container& container, UserDefaults& defaults, LessonStats& stats,
                 bool accountCheck, bool syncOnReady)
    : WVCloudLogic(container, defaults, stats, accountCheck), syncOnReady(syncOnReady) {}

void WVCloud::onReady() {
    if (!syncOnReady) return;
    Log::print("WVCloud READY (isAuthenticated = true)");
    if (isRunningTests()) return;
    startChain();
}

void WVCloud::startChain() {
    chainRetry_.cancel();
    if (stats().db().count(iCloudSyncDBTable::kName) == 0 ||
        defaults().objectForKey(kDownloadUnfinishedKey)) {
        fetchAllRecords();
    } else {
        subscriber.fetchAll([this](bool ok) { subscriberSync(ok); });
    }
}

void WVCloud::chainFailed(const std::optional<ck::Error>& error) {
    chainRetry_.failed(error, [this] {
        // Signed out meanwhile: signing in starts the chain anyway.
        if (accountStatus == ck::AccountStatus::Available) startChain();
    });
}

void WVCloud::changeFetchFailed(const std::optional<ck::Error>& error) {
    changeFetchRetry_.failed(
        error,
        [this] {
            if (accountStatus == ck::AccountStatus::Available) fetchChanges();
        },
        "the records it named were not stored");
}

void WVCloud::fetchAllRecords() {
    if (accountStatus != ck::AccountStatus::Available || fetcher.isBusy) {
        fetchAllRecordsDone(false);
        return;
    }
    fetcher.reset();
    defaults().setObject(kDownloadUnfinishedKey, plist::Value(true));
    fetcher.start(allRecordsQuery(), [this](bool ok) {
        fetcher.allQueriesCompleted(ok, [this](bool stored) { fetchAllRecordsDone(stored); });
    });
}

void WVCloud::fetchAllRecordsDone(bool ok) {
    Log::print("WVCloud fetchAllRecords: " + logFlag(ok) + ". " + fetcher.description());
    if (!ok) {
        chainFailed(fetcher.lastError);
        return;
    }
    defaults().removeObjectForKey(kDownloadUnfinishedKey);
    subscriber.fetchAll([this](bool subscribed) { subscriberSync(subscribed); });
}

void WVCloud::subscriberSync(bool ok) {
    Log::print("WVCloud subscriber sync: " + logFlag(ok) + ". " + "subscriptions count " +
               std::to_string(subscriber.subscriptions.size()));
    if (!ok) {
        chainFailed(subscriber.lastError);
        return;
    }
    if (changeFetcher.isBusy) {
        // A notification's fetch is running: the chain's own fetch follows it, so the push
        // step is not lost.
        chainWaiting_ = true;
        return;
    }
    startChangeFetch(Following::Chain);
}

void WVCloud::startChangeFetch(Following following, bool retried) {
    changeFetcher.start(
        [this, following, retried](bool ok) { changeFetchDone(ok, following, retried); });
}

void WVCloud::changeFetchDone(bool ok, Following following, bool retried) {
    Log::print("WVCloud change fetch: " + logFlag(ok) + ". " + changeFetcher.description());
    if (!ok) {
        if (changeFetcher.tokenExpired && !retried) {
            // A server that no longer knows the token may be a copy of itself from before it
            // (a backup put back): what was linked since may be gone from it, and nothing else
            // would send it again. The links are taken over as for another container; the
            // fetch, again from the server's first notification, links back each line whose
            // record the server holds, and the push that follows sends the others under their
            // names.
            Log::print("WVCloud change token expired: the lines linked are looked for again");
            pusher.pendingNames().takeOverLinks();
            startChangeFetch(Following::Chain, true);
            return;
        }
        const auto error = changeFetcher.lastError;
        endChangeFetch();
        if (following == Following::Chain) {
            chainFailed(error);
        } else {
            changeFetchFailed(error);
        }
        return;
    }
    const auto ids = changeFetcher.createdByLastFetch;
    if (following == Following::Chain) {
        fetcher.fetchChangedRecords(ids, [this](bool stored) { fetchAndSaveThenPush(stored); });
    } else {
        fetcher.fetchNotifiedRecords(ids, [this](bool stored) { fetchAndSaveDone(stored); });
    }
}

void WVCloud::fetchAndSaveThenPush(bool ok) {
    Log::print("WVCloud fetch and save: " + logFlag(ok) + ". " + fetcher.description());
    chainRetry_.succeeded();
    // The token moves only past what was stored; otherwise the next fetch asks again.
    if (ok) {
        changeFetcher.saveTempToken();
        changeFetchRetry_.succeeded();
    }
    const auto error = fetcher.lastError;
    endChangeFetch();
    if (!ok) changeFetchFailed(error);
    pusher.pushUnlinked([this](bool pushed) { pushDone(pushed); });
}

void WVCloud::fetchAndSaveDone(bool ok) {
    Log::print("WVCloud fetch and save: " + logFlag(ok) + ". " + fetcher.description());
    if (ok) {
        changeFetcher.saveTempToken();
        changeFetchRetry_.succeeded();
    }
    const auto error = fetcher.lastError;
    endChangeFetch();
    if (!ok) changeFetchFailed(error);
}

void WVCloud::pushDone(bool ok) {
    Log::print("WVCloud push to cloud: " + logFlag(ok) + ". " + "PUSHED " +
               std::to_string(pusher.pushedRecordsNumbers));
    Log::print("WVCloud synchronization complete");
    pushFinished(ok);
}

void WVCloud::endChangeFetch() {
    const bool more = changeFetcher.moreComing;
    changeFetcher.finished();
    if (chainWaiting_) {
        chainWaiting_ = false;
        refetchWanted_ = false;
        startChangeFetch(Following::Chain);
        return;
    }
    if (refetchWanted_ || more) {
        refetchWanted_ = false;
        startChangeFetch(Following::Notified);
    }
}

void WVCloud::fetchChanges() {
    if (changeFetcher.isBusy) {
        Log::print("WVCloud change fetch: false. " + changeFetcher.description());
        refetchWanted_ = true;
        return;
    }
    startChangeFetch(Following::Notified);
}

}  // namespace wv
