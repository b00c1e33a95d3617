/*
 * Keeps the preferences in memory and writes every change through to the file. The constructor
 * loads the file once. setObject and removeObjectForKey change values_ under mutex_, record the
 * key in unsaved_ and call save, which must run with mutex_ held. Under the folder lock of
 * plist::updateFile, save merges only the unsaved keys into what the file holds at that moment.
 */
#include "platform/plist/UserDefaults.h"

#include <system_error>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Folders.h"

namespace wv {

namespace {
std::filesystem::path standardFile() {
    return Folders::dataHome() / Bundle::main().identifier() / "UserDefaults.plist";
}
}  // namespace

UserDefaults& UserDefaults::standard() {
    // Built on the first call; every later call returns the same object.
    static UserDefaults defaults(Bundle::main().identifier(), standardFile());
    return defaults;
}

void UserDefaults::reopenStandardForTesting() {
    UserDefaults& defaults = standard();
    std::lock_guard lock(defaults.mutex_);
    defaults.file_ = standardFile();
    // Emptied first because load leaves values_ as it was when the file cannot be read.
    defaults.values_ = {};
    defaults.unsaved_.clear();
    defaults.load();
}

UserDefaults::UserDefaults(std::string domain, std::filesystem::path file)
    : domain_(std::move(domain)), file_(std::move(file)) {
    load();
}

void UserDefaults::load() {
    // No save could replace a folder standing in the file's place, and what is kept here (that
    // the help was shown, the sync's change tokens) would then last only for the run.
    plist::keepFolderInTheWay(file_);
    auto value = plist::readFile(file_);
    if (value && value->is<plist::Dictionary>()) values_ = *value->get<plist::Dictionary>();
}

bool UserDefaults::save() {
    std::error_code ec;
    Folders::makePrivate(file_.parent_path(), ec);
    const bool written = plist::updateFile(file_, [&](const std::optional<plist::Value>& stored) {
        // A file that cannot be read takes this object's values whole, as before.
        const plist::Dictionary* there = stored ? stored->get<plist::Dictionary>() : nullptr;
        if (!there) return plist::Value(values_);
        plist::Dictionary updated = *there;
        // Example: unsaved_ holds "a", values_ lacks "a", and the file holds "a" and "b". "a" is
        // erased from the file and "b" stays.
        for (const auto& key : unsaved_) {
            if (const plist::Value* value = values_.find(key))
                updated.set(key, *value);
            else
                updated.erase(key);
        }
        return plist::Value(std::move(updated));
    });
    // On failure the keys stay in unsaved_, so the next successful save writes them as well.
    if (written) unsaved_.clear();
    return written;
}

std::optional<plist::Value> UserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    if (const plist::Value* value = values_.find(key)) return *value;
    return std::nullopt;
}

bool UserDefaults::setObject(std::string_view key, plist::Value value) {
    std::lock_guard lock(mutex_);
    values_.set(std::string(key), std::move(value));
    unsaved_.emplace(key);
    return save();
}

void UserDefaults::removeObjectForKey(std::string_view key) {
    std::lock_guard lock(mutex_);
    // Nothing was held under the key, so there is nothing to write.
    if (!values_.erase(key)) return;
    unsaved_.emplace(key);
    save();
}

void UserDefaults::removePersistentDomain(std::string_view domain) {
    // Any other domain's name leaves everything as it is.
    if (domain != domain_) return;
    std::lock_guard lock(mutex_);
    values_ = plist::Dictionary();
    unsaved_.clear();
    std::error_code ec;
    std::filesystem::remove(file_, ec);
}

}  // namespace wv
