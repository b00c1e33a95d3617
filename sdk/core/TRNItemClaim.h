#pragma once

#include <filesystem>
#include <memory>

#include "sdk/core/TRNQueueFile.h"

namespace wv {

// A run's hold on an item of a kit's queue folders it is working on (a body or package it is
// uploading, a report folder it is processing): an advisory lock (flock) on the item, held
// while the claim lives and taken away with the process, a crash included. A second copy of
// the program on the same profile looks at the same leftovers when it starts; one that finds
// an item held leaves it to the run that holds it, or both would send it and the service
// would get it twice, each run taking the other's success for its own.
//
// A lock is per open file, so a second claim on a held item fails in the same process too.
class TRNItemClaim {
  public:
    enum class Outcome {
        Claimed,
        Held,       // another run (or another part of this one) holds it
        Unclaimed,  // nothing there, nothing that opens, or no lock to be had: nobody can hold it
    };

    // The claim on the folder or file at `path` (never through a link); none unless Claimed.
    static std::shared_ptr<TRNItemClaim> claim(const std::filesystem::path& path,
                                               Outcome* outcome = nullptr);

    TRNItemClaim(const TRNItemClaim&) = delete;
    TRNItemClaim& operator=(const TRNItemClaim&) = delete;

  private:
    explicit TRNItemClaim(TRNQueueFile::Descriptor fd) : fd_(std::move(fd)) {}

    TRNQueueFile::Descriptor fd_;
};

}  // namespace wv
