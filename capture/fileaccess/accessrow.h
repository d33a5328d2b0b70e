// The Access row of a CREATE or SET_INFO request: the access kind, the
// relabelling against the previous row, the row itself and the last-row record.
#pragma once

#include <cstdint>

#include "capture/fileaccess/fileaccess.h"
#include "capture/output/rowsink.h"
#include "capture/smb2/accessinfo.h"

namespace nbl {

// One request's row as it was when the request was seen: the entry, the
// request name, the command and the frame's time.
struct FileRowJob {
  NBL_AccessInfo_ST entry;
  U16 sBuffer[kTextUnits];
  uint16_t command;
  int64_t sec;
  int32_t usec;
  uint64_t open;  // the open in FileAccess::opens the request belongs to; 0 for none
};

// Looks at the file, relabels against the last row, hands the row to out and
// remembers it as the last row.
void WriteAccessRow(FileAccess& fa, FileRowJob& job, RowSink& out);

}  // namespace nbl
