// The kind of an access, decided from the file's state on disk a moment after
// the request: the status codes and their words, FileNotifyInfo, and the
// attribute text of the Attributes column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "capture/fileaccess/fileaccess.h"
#include "capture/output/accessrow.h"
#include "platform/text.h"

namespace nbl {

struct FileNotifyResult {
  int32_t status = kStatusDelete;
  uint32_t attributes = 0;
};

// Classifies the access from the file's attributes and times against the
// request's capture second in_time (status 0 to 4).
FileNotifyResult FileNotifyInfo(FileAccess& fa, std::u16string_view fullPath, int64_t in_time);

}  // namespace nbl
