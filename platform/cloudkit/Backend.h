#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/cloudkit/Error.h"
#include "platform/cloudkit/Query.h"
#include "platform/cloudkit/QueryCursor.h"
#include "platform/cloudkit/QueryNotification.h"
#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/ServerChangeToken.h"
#include "platform/cloudkit/Subscription.h"
#include "platform/plist/Forward.h"

namespace wv::ck {

enum class AccountStatus : int {
    CouldNotDetermine = 0,
    Available = 1,
    Restricted = 2,
    NoAccount = 3
};

enum class Scope { Public = 1, Private = 2 };

// Who calls: an installation (one data folder of the program) signed in to an account.
struct Caller {
    std::string installation;
    std::string account;
};

struct ModifyResult {
    std::vector<Record> saved;
    std::vector<RecordID> deleted;
    std::optional<Error> error;  // a partial failure lists the records that failed
};

struct QueryPage {
    std::vector<Record> records;
    std::optional<QueryCursor> cursor;  // none on the last page
    std::optional<Error> error;
};

struct FetchedRecord {
    RecordID recordID;
    std::optional<Record> record;
    std::optional<Error> error;
};

struct FetchResult {
    std::vector<FetchedRecord> items;  // in the order asked
    std::optional<Error> error;
};

struct NotificationPage {
    std::vector<QueryNotification> notifications;
    std::optional<ServerChangeToken> token;  // always a new one unless the call failed
    bool moreComing = false;
    std::optional<Error> error;
};

struct SubscriptionsResult {
    std::vector<Subscription> subscriptions;
    std::optional<Error> error;
};

struct SubscriptionResult {
    std::optional<Subscription> subscription;
    std::optional<Error> error;
};

struct AccountResult {
    AccountStatus status = AccountStatus::CouldNotDetermine;
    std::optional<Error> error;
};

using KeyValues = std::vector<std::pair<std::string, plist::Value>>;

struct KeyValueExchange {
    KeyValues changes;                  // others' values newer than the cursor
    std::vector<std::string> rejected;  // own keys refused as over the account's quota
    // Nothing was written: another installation wrote one of the keys sent after the cursor.
    // Its entries are in `changes`, for the sender to merge over and send again.
    bool conflict = false;
    int64_t cursor = 0;
    std::optional<Error> error;
};

// What the push poll learns about one installation.
struct PollResult {
    bool push = false;  // new notifications of others since its push cursor
    // Others wrote key-value entries past its cursor (all of theirs for a cursor past the
    // account's newest entry, which an exchange reads from the beginning).
    bool keyValuesChanged = false;
    AccountResult account;
    // Whether `account` is what the store holds: a poll that failed before it read the account
    // (a store that cannot be reached or opened, a session the server ended) knows nothing new
    // of it.
    bool accountRead = true;
    // The poll itself failed. The account is still what was read before the failure, if it
    // was: a store that cannot say what changed knows the account no less.
    std::optional<Error> error;
};

// A fault armed through the control surface: the next `count` calls of `kind` (or, with a
// record name, the next saves or fetches of that record) by the installation ("*": any)
// fail with `code`.
struct Fault {
    std::string installation = "*";
    std::string kind;
    std::string recordName;
    int64_t count = 1;
    ErrorCode code = ErrorCode::InternalError;
};

// One table of the inspection, as text.
struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::optional<Error> error;
};

// The server side of the cloud stand-in. A container calls it from its worker thread only,
// one call at a time; several processes (and several backends in one process) may share the
// store behind it, which keeps every change atomic and every control visible to all.
// Every call first applies the controls of the calling installation: network down, an
// account status other than available (private data then fails as not authenticated), and
// armed faults.
class Backend {
  public:
    virtual ~Backend() = default;

