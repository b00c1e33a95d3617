#include "cloud/WVCloudLogic.h"

#include <algorithm>
#include <unordered_set>

#include "cloud/CloudConstants.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/plist/Value.h"

namespace wv {

WVCloudLogic::WVCloudLogic(ck::Container& container, UserDefaults& defaults, LessonStats& stats,
                           bool accountCheck)
    : container(container),
      publicDB(container.publicCloudDatabase()),
      privateDB(container.privateCloudDatabase()),
      pusher(privateDB, stats, kLessonRecordType),
      deleter(privateDB),
      fetcher(privateDB, stats),
      subscriber(privateDB, kLessonRecordType),
      changeFetcher(container, defaults, kChangeTokenKey),
      stats_(stats),
      defaults_(defaults) {
    if (!accountCheck) return;
    // Followed for the whole run: a sign-out stops the queueing, a sign-in syncs again.
    accountObserver_ = NotificationCenter::defaultCenter().addObserver(
        ck::ContainerCore::kAccountChangedNotification, &container,
        [this](const Notification&) { checkAccountStatus(); });
    checkAccountStatus();
}

WVCloudLogic::~WVCloudLogic() {
    if (accountObserver_) NotificationCenter::defaultCenter().removeObserver(accountObserver_);
    if (batchTimer) batchTimer->invalidate();
}

void WVCloudLogic::checkAccountStatus() {
    container.accountStatusWithCompletionHandler(
        [this](ck::AccountStatus status, const std::optional<ck::Error>& error) {
            accountStatusReceived(status, error);
        });
}

void WVCloudLogic::accountStatusReceived(ck::AccountStatus status,
                                         const std::optional<ck::Error>& error) {
    const ck::AccountStatus previous = accountStatus;
    accountStatus = status;
    const bool available = status == ck::AccountStatus::Available;
    if (!available) {
        // What was queued, or failed to go up, goes up with the next synchronisation's push
        // step instead.
        batchQueue.clear();
        if (batchTimer) batchTimer->invalidate();
        batchTimer.reset();
        pushRetry_.cancel();
    } else if (previous != ck::AccountStatus::Available ||
               container.containerIdentity() != adoptedContainer_) {
        adoptAccount();
        onReady();
    }
    Log::print(std::string("WVCloud isAuthenticated ") + (available ? "true" : "false") +
               ", status: " + std::to_string(int(status)));
    // A status that could not be learnt brings no news when it can be learnt again (a
    // container refused at its opening is not even polled): nothing else would ask again.
    if (error) {
        accountRetry_.failed(error, [this] { checkAccountStatus(); });
    } else {
        accountRetry_.succeeded();
    }
}

// What was linked stays to be sent under the names it had: a container that holds those
// records already (the same container under a new identity, an account signed in again)
// then confirms them instead of taking a second copy.
void WVCloudLogic::adoptAccount() {
    const std::string& account = container.core()->configuration().account;
    const std::string identity = container.containerIdentity();
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto value = defaults_.objectForKey(key);
        const std::string* s = value ? value->get<std::string>() : nullptr;
        return s ? std::optional(*s) : std::nullopt;
    };
    const auto accountBefore = text(kSyncedAccountKey);
    const auto containerBefore = text(kSyncedContainerKey);
    std::optional<std::string> forgotten;
    // Both read back from the user defaults, which anyone may edit: logged as outside text.
    if (accountBefore && *accountBefore != account) {
        forgotten = "WVCloud account changed: forgetting the links of " + logText(*accountBefore);
    } else if (containerBefore && !identity.empty() && *containerBefore != identity) {
        forgotten =
            "WVCloud container changed: forgetting the links to " + logText(*containerBefore);
    }
    if (forgotten) {
        Log::print(*forgotten);
        pusher.pendingNames().takeOverLinks();
        changeFetcher.dropToken();
    }
    defaults_.setObject(kSyncedAccountKey, plist::Value(account));
    // Links made before containers had identities were made with this one, as far as can be
    // known: they are kept.
    if (!identity.empty()) defaults_.setObject(kSyncedContainerKey, plist::Value(identity));
    adoptedContainer_ = identity;
}

void WVCloudLogic::addLessonToBatch(LessonInfoPtr lesson) {
    if (accountStatus != ck::AccountStatus::Available || !lesson) return;
    batchQueue.push_back(std::move(lesson));
    if (batchTimer) return;
    Log::print("WVCloud going to create batch timer for 1.0 secons");
    batchTimer = Timer::scheduled(kBatchInterval, false, [this](Timer&) { flushBatch(); });
}

void WVCloudLogic::flushBatch() {
    if (batchTimer) batchTimer->invalidate();
    batchTimer.reset();
    std::vector<LessonInfoPtr> taken;
    taken.swap(batchQueue);
    if (accountStatus != ck::AccountStatus::Available) {
        Log::print("WVCloud batch queue PUSHED " + std::to_string(pusher.pushedRecordsNumbers));
        return;
    }
    addUnconfirmed(taken);
    pusher.pushLessons(std::move(taken), [this](bool ok) {
        Log::print("WVCloud batch queue PUSHED " + std::to_string(pusher.pushedRecordsNumbers));
        pushFinished(ok);
    });
}

void WVCloudLogic::addUnconfirmed(std::vector<LessonInfoPtr>& lessons) {
    std::unordered_set<int64_t> held;
    for (const auto& lesson : lessons)
        if (lesson) held.insert(lesson->id);
    std::vector<int64_t> ids;
    for (const auto& [id, name] : pusher.pendingNames().all())
        if (!held.count(id)) ids.push_back(id);
    // The older lines first, as they were finished.
    std::sort(ids.begin(), ids.end());
    std::vector<LessonInfoPtr> unconfirmed;
    for (int64_t id : ids)
        if (auto lesson = stats().lessonsDB().loadLesson(id)) unconfirmed.push_back(lesson);
    lessons.insert(lessons.begin(), unconfirmed.begin(), unconfirmed.end());
}

void WVCloudLogic::pushFinished(bool ok) {
    if (ok) {
        pushRetry_.succeeded();
        return;
    }
    pushRetry_.failed(pusher.lastError, [this] { flushBatch(); });
}

}  // namespace wv
