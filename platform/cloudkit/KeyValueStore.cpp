#include "platform/cloudkit/KeyValueStore.h"

#include <algorithm>
#include <any>
#include <vector>

#include "platform/cloudkit/Container.h"
#include "platform/cloudkit/ContainerCore.h"
#include "platform/foundation/NotificationCenter.h"

namespace wv::ck {

// What the worker's exchanges and the store share; outlives the store while an exchange runs.
struct KeyValueStore::Shared {
    const void* sender = nullptr;
    mutable std::mutex mutex;
    plist::Dictionary memory;  // without a cloud
};

namespace {

// Sends of one exchange that another installation's writes of the same keys may turn back,
// each merged over those writes, before the exchange waits as after a failure.
constexpr int kSendAttempts = 5;

void exchangeKeyValues(ContainerCore& core, const ServerAccess& access, const void* sender);

}  // namespace

KeyValueStore& KeyValueStore::defaultStore() {
    static KeyValueStore store(Container::defaultContainer());
    return store;
}

KeyValueStore::KeyValueStore(Container& container)
    : core_(container.core()), shared_(std::make_shared<Shared>()) {
    shared_->sender = this;
    std::weak_ptr<Shared> weak = shared_;
    ContainerCore* core = core_.get();
    core_->setKeyValueWatcher(
        [weak, core](const ServerAccess& access) {
            if (auto shared = weak.lock()) exchangeKeyValues(*core, access, shared->sender);
        },
        [core](const std::string& container) {
            InstallationFile* file = core->installationFile();
            return file ? file->cursor(container) : 0;
        });
}

KeyValueStore::~KeyValueStore() { core_->setKeyValueWatcher(nullptr, nullptr); }

void KeyValueStore::setObject(plist::Value value, const std::string& key) {
    if (InstallationFile* file = core_->installationFile()) {
        file->setValue(key, std::move(value));
        return;
    }
    std::lock_guard lock(shared_->mutex);
    shared_->memory.set(key, std::move(value));
}

void KeyValueStore::offerObject(plist::Value value, const std::string& key) {
    if (InstallationFile* file = core_->installationFile()) {
        file->offerValue(key, std::move(value));
        return;
    }
    std::lock_guard lock(shared_->mutex);
    if (!shared_->memory.contains(key)) shared_->memory.set(key, std::move(value));
}

std::optional<plist::Value> KeyValueStore::objectForKey(const std::string& key) const {
    if (InstallationFile* file = core_->installationFile()) return file->value(key);
    std::lock_guard lock(shared_->mutex);
    if (const plist::Value* value = shared_->memory.find(key)) return *value;
    return std::nullopt;
}

std::optional<plist::Dictionary> KeyValueStore::dictionaryForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (value && value->is<plist::Dictionary>()) return *value->get<plist::Dictionary>();
    return std::nullopt;
}

bool KeyValueStore::synchronize() {
    if (!core_->configured()) return false;
    std::shared_ptr<Shared> shared = shared_;
    ContainerCore* core = core_.get();
    core_->perform([core, shared](const ServerAccess& access) {
        exchangeKeyValues(*core, access, shared->sender);
    });
    return true;
}

namespace {

void post(ContainerCore& core, const void* sender, int64_t reason, std::vector<std::string> keys) {
    core.deliver([sender, reason, keys = std::move(keys)] {
        NotificationCenter::defaultCenter().post(
            KeyValueStore::kDidChangeExternallyNotification, sender,
            {{KeyValueStore::kChangeReasonKey, std::any(reason)},
             {KeyValueStore::kChangedKeysKey, std::any(keys)}});
    });
}

// On the worker: sends what was set here, takes what others set.
void exchangeKeyValues(ContainerCore& core, const ServerAccess& access, const void* sender) {
    InstallationFile* file = core.installationFile();
    if (!access.backend || !file) return;
    // The container the last call found. Should another have taken its place since, this
    // exchange reads the new one with the cursor of the one before, and what comes back is
    // kept under the name of the one before: the next exchange, which knows the new one,
    // reads it from its beginning.
    const std::string container = access.backend->identity();
    const bool initial = !file->synced();
    std::vector<std::string> changed;
    auto take = [&](const KeyValueExchange& exchange) {
        for (auto& key : file->apply(exchange.changes, exchange.cursor, container)) {
            if (std::find(changed.begin(), changed.end(), key) == changed.end())
                changed.push_back(std::move(key));
        }
    };
    // The last writer wins, but what is sent holds what others wrote up to the cursor. Should
    // one of them have written a key sent here since, the server writes nothing and hands their
    // entries back: merged over, they are sent again. A read and a send in two calls would lose
    // another's write that came between them.
    KeyValues dirty;
    KeyValueExchange result;
    std::optional<Error> error;
    for (int attempt = 1;; ++attempt) {
        dirty = file->dirtyEntries();
        result = access.backend->exchangeKeyValues(access.caller, dirty, file->cursor(container));
        error = result.error;
        if (error || !result.conflict) break;
        take(result);
        if (attempt == kSendAttempts) {
            error = Error(ErrorCode::ServerRecordChanged, "others kept writing the same keys");
            break;
        }
    }
    // The keys stay marked, and the poll tries again until an exchange goes through.
    core.keyValueExchangeEnded(error);
    if (!error) {
        file->markSent(dirty);
        take(result);
        if (!result.rejected.empty()) {
            post(core, sender, KeyValueStore::QuotaViolationChange, result.rejected);
        }
    }
    if (!changed.empty()) {
        post(core, sender, initial ? KeyValueStore::InitialSyncChange : KeyValueStore::ServerChange,
             std::move(changed));
    }
}

}  // namespace

}  // namespace wv::ck