    // Opens the store, making it where its folder or database holds none; an error names
    // what is wrong and leaves the store as it was. Only a refusal (BadContainer) is
    // returned; a store that cannot be reached now (a server that does not answer or refuses
    // the login, a folder on a disk not mounted) is no refusal. Either is named in the log,
    // and later calls fail the same way without touching the store until a wait that grows by
    // the cause is over (see Backoff); the call after it tries again, so a store put right or
    // back is used in the same run, and a server that refuses a login is offered it once per
    // wait.
    virtual std::optional<Error> open() = 0;
    // Makes the store with what it needs around it (its folder), then opens it. Only the
    // container tool does: an installation never makes a folder, since one made where a disk
    // is not mounted would not be the store the others use.
    virtual std::optional<Error> create() = 0;
    // "folder <path>": where the store lives, for messages and the inspection tool.
    virtual std::string location() const = 0;
    // The identity of the container the store holds, known once a call reached it: what an
    // installation links to a container belongs to its identity and to no other.
    virtual std::string identity() const = 0;
    // Ends a wait in progress (a held installation) so the worker can stop.
    virtual void interrupt() = 0;
    // A backend that learns of others' changes as they commit calls `handler` (from a thread
    // of its own) so the container polls at once instead of at its next tick. The poll stays
    // the one place where changes are read; a backend without such news ignores the handler.
    virtual void setChangeHandler(std::function<void()> handler) { (void)handler; }
    // The clock the waits between attempts to open the store run on: seconds on a monotonic
    // scale (a steady clock unless set). Set before the first call.
    virtual void setClock(std::function<double()> now) = 0;
    // Whether a store that cannot be opened is named in the log with the wait before the next
    // attempt, as it is unless turned off. The container tool turns it off: it reports each
    // failure itself and makes no attempts in the background, so that line promised a retry
    // nothing makes.
    virtual void setAnnouncesRetries(bool on) { (void)on; }

    virtual AccountResult accountStatus(const Caller& caller) = 0;
    // Marks the installation as wanting pushes; its push cursor starts at the newest
    // notification the first time, so only what follows is pushed.
    virtual std::optional<Error> registerForPushes(const Caller& caller) = 0;
    // Coalesces what happened since the last poll; advances the push cursor.
    virtual PollResult poll(const Caller& caller, int64_t keyValueCursor) = 0;

    virtual ModifyResult modifyRecords(const Caller& caller, Scope scope,
                                       const std::vector<Record>& recordsToSave,
                                       const std::vector<RecordID>& recordIDsToDelete) = 0;
    // The first page of `query`, or the page after `cursor`; `limit` 0 takes the server's
    // page size. A stored record that cannot be read is left out (and named in the log); a
    // fetch by ID reports it as an unknown item.
    virtual QueryPage query(const Caller& caller, Scope scope, const std::optional<Query>& query,
                            const std::optional<QueryCursor>& cursor, int64_t limit) = 0;
    virtual FetchResult fetchRecords(const Caller& caller, Scope scope,
                                     const std::vector<RecordID>& recordIDs) = 0;
    // The caller's notifications after `token` (from the start without one), at most
    // `limit` (0: the server's limit).
    virtual NotificationPage fetchNotificationChanges(const Caller& caller,
                                                      const std::optional<ServerChangeToken>& token,
                                                      int64_t limit) = 0;
    virtual SubscriptionsResult fetchAllSubscriptions(const Caller& caller, Scope scope) = 0;
    virtual SubscriptionResult saveSubscription(const Caller& caller, Scope scope,
                                                const Subscription& subscription) = 0;
    // Sends the installation's changed entries (last writer wins) and returns the entries
    // others wrote after `cursor`; never the caller's own. What is sent was made over what the
    // installation read up to `cursor`: should another have written one of its keys since, the
    // exchange writes nothing (a conflict) rather than lose that write. A cursor past the
    // account's newest entry was not read in this container: the entries are read from the
    // beginning, and the cursor handed back is one of this container's.
    virtual KeyValueExchange exchangeKeyValues(const Caller& caller, const KeyValues& dirty,
                                               int64_t cursor) = 0;

    // The control surface (see ContainerControl).
    virtual std::optional<Error> setAccountStatus(const std::string& installation,
                                                  std::optional<AccountStatus> status) = 0;
    virtual std::optional<Error> setNetworkDown(const std::string& installation, bool down) = 0;
    virtual std::optional<Error> setHold(const std::string& installation, bool hold) = 0;
    virtual std::optional<Error> addFault(const Fault& fault) = 0;
    virtual std::optional<Error> clearFaults() = 0;
    virtual std::optional<Error> setSetting(const std::string& key, const std::string& value) = 0;
    virtual std::optional<Error> resetEpoch() = 0;
    virtual Table inspect(const std::string& table) = 0;
};

}  // namespace wv::ck
