#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/plist/Value.h"

namespace wv::ck {

// What one installation keeps of the cloud on its own disk, in "cloud-installation.plist"
// in its application-support folder: its identity, and its copy of the key-value store with
// the keys not yet sent and how far it has read the server's, and in which container. The
// identity is made once and kept for good by the data folder and machine it was made on: a
// copy of the folder put elsewhere, or the folder on another machine, is a second
// installation and takes one of its own (the two would otherwise take each other's changes for
// their own). Copies of the program started together on one profile that has no identity yet
// take one: the first to make it writes it under the folder's lock, and the others take it from
// there. The copy of the key-value store belongs to one account; another account starts from an
// empty copy.
// Every change is written through (temporary file and rename), over what another object of the
// same installation and account wrote meanwhile, which this one does not see. Safe from any
// thread.
class InstallationFile {
  public:
    static constexpr const char* kFileName = "cloud-installation.plist";

    // `machine` names the machine the program runs on (see thisMachine()).
    InstallationFile(std::filesystem::path supportFolder, std::string account,
                     std::string machine = thisMachine());

    // The machine's own identifier (systemd's machine id), or its host name without one.
    static std::string thisMachine();

    const std::string& identifier() const { return identifier_; }

    std::optional<plist::Value> value(const std::string& key) const;
    // Sets locally and marks the key to be sent.
    void setValue(const std::string& key, plist::Value value);
    // Sets locally, to be sent unless another installation's value of the key arrives first:
    // that one then takes its place, and nothing is sent. Nothing is done where a value is
    // held already.
    void offerValue(const std::string& key, plist::Value value);
    // The entries to send; they stay marked until markSent.
    std::vector<std::pair<std::string, plist::Value>> dirtyEntries() const;
    // Unmarks the sent entries, except keys set anew while they were on their way.
    void markSent(const std::vector<std::pair<std::string, plist::Value>>& entries);
    bool hasDirty() const;
    // How far the server's entries were read, for the container of identity `container`: 0
    // for another one (one in the place of the container before), which is read from its
    // beginning. With no identity known yet, or a cursor kept by a file from before cursors
    // named their container, the cursor kept.
    int64_t cursor(const std::string& container) const;
    bool synced() const;
    // Takes what the server sent: others' values (not over keys set locally since) and the
    // read position the server gave back, in the container `container` the cursor was asked
    // for (empty: the container named before stays). A dictionary set locally and not sent yet
    // is the exception: the entries set here since it was last in step with the server go over
    // the arrived one, and the key stays to be sent unless that leaves the arrived one as it
    // is. Returns the keys taken; the first time any are, synced() turns true.
    std::vector<std::string> apply(const std::vector<std::pair<std::string, plist::Value>>& changes,
                                   int64_t cursor, const std::string& container);

  private:
    // Puts the entries of the unsent dictionary under `key` that were changed here over the
    // value `arrived` from another installation; true when that changed the local value.
    bool mergeOver(const std::string& key, const plist::Value& arrived);
    void load();
    // Takes the identity and, for the same account, the copy of the key-value store from the
    // file's `dict` (none: no file that could be read), in place of what was held. Leaves the
    // identity empty where a new one is to be made (none there, or one made elsewhere, which
    // `tell` logs). True when the file is to be written.
    bool take(const plist::Dictionary* dict, bool tell);
    void save();
    // The file to write over `stored`, the file as it is now.
    plist::Dictionary updated(const plist::Dictionary* stored) const;
    // The data folder, as one path whatever way it was named.
    std::string folder() const;

    std::filesystem::path file_;
    std::string account_;
    std::string machine_;
    std::string identifier_;
    mutable std::mutex mutex_;
    plist::Dictionary values_;
    std::set<std::string> dirty_;
    // For a key marked to be sent: its value when it was last in step with the server (when
    // it was first set since); none where it held no value.
    plist::Dictionary bases_;
    // Since the file was last written: the keys set here, those taken from the server here, and
    // those sent from here. Only these entries are written over the file's: another copy of the
    // program on the same profile keeps the same installation in it.
    std::set<std::string> set_;
    std::set<std::string> taken_;
    std::set<std::string> sent_;
    int64_t cursor_ = 0;
    std::string cursorContainer_;  // empty: not known
    bool synced_ = false;
};

}  // namespace wv::ck
