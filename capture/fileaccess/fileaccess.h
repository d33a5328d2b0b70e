// The state of the file-access layer: the server's open-file list as a
// table, the file system the access kind is read from, and the last row
// written, which the next request is compared with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "capture/fileaccess/answers.h"
#include "capture/fileaccess/openfile.h"
#include "capture/fileaccess/wireopens.h"
#include "capture/output/accessrow.h"
#include "capture/output/diag.h"
#include "capture/smb2/fixedtable.h"
#include "capture/smb2/tracking.h"
#include "platform/fileattr.h"

namespace nbl {

// One local root of a client's open files: the record it was first read
// from, and the record's path cut at its name under the share.
struct OpenFileRoot {
  int32_t record = 0;
  std::u16string root;
};

struct ClientOpenFiles {
  int32_t files = 0;                // the client's records in the table
  std::vector<OpenFileRoot> roots;  // their local roots, first seen first
};

// Client addresses looked up by a view, without building a key.
struct U16TextHash {
  using is_transparent = void;
  size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
};

// The open-file table as filled from one list of the server, and its index:
// each client's local roots, in table order, each root once. Rebuilt only
// when the server hands out another list (list or generation changed), so a
// request costs the same with 0 or 10,000 open files on the server.
struct OpenFileTableState {
  int32_t filled = 0;  // records the last enumeration filled
  bool built = false;
  const void* list = nullptr;  // the list the table was filled from
  uint64_t generation = 0;     // and its generation then
  std::string problemSaid;     // the list's last problem put in the error log
  std::unordered_map<std::u16string, ClientOpenFiles, U16TextHash, std::equal_to<>>
      byClient;  // by the client's address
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
  uint64_t namesResolved = 0;     // names with "." or ".." components, or empty ones
  bool nameClimbs = false;        // the last name read climbs above its share's root
  WireOpens opens;                // what the wire says happened to each open
  AwaitedAnswers awaiting;        // rows waiting for the server's answer to their request
  AccessRow row;                  // the file row being written; its texts' storage is reused
  NBL_AccessInfo_ST rowEntry{};   // and its tree's entry, named
  std::u16string scratchName;     // a request's whole name while it is read
  uint64_t rowsWithoutShare = 0;  // file rows whose share was not known
  uint64_t answersNotSeen = 0;    // file rows written without the server's answer
  uint64_t rowsRefused = 0;       // file rows of requests the server refused
};

}  // namespace nbl
