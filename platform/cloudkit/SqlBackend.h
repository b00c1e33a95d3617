#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/cloudkit/Backend.h"
#include "platform/cloudkit/SqlEngine.h"

namespace wv::ck {

// A container's semantics over an SQL engine: records with change tags, one rising sequence
// of changes, notifications of subscribed changes with tokens and cursors, key-value
// exchange, accounts, faults and quotas. Each call is one transaction of the engine's; a
// change takes its number under the engine's writers' lock, so numbers (and the record and
// notification row ids taken with it) rise in commit order and a reader never sees a number
// while a lower one is still to commit.
// A store holds one container's data and says which; one made for another container is
// refused. It also carries an identity, made when it is first opened (a store made before
// identities existed gets one then); a store the engine finds rebuilt from a copy of itself
// (a server restored from a dump) gets a new one, since what it holds went back in time.
//
// A stored record that cannot be read (a field whose value disagrees with its type, of a type
// no installation writes, without a value, or a value over kMaxFieldBytes, which is not read
// at all) is named in the log and taken as absent: a query leaves it out, a fetch by ID
// reports it as an unknown item.
class SqlBackend : public Backend {
  public:
    static constexpr int kSchemaVersion = 1;
    static constexpr int kMaxRecordsPerModify = 400;
    static constexpr int64_t kDefaultPageSize = 200;
    static constexpr int64_t kDefaultNotificationLimit = 1000;
    static constexpr int64_t kKeyValueQuotaBytes = 1024 * 1024;
    static constexpr int64_t kKeyValueQuotaKeys = 1024;
    // No cloud record holds more: a larger value (written by hand or by another tool) would be
    // held in memory whole, a page of such records at once, before anyone could refuse it.
    static constexpr int64_t kMaxFieldBytes = 1024 * 1024;

    SqlBackend(std::unique_ptr<SqlEngine> engine, std::string containerIdentifier);
    ~SqlBackend() override;

    std::optional<Error> open() override;
    std::optional<Error> create() override;
    std::string identity() const override;
    std::string location() const override;
    void interrupt() override;
    void setChangeHandler(std::function<void()> handler) override;
    void setClock(std::function<double()> now) override;
    void setAnnouncesRetries(bool on) override;

    AccountResult accountStatus(const Caller& caller) override;
    std::optional<Error> registerForPushes(const Caller& caller) override;
    PollResult poll(const Caller& caller, int64_t keyValueCursor) override;

    ModifyResult modifyRecords(const Caller& caller, Scope scope,
                               const std::vector<Record>& recordsToSave,
                               const std::vector<RecordID>& recordIDsToDelete) override;
    QueryPage query(const Caller& caller, Scope scope, const std::optional<Query>& query,
                    const std::optional<QueryCursor>& cursor, int64_t limit) override;
    FetchResult fetchRecords(const Caller& caller, Scope scope,
                             const std::vector<RecordID>& recordIDs) override;
    NotificationPage fetchNotificationChanges(const Caller& caller,
                                              const std::optional<ServerChangeToken>& token,
                                              int64_t limit) override;
    SubscriptionsResult fetchAllSubscriptions(const Caller& caller, Scope scope) override;
    SubscriptionResult saveSubscription(const Caller& caller, Scope scope,
                                        const Subscription& subscription) override;
    KeyValueExchange exchangeKeyValues(const Caller& caller, const KeyValues& dirty,
                                       int64_t cursor) override;

    std::optional<Error> setAccountStatus(const std::string& installation,
                                          std::optional<AccountStatus> status) override;
    std::optional<Error> setNetworkDown(const std::string& installation, bool down) override;
    std::optional<Error> setHold(const std::string& installation, bool hold) override;
    std::optional<Error> addFault(const Fault& fault) override;
    std::optional<Error> clearFaults() override;
    std::optional<Error> setSetting(const std::string& key, const std::string& value) override;
    std::optional<Error> resetEpoch() override;
    Table inspect(const std::string& table) override;

  protected:
    SqlEngine& engine() { return *engine_; }

  private:
    struct Impl;
    std::unique_ptr<SqlEngine> engine_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace wv::ck
