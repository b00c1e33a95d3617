#pragma once

#include "platform/cloudkit/Query.h"

namespace wv {

// The record type every lesson record travels as.
inline constexpr const char* kLessonRecordType = "WVLessonStats";
// The user-defaults key of the last stored server change token.
inline constexpr const char* kChangeTokenKey = "WVCloudLogicChangeToken";
// The user-defaults key of the account the synchronised rows and the token belong to.
inline constexpr const char* kSyncedAccountKey = "WVCloudLogicAccount";
// The user-defaults key of the identity of the container they belong to.
inline constexpr const char* kSyncedContainerKey = "WVCloudLogicContainer";
// The user-defaults key set while a full download is under way: its records are stored a
// slice at a time, so one cut short leaves rows in "cloud_sync" and must be made again.
inline constexpr const char* kDownloadUnfinishedKey = "WVCloudLogicDownloadUnfinished";

// Every record of the lesson record type.
inline ck::Query allRecordsQuery() {
    return ck::Query(kLessonRecordType, ck::Predicate::withValue(true));
}

}  // namespace wv
