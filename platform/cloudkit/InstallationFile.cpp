#include "platform/cloudkit/InstallationFile.h"

#include <unistd.h>

#include <system_error>

#include "platform/cloudkit/RecordID.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"

namespace wv::ck {

InstallationFile::InstallationFile(std::filesystem::path supportFolder, std::string account,
                                   std::string machine)
    : file_(std::move(supportFolder) / kFileName),
      account_(std::move(account)),
      machine_(std::move(machine)) {
    load();
}

std::string InstallationFile::thisMachine() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        const std::string text = fileContents(path).value_or(std::string());
        const size_t begin = text.find_first_not_of(" \t\n\v\f\r");
        if (begin == std::string::npos) continue;
        return text.substr(begin, text.find_first_of(" \t\n\v\f\r", begin) - begin);
    }
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) return host;
    return "unknown";
}

std::string InstallationFile::folder() const {
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(file_.parent_path(), ec);
    return (ec ? file_.parent_path() : canonical).string();
}

void InstallationFile::load() {
    std::error_code ec;
    // No save could replace a folder standing in the file's place: each run would take a new
    // identity, and lose the settings it had not yet sent.
    plist::keepFolderInTheWay(file_);
    std::optional<plist::Value> root;
    if (std::filesystem::is_regular_file(file_, ec)) root = plist::readFile(file_);
    if (!take(root ? root->get<plist::Dictionary>() : nullptr, false)) return;
    if (!identifier_.empty()) {
        save();
        return;
    }
    // A new identity is made under the folder's lock, from the file as it is then: another copy
    // of the program started with this one may have made one there just before, and two would
    // be two installations, each putting its own over the other's file at every save.
    Folders::makePrivate(file_.parent_path(), ec);
    const bool written = plist::updateFile(file_, [&](const std::optional<plist::Value>& stored) {
        const plist::Dictionary* dict = stored ? stored->get<plist::Dictionary>() : nullptr;
        // A damaged file is replaced by a new identity below; the settings it held that were
        // not sent yet can still be read out of it by hand, as of the settings file.
        if (!dict && std::filesystem::is_regular_file(file_, ec)) {
            if (const auto kept = plist::keepUnreadable(file_, ec))
                Log::print("Unreadable cloud installation file kept as : " + kept->string());
        }
        take(dict, true);
        if (identifier_.empty()) identifier_ = RecordID::random().recordName();
        return plist::Value(updated(dict));
    });
    if (written) {
        set_.clear();
        taken_.clear();
        sent_.clear();
    }
}

bool InstallationFile::take(const plist::Dictionary* dict, bool tell) {
    values_ = {};
    dirty_.clear();
    bases_ = {};
    cursor_ = 0;
    cursorContainer_.clear();
    synced_ = false;
    auto string = [&](const char* key) -> std::string {
        const plist::Value* v = dict ? dict->find(key) : nullptr;
        return v && v->is<std::string>() ? *v->get<std::string>() : std::string();
    };
    identifier_ = string("Identifier");
    const bool sameAccount = string("Account") == account_;
    // A file from before identities were bound has no place yet: it was made here.
    const std::string madeIn = string("Folder"), madeOn = string("Machine");
    const bool elsewhere =
        (!madeIn.empty() && madeIn != folder()) || (!madeOn.empty() && madeOn != machine_);
    if (tell && !identifier_.empty() && elsewhere) {
        Log::print("cloud installation copied from " + madeIn + " on " + madeOn +
                   ": it takes an identity of its own");
    }
    const bool changed =
        identifier_.empty() || !sameAccount || elsewhere || madeIn.empty() || madeOn.empty();
    if (elsewhere) identifier_.clear();
    if (dict && sameAccount) {
        if (const plist::Value* v = dict->find("KeyValues"); v && v->is<plist::Dictionary>()) {
            values_ = *v->get<plist::Dictionary>();
        }
        if (const plist::Value* v = dict->find("Dirty"); v && v->is<plist::Array>()) {
            for (const auto& key : *v->get<plist::Array>()) {
                if (key.is<std::string>() && values_.contains(*key.get<std::string>())) {
                    dirty_.insert(*key.get<std::string>());
                }
            }
        }
        if (const plist::Value* v = dict->find("KeyValueBases"); v && v->is<plist::Dictionary>()) {
            for (const auto& [key, base] : *v->get<plist::Dictionary>())
                if (dirty_.count(key)) bases_.set(key, base);
        }
        if (const plist::Value* v = dict->find("KeyValueCursor"); v && v->is<int64_t>()) {
            cursor_ = *v->get<int64_t>();
        }
        cursorContainer_ = string("KeyValueContainer");
        if (const plist::Value* v = dict->find("KeyValueSynced"); v && v->is<bool>()) {
            synced_ = *v->get<bool>();
        }
    }
    return changed;
}

