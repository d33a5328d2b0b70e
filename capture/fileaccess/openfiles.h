// Turning a tree connection into the share's local folder with the server's
// list of open files.
#pragma once

#include <cstdint>
#include <string>

#include "capture/fileaccess/fileaccess.h"
#include "platform/text.h"

namespace nbl {

// Brings the open-file table and its index up to the server's list: refilled
// only when the server hands out another list. Returns the records filled (at
// most SmbOpenFileCnt - 1; paths beginning with a backslash, the named pipes,
// are left out).
int32_t NBL_SMB_OpenFileGet_WinApi(FileAccess& fa);

// 1 with *result 2 for a folder or 1 for a file; 0 with *result 0 when the
// path names nothing.
int NBL_CheckExistFileOrFolder(FileAccess& fa, std::u16string_view path, int* result);

// The three places the request handling runs the correlation from; they
// differ only in what they trace.
enum class CorrelationPoint { kInUseEntry, kFreeEntry, kNetworkPath };

// For each local root of the client's open files (the path cut at the file's
// name under the share), in table order and each root once: the root followed
// by the request name; the first that exists becomes the entry's SharePath.
// Returns how many open files are the client's (0: none).
int32_t CorrelateSharePath(FileAccess& fa, int32_t entryIndex, std::u16string_view clientIp,
                           std::u16string_view sBuffer, CorrelationPoint point);

// A tree whose connect was not seen (it began before the capture): the
// server's list of tree connects names its share. Samba gives the session
// and tree; where the server names only client and share (Windows), the share
// whose folder holds `name` is the one. On a match the entry gets ShareName,
// ShareType pipe for IPC$, and, where it has none, SharePath: the share's
// folder, else \\server\share\. False when the list does not tell.
bool ShareFromServerTrees(FileAccess& fa, NBL_AccessInfo_ST& e, const IpAddress& serverIp,
                          const IpAddress& clientIp, uint64_t session, uint32_t tree,
                          std::u16string_view name);

// SharePath followed by the request name into out (cap units with the
// terminator), cut at cap - 1 units; after a local root of this system the
// name's backslashes become the system's separator. Returns the units written.
size_t JoinSharePath(const FileSystemView& files, std::u16string_view root,
                     std::u16string_view name, U16* out, size_t cap);

}  // namespace nbl
