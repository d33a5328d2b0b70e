// CREATE and SET_INFO requests: the file name, the tie to a tree connection,
// and on to the access row.
#pragma once

#include <cstdint>
#include <string_view>

#include "capture/fileaccess/fileaccess.h"
#include "capture/fileaccess/rowqueue.h"
#include "capture/wire/framevalues.h"
#include "capture/wire/smb2msg.h"
#include "capture/wire/smb2records.h"

namespace nbl {

// A CREATE request, or a SET_INFO rename (with the SET_INFO request's own
// record, for the handle it renames): its row waits in rows until the file
// can be looked at and its session named.
void CreateRequest(FileAccess& fa, const MessageContext& cx, const Smb2Header& h,
                   const CreateRequestRecord& r, RowQueue& rows);
void RenameRequest(FileAccess& fa, const MessageContext& cx, const Smb2Header& h,
                   const RenameRequestRecord& r, const SetInfoRequestRecord& setInfo,
                   RowQueue& rows);

// What the wire tells of an open besides its CREATE: the CREATE response
// (created, overwritten or opened; failed), a WRITE, and SET_INFO end of
// file, disposition (delete) or rename on its handle. A WRITE or SET_INFO
// request counts once the server answers it with success; the answers to
// CREATE and SET_INFO also release the rows that wait for them.
void NoteCreateResponse(FileAccess& fa, const MessageContext& cx, const Smb2Header& h,
                        const CreateResponseRecord& r);
void NoteWrite(FileAccess& fa, const MessageContext& cx, const Smb2Header& h,
               const FileIdRecord& r);
void NoteSetInfo(FileAccess& fa, const MessageContext& cx, const Smb2Header& h,
                 const SetInfoRequestRecord& r);
// A CLOSE ends the handle once the server answers it (NoteChangeResponse).
void NoteClose(FileAccess& fa, const MessageContext& cx, const Smb2Header& h,
               const FileIdRecord& r);
// The answer to a WRITE or a CLOSE.
void NoteChangeResponse(FileAccess& fa, const MessageContext& cx, const Smb2Header& h);
void NoteSetInfoResponse(FileAccess& fa, const MessageContext& cx, const Smb2Header& h);

// A whole name that only a well-known pipe has (any case; a leading
// backslash allowed).
bool IsPipeName(std::u16string_view name);

}  // namespace nbl
