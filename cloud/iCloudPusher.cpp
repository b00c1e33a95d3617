/*
 * Drives a push as a chain of calls. askForSlice asks the source for a slice, and send() turns it
 * into one modify operation. That operation's first block counts the records the server confirmed,
 * and its final block asks for the next slice. A shared Push carries the source, the completion,
 * the number of records sent and whether sending stopped, until the source hands on an empty or
 * missing slice.
 */
#include "cloud/iCloudPusher.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "platform/cloudkit/ModifyRecordsOperation.h"
#include "platform/foundation/Log.h"

namespace wv {

namespace {

// Errors of the network, the service, the account or the container rather than of single records;
// one of them stops the sending of the remaining slices.
bool failsEverySlice(const ck::Error& error) {
    switch (error.code()) {
        case ck::ErrorCode::NetworkUnavailable:
        case ck::ErrorCode::NetworkFailure:
        case ck::ErrorCode::ServiceUnavailable:
        case ck::ErrorCode::NotAuthenticated:
        case ck::ErrorCode::QuotaExceeded:
        case ck::ErrorCode::BadContainer:
            return true;
        default:
            return false;
    }
}

}  // namespace

iCloudPusher::iCloudPusher(ck::Database& cloudDB, int64_t maxNumberOfItems)
    : maxNumberOfItems(maxNumberOfItems), cloudDB_(cloudDB) {}

void iCloudPusher::pushRecords(std::vector<ck::Record> records, Completion completion) {
    auto left = std::make_shared<std::vector<ck::Record>>(std::move(records));
    auto sent = std::make_shared<size_t>(0);
    // A limit below 1 becomes 1. With 950 records and the default 400, the source hands on 400,
    // 400 and 150 records, then an empty slice that ends the push.
    const size_t step = maxNumberOfItems < 1 ? 1 : size_t(maxNumberOfItems);
    pushSlices(
        [left, sent, step](const std::function<void(Slice)>& take) {
            const size_t end = std::min(left->size(), *sent + step);
            // The records are moved out of the shared vector, so each is handed on once; when sent
            // reaches the size, the slice is empty.
            std::vector<ck::Record> slice(std::make_move_iterator(left->begin() + *sent),
                                          std::make_move_iterator(left->begin() + end));
            *sent = end;
            take(std::move(slice));
        },
        std::move(completion));
}

void iCloudPusher::pushSlices(NextSlice nextSlice, Completion completion) {
    pushedRecordsNumbers = 0;
    lastError.reset();
    askForSlice(std::make_shared<Push>(Push{std::move(nextSlice), std::move(completion)}));
}

void iCloudPusher::askForSlice(const std::shared_ptr<Push>& push) {
    push->nextSlice([this, push](Slice slice) { send(push, std::move(slice)); });
}

void iCloudPusher::send(const std::shared_ptr<Push>& push, Slice slice) {
    if (!slice || slice->empty()) {
        // Success needs an empty slice rather than a missing one, no stop, and as many records
        // confirmed as were sent. With 400 sent and 398 confirmed, the completion gets false.
        const bool ok = slice && !push->stopped && pushedRecordsNumbers == push->total;
        if (push->completion) push->completion(ok);
        return;
    }
    // Each further slice would only meet the same failure, one request and one line each.
    if (push->stopped) {
        askForSlice(push);
        return;
    }
    const auto count = slice->size();
    // Counted before the operation runs, so the final comparison covers every slice that was sent.
    push->total += int64_t(count);
    auto operation = std::make_shared<ck::ModifyRecordsOperation>(std::move(*slice),
                                                                  std::vector<ck::RecordID>{});
    std::weak_ptr<int> alive = alive_;
    operation->setModifyRecordsCompletionBlock(
        [this, alive, push, count](const auto& saved, const auto&, const auto& error) {
            if (!alive.lock()) return;
            if (error && failsEverySlice(*error)) push->stopped = true;
            modifyRecordsCompleted(saved, error, count);
        });
    // Runs after the block above, so the next slice (or the completion) sees this one's counts.
    operation->setCompletionBlock([this, alive, push] {
        if (alive.lock()) askForSlice(push);
    });
    Log::print("going to push " + std::to_string(count) + " records");
    cloudDB_.addOperation(operation);
}

std::vector<ck::Record> iCloudPusher::alreadyInContainer(const ck::Error&) { return {}; }

void iCloudPusher::modifyRecordsCompleted(const std::optional<std::vector<ck::Record>>& saved,
                                          const std::optional<ck::Error>& error, size_t sent) {
    std::vector<ck::Record> there;
    if (error) {
        // Records already there are sorted out before anything is said: after a container
        // change they may be most of a slice, and calling them failures contradicted the push
        // that then counted them as pushed.
        there = alreadyInContainer(*error);
        const size_t failures =
            error->code() == ck::ErrorCode::PartialFailure ? error->partialErrors.size() : sent;
        const size_t failed = failures > there.size() ? failures - there.size() : 0;
        const std::string of = " of " + std::to_string(sent) + " records ";
        if (!there.empty() && failed == 0) {
            Log::print(std::to_string(there.size()) + of + "already in the container");
        } else {
            if (!error->logged) {
                Log::print("modifyRecordsCompletionBlock " +
                           (there.empty()
                                ? error->description()
                                : std::string(ck::errorText(error->code())) + ": " +
                                      std::to_string(failed) + of + "failed; " +
                                      std::to_string(there.size()) + " already in the container"));
            }
            // Only the first error of a push is kept.
            if (!lastError) lastError = error;
        }
    }
    // Records found already there count as confirmed, like the saved ones, toward the total
    // compared at the end.
    if (saved) storeRecordIds(*saved);
    if (!there.empty()) storeRecordIds(there);
}

void iCloudPusher::storeRecordIds(const std::vector<ck::Record>& records) {
    pushedRecordsNumbers += int64_t(records.size());
}

}  // namespace wv
