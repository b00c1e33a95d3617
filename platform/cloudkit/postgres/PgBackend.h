#pragma once

#include <string>

#include "platform/cloudkit/SqlBackend.h"

namespace wv::ck {

// The server store: one PostgreSQL database (through libpq) that installations on any number
// of machines share. The connection string goes to libpq as it stands (host, port, sslmode,
// passwords from ~/.pgpass); only its host, port, database and user are ever shown.
//
// Writers queue on a single counter row and take their sequence numbers from it. A commit
// that concerns an account is announced on the account's channel (LISTEN/NOTIFY), so its
// other installations poll at once.
//
// A database that is neither empty nor one of ours is refused and left untouched. A server
// that cannot be reached is not a refusal: a call then fails with a network error within the
// timeouts below, and the first call after the wait (see Backoff) connects again.
class PgBackend final : public SqlBackend {
  public:
    // Unless the connection string names its own connect_timeout.
    static constexpr int kConnectTimeoutSeconds = 5;
    // The longest one statement may take before the connection is given up as dead.
    static constexpr int kRequestTimeoutSeconds = 10;
    // The most one statement's reply may bring in before it is complete. libpq takes in a
    // message whole, whatever length (up to a gigabyte) its header claims. No reply of ours
    // comes near: the largest, a page of records (200 unless the server's settings say
    // otherwise), is a few megabytes of this program's records, 200 MB if each held one field
    // of the most a field may (SqlBackend::kMaxFieldBytes).
    static constexpr int64_t kMaxReplyBytes = int64_t(256) << 20;
    // The same for the listener, between two notifications: each is at most about 8 KB.
    static constexpr int64_t kMaxUnfinishedNotificationBytes = int64_t(256) << 10;
    // The same for the login: the server's answers to it (its certificates, its settings, any
    // notices) come to a few kilobytes.
    static constexpr int64_t kMaxLoginBytes = int64_t(1) << 20;

    PgBackend(std::string connectionString, std::string containerIdentifier);

    // "server host=... port=... dbname=... user=...", without a password; empty when the
    // string does not parse.
    static std::string describe(const std::string& connectionString);
    // The channel on which the server announces commits that concern `account`.
    static std::string channelFor(const std::string& containerIdentifier,
                                  const std::string& account);
};

}  // namespace wv::ck
