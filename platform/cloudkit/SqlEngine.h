#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/cloudkit/SqlRows.h"

namespace wv::ck {

// What a transaction is for; each engine makes the kind it needs of it.
enum class TransactionKind {
    Read,         // reads only
    Bookkeeping,  // writes no more than the caller's sighting, its log line and its faults: it
                  // need not wait for the disk
    Change,       // changes what others read: durable at its commit
};

// One column of a row set handed to a statement as one bound value (see rowSet).
struct SqlColumn {
    enum Kind { Integer, Text };
    const char* name;
    Kind kind;
};

// The SQL engine under a container store: what the SQLite file and the PostgreSQL server do
// differently (opening and making the store, transactions and locking, the change signal,
// bulk copy), behind statements written once. Statements use "?" for their parameters. Every
// call may throw SqlFailure with the error the store's caller is to get: BadContainer for a
// store that is refused (someone has to put it right), another code for what the next call
// may find healed.
// Used by one thread at a time, except where a call says otherwise.
class SqlEngine {
  public:
    virtual ~SqlEngine() = default;

    // Makes the store usable: opens or connects, checks it is one of ours and makes its tables
    // where there are none. True when this call opened a new session (the first one, or a
    // connection made again after one was lost), whose caller then checks the container anew.
    virtual bool connect() = 0;
    // Makes what a store needs around it before it can be opened at all (its folder); only
    // the container tool asks for it.
    virtual void prepare() = 0;
    // "folder <path>" or "server host=...": for messages and the inspection tool.
    virtual std::string location() const = 0;
    // What changes when the store is rebuilt from a copy of itself (a server restored from a
    // dump) and stays otherwise; empty when the engine cannot tell. Asked outside any
    // transaction.
    virtual std::string incarnation() = 0;

    virtual SqlRows execute(const std::string& sql, const std::vector<SqlValue>& params = {}) = 0;
    // Inserts many rows of the same columns at once.
    virtual void insertRows(const std::string& table, const std::vector<std::string>& columns,
                            const std::vector<std::vector<SqlValue>>& rows) = 0;
    // A relation named `alias` with `columns`, read from the JSON array of objects (every
    // value a string) bound to the one "?" it holds.
    virtual std::string rowSet(const std::string& alias,
                               const std::vector<SqlColumn>& columns) const = 0;
    // `rowSet` (a relation made by rowSet, named x) joined to the rows of `table` (named t)
    // that `condition` matches, each looked up through the table's index however little the
    // engine knows of the table (a server that has not yet gathered statistics after a large
    // load would otherwise read all of it for every request).
    virtual std::string lookup(const std::string& rowSet, const std::string& table,
                               const std::string& condition) const = 0;
    // What a SELECT ends with to keep its rows from other writers until the commit.
    virtual std::string lockingClause() const = 0;
    // The size in bytes of the value of `expression` (of text, not its length in characters);
    // NULL for NULL.
    virtual std::string byteLength(const std::string& expression) const = 0;

    virtual void begin(TransactionKind kind) = 0;
    // Ends the transaction; a commit that fails leaves none open.
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    // Inside a Change transaction: waits for the writers before it and keeps the ones after
    // it waiting until the commit, so numbers taken from here on rise in commit order.
    virtual void lockWriters() = 0;
    // The next change's sequence number; under lockWriters.
    virtual int64_t nextSequence() = 0;

    // Tells the account's other installations, when the transaction commits, that it changed
    // something they read ("notifications", "key-values"). An engine without such news does
    // nothing: its installations find changes by polling.
    virtual void announce(const std::string& account, const std::string& what) = 0;
    // From here on `handler` is called (from a thread of the engine's own) when another
    // installation of `account` announces a change.
    virtual void listen(const std::string& account) = 0;
    virtual void setChangeHandler(std::function<void()> handler) = 0;

  protected:
    // Runs `body` as one transaction: committed when it returns, rolled back when it throws.
    void transaction(TransactionKind kind, const std::function<void()>& body) {
        begin(kind);
        try {
            body();
        } catch (...) {
            rollback();
            throw;
        }
        commit();
    }
};

}  // namespace wv::ck
