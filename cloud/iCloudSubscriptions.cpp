/*
 * Chains three steps through completions. fetchAll asks the database for every subscription, and
 * fetchAllCompleted keeps the result or the error. subscribeIfNeeded then either reports the
 * outcome or, when the list is empty, calls makeSubscription, whose result subscribed logs and
 * passes on. Each step after the fetch runs inside the completion of the step before it.
 */
#include "cloud/iCloudSubscriptions.h"

#include "cloud/LogFlag.h"
#include "platform/foundation/Log.h"

namespace wv {

void iCloudSubscriptions::fetchAll(Completion completion) {
    lastError.reset();
    cloudDB_.fetchAllSubscriptionsWithCompletionHandler(
        [this, completion](const auto& fetched, const auto& error) {
            fetchAllCompleted(fetched, error,
                              [this, completion](bool ok) { subscribeIfNeeded(ok, completion); });
        });
}

void iCloudSubscriptions::fetchAllCompleted(
    const std::optional<std::vector<ck::Subscription>>& fetched,
    const std::optional<ck::Error>& error, const Completion& next) {
    if (error) {
        if (!error->logged) Log::print("fetchAllSubscriptions error: " + error->description());
        lastError = error;
        next(false);
        return;
    }
    // A success without a list keeps the subscriptions held from before, and wasFetched then
    // follows them.
    if (fetched) subscriptions = *fetched;
    wasFetched = !subscriptions.empty();
    next(true);
}

void iCloudSubscriptions::subscribeIfNeeded(bool ok, const Completion& completion) {
    Log::print(std::string("WVCloud subscriptions fetch: ") + logFlag(ok) + " ");
    Log::print("WVCloud subscriptions count: " + std::to_string(subscriptions.size()) + " ");
    if (!ok) {
        if (completion) completion(false);
    } else if (subscriptions.empty()) {
        makeSubscription([this, completion](bool saved) { subscribed(saved, completion); });
    } else if (completion) {
        completion(true);
    }
}

void iCloudSubscriptions::makeSubscription(Completion completion) {
    // With this base version, a database that holds nothing makes the whole fetchAll end with
    // false.
    if (completion) completion(false);
}

void iCloudSubscriptions::subscriptionSaved(const std::optional<ck::Subscription>& saved,
                                            const std::optional<ck::Error>& error,
                                            const Completion& completion) {
    if (error) {
        if (!error->logged) Log::print("save subscription error: " + error->description());
        lastError = error;
        if (completion) completion(false);
        return;
    }
    // The saved subscription joins the held list, so it is counted in the logged total until a
    // later fetch replaces the list.
    if (saved) subscriptions.push_back(*saved);
    if (completion) completion(true);
}

void iCloudSubscriptions::subscribed(bool ok, const Completion& completion) {
    Log::print(std::string("WVCloud subscribe: ") + logFlag(ok) + " ");
    if (completion) completion(ok);
}

}  // namespace wv