void InstallationFile::save() {
    std::error_code ec;
    Folders::makePrivate(file_.parent_path(), ec);
    const bool written = plist::updateFile(file_, [&](const std::optional<plist::Value>& stored) {
        return plist::Value(updated(stored ? stored->get<plist::Dictionary>() : nullptr));
    });
    if (written) {
        set_.clear();
        taken_.clear();
        sent_.clear();
    }
}

plist::Dictionary InstallationFile::updated(const plist::Dictionary* stored) const {
    auto string = [&](const char* key) -> std::string {
        const plist::Value* v = stored ? stored->find(key) : nullptr;
        return v && v->is<std::string>() ? *v->get<std::string>() : std::string();
    };
    plist::Dictionary values = values_;
    std::set<std::string> dirty = dirty_;
    plist::Dictionary bases = bases_;
    bool synced = synced_;
    // Another installation's or account's file, or none to be read, is replaced whole.
    const bool ours =
        stored && string("Identifier") == identifier_ && string("Account") == account_;
    if (ours) {
        values = {};
        dirty.clear();
        bases = {};
        if (const plist::Value* v = stored->find("KeyValues"); v && v->is<plist::Dictionary>())
            values = *v->get<plist::Dictionary>();
        if (const plist::Value* v = stored->find("Dirty"); v && v->is<plist::Array>()) {
            for (const auto& key : *v->get<plist::Array>())
                if (key.is<std::string>()) dirty.insert(*key.get<std::string>());
        }
        if (const plist::Value* v = stored->find("KeyValueBases"); v && v->is<plist::Dictionary>())
            bases = *v->get<plist::Dictionary>();
        // Others' values never replace a key set by the other copy and not yet sent.
        for (const auto& key : taken_) {
            const plist::Value* v = values_.find(key);
            if (v && !set_.count(key) && !dirty.count(key)) values.set(key, *v);
        }
        for (const auto& key : set_) {
            if (const plist::Value* v = values_.find(key)) values.set(key, *v);
            if (const plist::Value* v = bases_.find(key))
                bases.set(key, *v);
            else
                bases.erase(key);
            if (dirty_.count(key))
                dirty.insert(key);
            else
                dirty.erase(key);
        }
        // Unless the other copy set the key again while this one's value was on its way.
        for (const auto& key : sent_) {
            const plist::Value* there = values.find(key);
            const plist::Value* here = values_.find(key);
            if (!set_.count(key) && there && here && *there == *here) dirty.erase(key);
        }
        if (const plist::Value* v = stored->find("KeyValueSynced"); v && v->is<bool>())
            synced = synced || *v->get<bool>();
    }
    // Keys this version does not know are a later version's that ran on this profile, kept
    // for it as they are: without them it could no longer tell its own changes from others'.
    plist::Dictionary root = ours ? *stored : plist::Dictionary();
    root.set("Identifier", plist::Value(identifier_));
    root.set("Folder", plist::Value(folder()));
    root.set("Machine", plist::Value(machine_));
    root.set("Account", plist::Value(account_));
    root.set("KeyValues", plist::Value(values));
    plist::Array dirtyKeys;
    for (const auto& key : dirty) {
        if (values.contains(key)) dirtyKeys.emplace_back(key);
    }
    plist::Dictionary dirtyBases;
    for (const auto& key : dirtyKeys) {
        if (const plist::Value* v = bases.find(*key.get<std::string>()))
            dirtyBases.set(*key.get<std::string>(), *v);
    }
    root.set("Dirty", plist::Value(std::move(dirtyKeys)));
    // What is left out here goes from the stored file too: a stale base or container would
    // be taken for the present one.
    if (!dirtyBases.empty())
        root.set("KeyValueBases", plist::Value(std::move(dirtyBases)));
    else
        root.erase("KeyValueBases");
    // How far this copy read the server: a cursor below another copy's only reads again what
    // both have.
    root.set("KeyValueCursor", plist::Value(cursor_));
    if (!cursorContainer_.empty())
        root.set("KeyValueContainer", plist::Value(cursorContainer_));
    else
        root.erase("KeyValueContainer");
    root.set("KeyValueSynced", plist::Value(synced));
    return root;
}

