#pragma once

#include <memory>
#include <optional>

#include "engine/services/WVCloudKeyValueProtocol.h"
#include "platform/cloudkit/Container.h"
#include "platform/cloudkit/KeyValueStore.h"
#include "platform/foundation/NotificationCenter.h"

namespace wv {

// The settings dictionary mirrored under "config" in the account's key-value store. A save
// writes over the stored copy (none: over nothing) only the settings changed here since this
// run loaded or last saved them, so values others changed meanwhile stay, and nothing when that
// leaves the copy as it is. Settings loaded from the file go to a cloud that holds none. Changes
// others made are announced on `didChange` (the changed keys) on the main queue, for the first
// sync and for the server's later changes only.
class WVCloudKeyValue : public WVCloudKeyValueProtocol {
  public:
    static constexpr const char* kConfigKey = "config";

    explicit WVCloudKeyValue(ck::Container& container);
    ~WVCloudKeyValue() override;

    void save(const plist::Dictionary& settings) override;
    void settingsLoaded(const plist::Dictionary& settings, bool fromFile) override;
    void synchronize() override;
    std::optional<plist::Dictionary> dictionaryForKey(std::string_view key) const override;

    void storeDidChange(const Notification& notification);

    ck::KeyValueStore& store() { return *store_; }

  private:
    std::unique_ptr<ck::KeyValueStore> store_;
    NotificationCenter::ObserverToken observer_ = 0;
    // This installation's settings as last loaded or saved; none before either, and then the
    // stored copy stands in for them.
    std::optional<plist::Dictionary> ownSettings_;
};

}  // namespace wv
