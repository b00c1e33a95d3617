#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist/Forward.h"
#include "platform/rx/BehaviorSubject.h"

namespace wv {

// The settings copy kept in the learner's cloud key-value store, as the engine sees it. The
// cloud layer provides the real store; the engine only saves to it, synchronises it and reads
// the settings back.
class WVCloudKeyValueProtocol {
  public:
    virtual ~WVCloudKeyValueProtocol() = default;

    // Keys the store reported as changed from elsewhere; starts with the empty list.
    rx::BehaviorSubject<std::vector<std::string>> didChange{std::vector<std::string>{}};

    // Writes under "config" the stored copy with the settings changed here overlaid, unless
    // that leaves it as it is.
    virtual void save(const plist::Dictionary& settings) = 0;
    // The settings as this run loaded them: what later saves compare with to tell the
    // settings changed here from the store's values that were changed elsewhere. `fromFile`
    // false: there was no settings file, and they are the defaults of a first start, with what
    // the store held taken over them.
    virtual void settingsLoaded(const plist::Dictionary&, bool fromFile) { (void)fromFile; }
    // Asks the store to exchange its values with the cloud now.
    virtual void synchronize() = 0;
    // The dictionary stored under `key`; none when there is none.
    virtual std::optional<plist::Dictionary> dictionaryForKey(std::string_view key) const = 0;
};

}  // namespace wv
