// CREATE and SET_INFO requests: the file name, the tie to a tree connection,
// and on to the access row.
#pragma once

#include <cstdint>
#include <string_view>

#include "capture/fileaccess/fileaccess.h"
#include "capture/fileaccess/rowqueue.h"
#include "capture/wire/smb2msg.h"

namespace nbl {

// A CREATE or SET_INFO request: its row waits in rows until the file can be
// looked at and its session named.
void HandleFileRequest(FileAccess& fa, const Smb2Message& msg, RowQueue& rows);

// What the wire tells of an open besides its CREATE: the CREATE response
// (created, overwritten or opened; failed), a WRITE, and SET_INFO end of
// file, disposition (delete) or rename on its handle. A WRITE or SET_INFO
// request counts once the server answers it with success; the answers to
// CREATE and SET_INFO also release the rows that wait for them.
void NoteCreateResponse(FileAccess& fa, const Smb2Message& msg);
void NoteWrite(FileAccess& fa, const Smb2Message& msg);
void NoteSetInfo(FileAccess& fa, const Smb2Message& msg);
void NoteChangeResponse(FileAccess& fa, const Smb2Message& msg);  // WRITE
void NoteSetInfoResponse(FileAccess& fa, const Smb2Message& msg);

// A whole name that only a well-known pipe has (any case; a leading
// backslash allowed).
bool IsPipeName(std::u16string_view name);

}  // namespace nbl