std::optional<plist::Value> InstallationFile::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (const plist::Value* v = values_.find(key)) return *v;
    return std::nullopt;
}

void InstallationFile::setValue(const std::string& key, plist::Value value) {
    std::lock_guard lock(mutex_);
    if (!dirty_.count(key)) {
        if (const plist::Value* was = values_.find(key))
            bases_.set(key, *was);
        else
            bases_.erase(key);
    }
    values_.set(key, std::move(value));
    dirty_.insert(key);
    set_.insert(key);
    save();
}

void InstallationFile::offerValue(const std::string& key, plist::Value value) {
    std::lock_guard lock(mutex_);
    if (values_.contains(key)) return;
    // As if the value had come from the server: none of its entries counts as changed here.
    bases_.set(key, value);
    values_.set(key, std::move(value));
    dirty_.insert(key);
    set_.insert(key);
    save();
}

std::vector<std::pair<std::string, plist::Value>> InstallationFile::dirtyEntries() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, plist::Value>> entries;
    for (const auto& key : dirty_) {
        if (const plist::Value* v = values_.find(key)) entries.emplace_back(key, *v);
    }
    return entries;
}

void InstallationFile::markSent(const std::vector<std::pair<std::string, plist::Value>>& entries) {
    std::lock_guard lock(mutex_);
    bool changed = false;
    for (const auto& [key, value] : entries) {
        const plist::Value* now = values_.find(key);
        if (now && *now == value && dirty_.erase(key)) {
            bases_.erase(key);
            sent_.insert(key);
            changed = true;
        }
    }
    if (changed) save();
}

bool InstallationFile::hasDirty() const {
    std::lock_guard lock(mutex_);
    return !dirty_.empty();
}

int64_t InstallationFile::cursor(const std::string& container) const {
    std::lock_guard lock(mutex_);
    // Read on in another container from there, the reading would pass over what that one
    // numbered below the cursor: everything it held before its numbers reached it.
    if (!container.empty() && !cursorContainer_.empty() && container != cursorContainer_) return 0;
    return cursor_;
}

bool InstallationFile::synced() const {
    std::lock_guard lock(mutex_);
    return synced_;
}

bool InstallationFile::mergeOver(const std::string& key, const plist::Value& arrived) {
    const plist::Value* here = values_.find(key);
    const plist::Dictionary* mine = here ? here->get<plist::Dictionary>() : nullptr;
    const plist::Dictionary* theirs = arrived.get<plist::Dictionary>();
    if (!mine || !theirs) return false;
    // Sent whole, this installation's copy would put back every entry another changed since
    // this one last heard from the server: only the entries changed here go over theirs.
    const plist::Value* base = bases_.find(key);
    const plist::Dictionary* before = base ? base->get<plist::Dictionary>() : nullptr;
    plist::Dictionary merged = *theirs;
    for (const auto& [entry, value] : *mine) {
        const plist::Value* was = before ? before->find(entry) : nullptr;
        if (!was || !(*was == value)) merged.set(entry, value);
    }
    set_.insert(key);
    // Nothing changed here on top of theirs: the key is in step, and there is nothing to send.
    if (merged == *theirs) {
        dirty_.erase(key);
        bases_.erase(key);
    } else {
        bases_.set(key, arrived);
    }
    if (merged == *mine) return false;
    values_.set(key, plist::Value(std::move(merged)));
    return true;
}

std::vector<std::string> InstallationFile::apply(
    const std::vector<std::pair<std::string, plist::Value>>& changes, int64_t cursor,
    const std::string& container) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> keys;
    for (const auto& [key, value] : changes) {
        if (dirty_.count(key)) {
            if (mergeOver(key, value)) keys.push_back(key);
            continue;
        }
        values_.set(key, value);
        taken_.insert(key);
        keys.push_back(key);
    }
    // Exchanges are made one after another, and the server never hands back less than it was
    // given but for a cursor that was not one of its container's: it is taken as it comes.
    cursor_ = cursor;
    if (!container.empty()) cursorContainer_ = container;
    if (!keys.empty()) synced_ = true;
    save();
    return keys;
}

}  // namespace wv::ck
