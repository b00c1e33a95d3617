#pragma once

#include <filesystem>
#include <memory>

#include "sdk/core/TRNQueueFile.h"

namespace wv {

// A run's hold on a report folder it is processing or a package it is uploading: an advisory
// lock (flock) on the item, held while the claim lives and taken away with the process, a
// crash included. A second copy of the program on the same report tree looks at the same
// leftovers when it starts; one that finds an item held leaves it to the run that holds it,
// or both would send the report and each take the other's success for its own.
//
// A lock is per open file, so a second claim on a held item fails in the same process too.
class QXItemClaim {
  public:
    enum class Outcome {
        Claimed,
        Held,       // another run (or another part of this one) holds it
        Unclaimed,  // nothing there, nothing that opens, or no lock to be had: nobody can hold it
    };

    // The claim on the folder or file at `path` (never through a link); none unless Claimed.
    static std::shared_ptr<QXItemClaim> claim(const std::filesystem::path& path,
                                              Outcome* outcome = nullptr);

    QXItemClaim(const QXItemClaim&) = delete;
    QXItemClaim& operator=(const QXItemClaim&) = delete;

  private:
    explicit QXItemClaim(TRNQueueFile::Descriptor fd) : fd_(std::move(fd)) {}

    TRNQueueFile::Descriptor fd_;
};

}  // namespace wv
