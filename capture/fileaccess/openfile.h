// The server's open-file list as the capture program keeps it.
#pragma once

#include <cstdint>
#include <string>

#include "capture/smb2/accessinfo.h"

namespace nbl {

struct NBL_SmbOpenFile_ST {
  uint64_t FileId;
  U16 Path[kTextUnits];                // local path of the open file
  U16 ShareRelativePath[kTextUnits];   // the same file's name under its share
  U16 ClientComputerName[kTextUnits];  // the client's address
  U16 UserName[kTextUnits];
};

// The connection of the last Access row: what the next row is compared on
// and what the debug log shows of it. Texts as the row had them (cut at 511
// units, as the entry's fields cut them).
struct LastRowConnection {
  uint32_t ProcessId = 0;
  uint32_t TreeId = 0;
  uint64_t SessionId = 0;
  IpAddress SV_IP, CL_IP;
  uint16_t SV_Port = 0, CL_Port = 0;
  std::u16string ClientComputerName;
  std::u16string ClientUserName;
  std::u16string ClusterNodeName;
  std::u16string SharePath;
};

// The last Access row written, which the next request is compared with.
// The fields keep the design's names: "Tmp" marks the copy kept of the last
// row, "sBuffer" is the handlers' buffer of a request's name. Kept as texts
// of their own lengths: a row copies only what it has, not an entry.
struct LastRowRecord {
  LastRowConnection NBL_AccessInfoTmp;  // the last row's connection
  std::u16string sBufferTmp;            // the last row's request name, cut at 511 units
  // The last row's access status as written (Open after relabelling).
  int32_t FileAccessStatusNpTmp = 0;
};

}  // namespace nbl
