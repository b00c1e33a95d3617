#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/cloudkit/Database.h"
#include "platform/cloudkit/Error.h"
#include "platform/cloudkit/Record.h"

namespace wv {

// Saves records in slices of at most `maxNumberOfItems`, one modify operation each, every
// slice starting after the one before has ended. A slice's operation is made only when the one
// before has ended, so a push holds one slice on its way rather than all of them. Once a slice
// fails for a cause that every other slice would meet too (the network, the service, the
// account, the container or its quota), the slices after it are still made, so that their
// source keeps them for the retry, but no longer sent. The completion runs once, after the
// last slice, with true when the server confirmed every record. All blocks run on the
// container's callback queue; a push is started there too.
class iCloudPusher {
  public:
    using Completion = std::function<void(bool)>;
    // The next records to save, at most `maxNumberOfItems`: an empty slice when none is left,
    // none when the slice could not be made (the push ends there, reporting false).
    using Slice = std::optional<std::vector<ck::Record>>;
    // Asked for each slice once the one before has ended; it hands the slice on, at once or
    // on a later turn.
    using NextSlice = std::function<void(std::function<void(Slice)> take)>;

    explicit iCloudPusher(ck::Database& cloudDB, int64_t maxNumberOfItems = 400);
    virtual ~iCloudPusher() = default;
    iCloudPusher(const iCloudPusher&) = delete;
    iCloudPusher& operator=(const iCloudPusher&) = delete;

    void pushRecords(std::vector<ck::Record> records, Completion completion);
    void pushSlices(NextSlice nextSlice, Completion completion);

    ck::Database& cloudDB() { return cloudDB_; }
    int64_t pushedRecordsNumbers = 0;  // confirmed by the current (or last) push
    // The first error a slice of the current (or last) push ended with.
    std::optional<ck::Error> lastError;
    int64_t maxNumberOfItems;

  protected:
    // Of a slice's failures, the records the container holds already as they were sent (a
    // reply lost after the server took them): confirmed by it, not failed. None by default.
    virtual std::vector<ck::Record> alreadyInContainer(const ck::Error& error);
    // Records the server confirmed.
    virtual void storeRecordIds(const std::vector<ck::Record>& records);

  private:
    // One slice of `sent` records ended: the saved records (none when the whole request failed)
    // and its error.
    void modifyRecordsCompleted(const std::optional<std::vector<ck::Record>>& saved,
                                const std::optional<ck::Error>& error, size_t sent);
    struct Push {
        NextSlice nextSlice;
        Completion completion;
        int64_t total = 0;
        bool stopped = false;  // a slice failed for the whole container
    };
    void askForSlice(const std::shared_ptr<Push>& push);
    void send(const std::shared_ptr<Push>& push, Slice slice);

    ck::Database& cloudDB_;
    // An operation ending after its pusher has gone (the program quit mid-push) calls nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>();
};

}  // namespace wv
