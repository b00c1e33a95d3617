#pragma once

#include <filesystem>
#include <string>

#include "platform/cloudkit/SqlBackend.h"

namespace wv::ck {

// The embedded store: one SQLite file (write-ahead log, full sync) that every installation
// on the machine or shared disk opens. Each change is one immediate transaction, so writers
// in several processes queue for the file and numbers rise in commit order without gaps. The
// file carries an application id and a schema version; a file that is not such a store is
// refused and left untouched. Others' changes are found by the container's poll.
class FolderBackend final : public SqlBackend {
  public:
    static constexpr int kApplicationId = 0x57564E43;  // "WVNC"

    // The store of `containerIdentifier` in `file` (the folder's "<identifier>.sqlite").
    FolderBackend(std::filesystem::path file, std::string containerIdentifier);

    static std::filesystem::path fileInFolder(const std::filesystem::path& folder,
                                              const std::string& containerIdentifier);
};

}  // namespace wv::ck
