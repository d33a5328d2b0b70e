// The state of the file-access layer: the server's open-file list as a
// table, the file system the access kind is read from, and the last row
// written, which the next request is compared with.
#pragma once

#include <cstdint>

#include "capture/fileaccess/openfile.h"
#include "capture/fileaccess/wireopens.h"
#include "capture/output/diag.h"
#include "capture/smb2/fixedtable.h"
#include "capture/smb2/tracking.h"
#include "platform/fileattr.h"

namespace nbl {

struct OpenFileTableState {
  int32_t filled = 0;  // records the last enumeration filled
};

struct FileAccess {
  FileAccess(Tracking& t, const int32_t& writeTimeWidth)
      : tracking(t), diag(t.diag), WriteTimeWidth(writeTimeWidth) {}
  FileAccess(const FileAccess&) = delete;
  FileAccess& operator=(const FileAccess&) = delete;

  Tracking& tracking;
  Diag& diag;
  const int32_t& WriteTimeWidth;    // seconds within which a recent access counts as a write
  FileSystemView* files = nullptr;  // set before the first frame
  FixedTable<NBL_SmbOpenFile_ST> openFiles;
  OpenFileTableState openFileState;
  LastRowRecord lastRow{};
  uint64_t namesNotCaptured = 0;  // requests whose name lay beyond the captured bytes
  WireOpens opens;                // what the wire says happened to each open
};

}  // namespace nbl
