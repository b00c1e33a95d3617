#pragma once

#include <functional>

namespace wv::sqlite {

class Database;

// One transaction on a connection: begun when made, rolled back when dropped unless
// commit() succeeded, so an early return or an exception never leaves half of a group of
// statements behind. Transactions do not nest: a guard made while another is open on the same
// connection fails to begin and commits or rolls back nothing.
class Transaction {
  public:
    explicit Transaction(Database& database);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // False when BEGIN failed (a closed connection, a transaction already open).
    bool isActive() const { return active_; }
    // True when every statement since the start is now durable; false (and rolled back)
    // otherwise. `failed` is called when the commit itself fails, while the connection still
    // holds its error: the rollback that follows clears it.
    bool commit(const std::function<void()>& failed = {});
    void rollback();

  private:
    Database& database_;
    bool active_ = false;
};

}  // namespace wv::sqlite
