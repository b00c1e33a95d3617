/*
 * Wraps an optional backend with the checks of the container tool. The controls validate their
 * arguments, then open the store, and only then forward to the backend. A bad argument therefore
 * fails without touching the store, and a store that cannot be opened fails before any change.
 * Without a backend, open and create report NotAuthenticated and the location reads "none". Fault
 * kinds and table names are fixed lists, and isHeld reads the installations table rather than
 * asking the backend directly.
 */
#include "platform/cloudkit/ContainerControl.h"

#include <algorithm>

namespace wv::ck {

namespace {

std::optional<Error> invalid(const std::string& what) {
    return Error(ErrorCode::InvalidArguments, what);
}

}  // namespace

ContainerControl::ContainerControl(std::unique_ptr<Backend> backend)
    : backend_(std::move(backend)) {}

// These are the names failNext accepts. "record" is not among them, since failRecord builds that
// kind itself.
const std::vector<std::string>& ContainerControl::faultKinds() {
    static const std::vector<std::string> kinds = {
        "account",           "modify",   "query", "fetch", "notifications", "subscriptions",
        "save-subscription", "key-value"};
    return kinds;
}

// These are the table names the tool offers; inspect passes any name on to the backend unchecked.
const std::vector<std::string>& ContainerControl::tables() {
    static const std::vector<std::string> names = {"status",
                                                   "changes",
                                                   "records",
                                                   "fields",
                                                   "subscriptions",
                                                   "notifications",
                                                   "installations",
                                                   "keyvalues",
                                                   "faults",
                                                   "settings",
                                                   "log"};
    return names;
}

std::optional<Error> ContainerControl::open() {
    // With no backend, every control that opens ends here, so the tool reports the missing
    // configuration instead of calling through a null backend.
    if (!backend_) return Error(ErrorCode::NotAuthenticated, "no cloud is configured");
    return backend_->open();
}

std::optional<Error> ContainerControl::create() {
    if (!backend_) return Error(ErrorCode::NotAuthenticated, "no cloud is configured");
    return backend_->create();
}

std::string ContainerControl::location() const { return backend_ ? backend_->location() : "none"; }

std::string ContainerControl::identity() const { return backend_ ? backend_->identity() : ""; }

std::optional<Error> ContainerControl::setAccountStatus(const std::string& installation,
                                                        std::optional<AccountStatus> status) {
    if (installation.empty()) return invalid("no installation named");
    // Each control opens first; a store still within its retry wait fails here the same way
    // without being touched.
    if (auto e = open()) return e;
    return backend_->setAccountStatus(installation, status);
}

std::optional<Error> ContainerControl::setNetworkDown(const std::string& installation, bool down) {
    if (installation.empty()) return invalid("no installation named");
    if (auto e = open()) return e;
    return backend_->setNetworkDown(installation, down);
}

std::optional<Error> ContainerControl::failNext(const std::string& kind, int64_t count,
                                                ErrorCode code, const std::string& installation) {
    const auto& kinds = faultKinds();
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
        return invalid("no kind of call named \"" + kind + "\"");
    }
    if (count < 1) return invalid("a fault needs a count of at least 1");
    if (auto e = open()) return e;
    // An empty installation means any and is stored as "*". The empty record name makes the fault
    // apply to calls of the kind rather than to one record.
    return backend_->addFault({installation.empty() ? "*" : installation, kind, "", count, code});
}

std::optional<Error> ContainerControl::failRecord(const std::string& recordName, int64_t count,
                                                  ErrorCode code, const std::string& installation) {
    if (recordName.empty()) return invalid("no record named");
    if (count < 1) return invalid("a fault needs a count of at least 1");
    if (auto e = open()) return e;
    // Record faults use the kind "record" with a name, so the backend matches them on saves and
    // fetches of that record.
    return backend_->addFault(
        {installation.empty() ? "*" : installation, "record", recordName, count, code});
}

std::optional<Error> ContainerControl::clearFaults() {
    if (auto e = open()) return e;
    return backend_->clearFaults();
}

std::optional<Error> ContainerControl::hold(const std::string& installation) {
    if (installation.empty()) return invalid("no installation named");
    if (auto e = open()) return e;
    return backend_->setHold(installation, true);
}

std::optional<Error> ContainerControl::release(const std::string& installation) {
    if (installation.empty()) return invalid("no installation named");
    if (auto e = open()) return e;
    return backend_->setHold(installation, false);
}

bool ContainerControl::isHeld(const std::string& installation) {
    const Table table = inspect("installations");
    if (table.error) return false;
    // Columns are found by name. A missing column gives an index equal to the column count, which
    // the size checks below reject on every row.
    const auto id =
        std::find(table.columns.begin(), table.columns.end(), "id") - table.columns.begin();
    const auto held =
        std::find(table.columns.begin(), table.columns.end(), "held") - table.columns.begin();
    for (const auto& row : table.rows) {
        if (size_t(id) < row.size() && size_t(held) < row.size() && row[id] == installation) {
            // Held reads as "1". Any other text, an unknown installation or an unreadable table
            // answers false.
            return row[held] == "1";
        }
    }
    return false;
}

std::optional<Error> ContainerControl::setPageSize(int64_t records) {
    // A count below one is refused before the store is opened.
    if (records < 1) return invalid("a page holds at least 1 record");
    if (auto e = open()) return e;
    return backend_->setSetting("page-size", std::to_string(records));
}

std::optional<Error> ContainerControl::setOrder(QueryOrder order, uint64_t seed) {
    if (auto e = open()) return e;
    // Example: Random gives the setting "random"; anything other than Reversed or Random becomes
    // "creation".
    const char* name = order == QueryOrder::Reversed ? "reversed"
                       : order == QueryOrder::Random ? "random"
                                                     : "creation";
    if (auto e = backend_->setSetting("order", name)) return e;
    // The seed is written even for a non-random order; if the order setting fails, the seed is not
    // written.
    return backend_->setSetting("seed", std::to_string(seed));
}

std::optional<Error> ContainerControl::setNotificationLimit(int64_t notifications) {
    if (notifications < 1) return invalid("a fetch delivers at least 1 notification");
    if (auto e = open()) return e;
    return backend_->setSetting("notification-limit", std::to_string(notifications));
}

std::optional<Error> ContainerControl::setPushToOriginator(bool on) {
    if (auto e = open()) return e;
    // Booleans travel as settings of "1" or "0".
    return backend_->setSetting("push-originator", on ? "1" : "0");
}

std::optional<Error> ContainerControl::resetEpoch() {
    if (auto e = open()) return e;
    return backend_->resetEpoch();
}

Table ContainerControl::inspect(const std::string& table) {
    Table result;
    // An open failure comes back in the table's error field rather than as a separate result.
    if (auto e = open()) {
        result.error = e;
        return result;
    }
    return backend_->inspect(table);
}

}  // namespace wv::ck
