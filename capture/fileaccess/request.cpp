#include "capture/fileaccess/request.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "capture/fileaccess/accessrow.h"
#include "capture/fileaccess/openfiles.h"
#include "capture/fileaccess/pathname.h"
#include "capture/smb2/sides.h"
#include "capture/wire/smb2msg.h"
#include "capture/wire/smb2records.h"

namespace nbl {
namespace {

// Pipes a client opens on the inter-process share. Only a tree whose share
// is not known is judged by them, and only by a whole name: on a file share
// a file may be called anything.
constexpr std::u16string_view kPipeNames[] = {
    u"spoolss", u"winreg",   u"samr",     u"srvsvc",       u"netdfs",           u"lsarpc",
    u"wkssvc",  u"MsFteWds", u"svcctl",   u"eventlog",     u"epmapper",         u"mdssvc",
    u"ntsvcs",  u"atsvc",    u"netlogon", u"lsass",        u"browser",          u"scerpc",
    u"efsrpc",  u"trkwks",   u"w32time",  u"initshutdown", u"protected_storage"};
constexpr std::u16string_view kZoneStream = u":Zone.Identifier";
constexpr uint16_t kLargestName = 510;  // bytes (255 UTF-16 units): longer ones are reported

void TracePipe(Diag& diag, std::u16string_view sBuffer) {
  diag.Dbg(2, u"<< Named Pipe. Skip because there is no file access information. [%s][%d]\n",
           sBuffer, sBuffer.size());
}
void TracePipe(Diag& diag, const U16* sBuffer) {
  TracePipe(diag, U16View(sBuffer, kTextUnits));
}

void TraceRequestEnd(Diag& diag) {
  diag.Prt(1, u"SMB2_CTRATE_REQUEST or SET_INFO_REQUEST ---END ---\n");
  diag.Dbg(1, u"<< SMB2_CTRATE_REQUEST or SET_INFO_REQUEST ---END ---\n\n");
}

// The share's folder could not be matched against the server's open files.
void NotFoundWarning(Diag& diag) {
  diag.ToErr(u"[%hs][%d][Warn]: NBL_CheckExistFileOrFolder Not Find Error.\n", kMainFunc, __LINE__);
}

}  // namespace

bool IsPipeName(std::u16string_view name) {
  if (!name.empty() && name.front() == u'\\') name.remove_prefix(1);
  for (std::u16string_view p : kPipeNames)
    if (AsciiEqualNoCase(p, name)) return true;
  return false;
}

namespace {

// A name whole into name, as the server resolves it; sBuffer gets its first
// 511 units. A name above the share's root stays as sent and is marked.
void ReadName(FileAccess& fa, const Utf16Field& field, std::u16string& name, U16* sBuffer) {
  name.resize(field.Units() + 1);
  name.resize(field.CopyTo(name.data(), name.size()));
  const NameResolution resolution = ResolveDotComponents(name);
  fa.nameClimbs = resolution == NameResolution::kClimbs;
  if (resolution != NameResolution::kAsSent) ++fa.namesResolved;
  U16Copy(sBuffer, kTextUnits, name);
}

// The name of a CREATE request into name and sBuffer; false when the
// request is not a file access to handle.
bool CreateName(FileAccess& fa, const CreateRequestRecord& r, std::u16string& name, U16* sBuffer) {
  Diag& diag = fa.diag;
  if (r.fault == ReadFault::kTooShort) {
    diag.Dbg(2, u"<< Recv Size Short\n");
    return false;
  }
  diag.Dbg(2, u"CTRATE_REQUEST->NameLength=%d\n", r.nameLength);
  // A name outside the message, or beyond the captured bytes, is never read
  // as a shorter name: the request is counted and left.
  if (r.fault != ReadFault::kNone) {
    ++fa.namesNotCaptured;
    diag.Dbg(2, u"<< Recv Size Short\n");
    return false;
  }
  ReadName(fa, r.name, name, sBuffer);
  if (r.nameLength > kLargestName) {
    // Longer than the traces and the last-row record hold: the row is still
    // written, with the whole name where its sink can hold it.
    diag.ToErr(u"[%hs][%d][Warn]: SMB2_CTRATE_REQUEST CTRATE_REQUEST->NameLength=%d\n", kMainFunc,
               __LINE__, r.nameLength);
    if (diag.DbgOn(2)) {
      U16 head[129];
      U16Copy(head, 129, name);
      diag.ToDbg(u"<< BF sBuffer = %s (バッファーオーバーフロー)\n", head);
    }
  } else {
    diag.Dbg(2, u"<< BF sBuffer = %s (バッファー内)\n", sBuffer);
  }
  size_t zone = name.find(kZoneStream);
  if (zone != std::u16string::npos) {
    name.resize(zone);
    U16Copy(sBuffer, kTextUnits, name);
  }
  diag.Dbg(2, u"<< AF sBuffer = %s\n", sBuffer);
  if (name.empty()) {  // the share's root
    TracePipe(diag, sBuffer);
    return false;
  }
  return true;
}

// The new name of a SET_INFO rename into name and sBuffer.
bool RenameName(FileAccess& fa, const RenameRequestRecord& r, std::u16string& name, U16* sBuffer) {
  Diag& diag = fa.diag;
  if (r.fault == ReadFault::kTooShort || r.fault == ReadFault::kNotThisKind) {
    diag.Dbg(2, u"<< Recv Size Short\n");
    return false;
  }
  diag.Dbg(2, u"SetInfo_Length %x %x\n", r.lengthLow, r.lengthHigh);
  diag.Dbg(2, u"SetInfo_Length_int %d\n", r.nameLength);
  if (r.fault == ReadFault::kNotCaptured) ++fa.namesNotCaptured;
  if (r.fault != ReadFault::kNone) {
    diag.Dbg(2, u"<< Recv Size Short\n");
    return false;
  }
  ReadName(fa, r.name, name, sBuffer);
  diag.Dbg(2, u"Rename sBuffer %s\n", sBuffer);
  if (sBuffer[0] == 0) {
    diag.Dbg(2, u"<< File name Not Find\n");
    return false;
  }
  return true;
}

// The entry the request belongs to: in use for its tree, waiting for its
// connection, or a free one. -1 when the table is full. *correlated: the name
// was looked for under the client's open files.
int32_t LookUpEntry(FileAccess& fa, const MessageContext& cx, const Smb2Header& h,
                    std::u16string_view name, std::u16string_view client,
                    std::u16string_view sBuffer, bool* correlated) {
  Diag& diag = fa.diag;
  const EntryClaim claim = ClaimEntry(fa.tracking, cx, h, ClaimOrder::kInUseFirst);
  const int32_t index = claim.index;
  switch (claim.found) {
    case EntryFound::kInUse:
      diag.Trace(2, TraceDir::kRequest, u"Access information search (NBL_USE) Find\n");
      diag.Trace(2, TraceDir::kRequest, u"SharePath Empty Check\n");
      *correlated = true;
      if (CorrelateSharePath(fa, index, client, sBuffer, CorrelationPoint::kInUseEntry) == 0 &&
          diag.DbgOn(2))
        NotFoundWarning(diag);
      return index;
    case EntryFound::kWaiting:
      diag.PrtDbg(2, u"Access information search (NBL_WAIT) Find\n");
      return index;
    case EntryFound::kNone:
      TableFull(fa.tracking, u"[%hs][%d][Warn]: NBL_AccessInfo_ST 空きテーブルなし\n", false);
      return -1;
    case EntryFound::kFree:
      break;
  }
  // A tree connected before the capture began: the server's own list of
  // tree connects names its share.
  ShareFromServerTrees(fa, fa.tracking.accessInfo[index], cx.server, cx.client, h.SessionId,
                       h.TreeId, name);
  *correlated = true;
  if (CorrelateSharePath(fa, index, client, sBuffer, CorrelationPoint::kFreeEntry) == 0)
    NotFoundWarning(diag);
  return index;
}

void DumpDataSet(FileAccess& fa, int32_t i, std::u16string_view sBuffer) {
  Diag& diag = fa.diag;
  if (!diag.DbgOn(3)) return;
  diag.ToDbg(u"----- Data Set -----------------------\n");
  diag.ToDbg(u"NBL_AccessInfoIndex=%d\n", i);
  DumpEntryFields(diag, fa.tracking.accessInfo, i);
  diag.ToDbg(u"sBuffer=%s\n", sBuffer);
}

// Correlates a network share path, and sets the entry from the request.
// A name the lookup has just looked for (correlated) and not found, the path
// still the network one, is not looked for again: the same roots and name
// find nothing new, and each root is a look at the disk. The traces still
// show both looks.
void RefreshEntry(FileAccess& fa, const MessageContext& cx, int32_t index, const Smb2Header& h,
                  std::u16string_view client, std::u16string_view sBuffer, bool correlated) {
  Tracking& tracking = fa.tracking;
  Diag& diag = fa.diag;
  NBL_AccessInfo_ST& e = tracking.accessInfo[index];
  if (e.SharePath[0] == u'\\' && (!correlated || diag.DbgOn(2))) {
    diag.Dbg(2, u"<< Network Path : NBL_AccessInfo[%d].SharePath=%s\n", index, e.SharePath);
    if (CorrelateSharePath(fa, index, client, sBuffer, CorrelationPoint::kNetworkPath) == 0 &&
        diag.DbgOn(2))
      NotFoundWarning(diag);
  }
  FillEntry(tracking, cx, index, NBL_USE, h);
  DumpDataSet(fa, index, sBuffer);
}

// An open of a pipe, not a file: on a tree the server made a pipe tree, or,
// on a tree whose share is not known, of a well-known pipe's whole name.
// Looked up without traces: the request's own lookup follows when it is a file.
bool PipeOpen(FileAccess& fa, const MessageContext& cx, const Smb2Header& h,
              std::u16string_view name, std::u16string_view sBuffer) {
  AccessInfoTable& table = fa.tracking.accessInfo;
  int32_t index = table.FindInUse(cx.client, h.SessionId, h.TreeId);
  if (index < 0) index = table.FindWaiting(cx.client, h.SessionId);
  const bool pipeTree = index >= 0 && table[index].ShareType == kShareTypePipe;
  const bool shareUnknown =
      index < 0 || (table[index].ShareType == 0 && table[index].ShareName[0] == 0);
  if (!pipeTree && !(shareUnknown && IsPipeName(name))) return false;
  TracePipe(fa.diag, sBuffer);
  return true;
}

// A request's row, from its tree's entry as the request left it.
void SubmitRow(FileAccess& fa, const MessageContext& cx, const Smb2Header& h, int32_t index,
               const std::u16string& name, uint64_t open, RowQueue& rows) {
  // Every field is set below; a job used before keeps its texts' storage.
  std::unique_ptr<FileRowJob> job = rows.NewJob();
  RowTree& tree = job->tree;
  TakeTree(tree, fa.tracking.accessInfo[index]);
  // The entry was just filled from this frame: its ends' texts are at hand.
  // Otherwise they are left empty, for EndTextOf to form.
  if (tree.SV_IP == cx.server)
    U16Set(tree.SV_Text, U16View(cx.serverText, kAddrTextCap));
  else
    tree.SV_Text.clear();
  if (tree.CL_IP == cx.client)
    U16Set(tree.CL_Text, U16View(cx.clientText, kAddrTextCap));
  else
    tree.CL_Text.clear();
  job->name.assign(name);
  job->command = h.Command;
  job->sec = cx.sec;
  job->usec = cx.usec;
  job->messageId = h.MessageId;
  job->answered = false;
  job->interim = false;
  job->ntStatus = 0;
  job->createAction = 0;
  job->climbs = fa.nameClimbs;
  job->open = open;
  if (open != 0) fa.opens.RowWaits(open);
  rows.SubmitFile(std::move(job));
}

// The tree of a request whose name was read: its entry, -1 for none (a pipe,
// a full table).
int32_t RequestEntry(FileAccess& fa, const MessageContext& cx, const Smb2Header& h,
                     const std::u16string& name, const U16* sBufferText) {
  // Measured once: the lookup and the correlation read them several times.
  const std::u16string_view sBuffer = U16View(sBufferText, kTextUnits);
  const std::u16string_view client = U16View(cx.clientText, kTextUnits);
  if (PipeOpen(fa, cx, h, name, sBuffer)) return -1;
  bool correlated = false;
  int32_t index = LookUpEntry(fa, cx, h, name, client, sBuffer, &correlated);
  // A tree the server's list names as the inter-process share holds no files.
  if (index >= 0 && fa.tracking.accessInfo[index].ShareType == kShareTypePipe) {
    TracePipe(fa.diag, sBuffer);
    index = -1;
  }
  if (fa.diag.DbgOn(2))
    fa.diag.ToErr(u"[%hs][%d][Info]: NBL_AccessInfoIndex=%d\n", kMainFunc, __LINE__, index);
  if (index >= 0) RefreshEntry(fa, cx, index, h, client, sBuffer, correlated);
  return index;
}

}  // namespace

void CreateRequest(FileAccess& fa, const MessageContext& cx, const Smb2Header& h,
                   const CreateRequestRecord& r, RowQueue& rows) {
  Diag& diag = fa.diag;
  U16 sBuffer[kTextUnits];  // the request name, relative to the share root, cut at 511 units
  sBuffer[0] = 0;           // read up to its terminator only
  std::u16string& name = fa.scratchName;  // the whole name
  diag.Trace(1, TraceDir::kRequest, u"SMB2_CTRATE_REQUEST ---START ---\n");
  if (CreateName(fa, r, name, sBuffer)) {
    const int32_t index = RequestEntry(fa, cx, h, name, sBuffer);
    if (index >= 0) {
      const uint64_t open =
          fa.opens.Create(cx.client, h.SessionId, h.MessageId, name, r.createOptions);
      SubmitRow(fa, cx, h, index, name, open, rows);
    }
  }
  TraceRequestEnd(diag);
}

void RenameRequest(FileAccess& fa, const MessageContext& cx, const Smb2Header& h,
                   const RenameRequestRecord& r, const SetInfoRequestRecord& setInfo,
                   RowQueue& rows) {
  Diag& diag = fa.diag;
  U16 sBuffer[kTextUnits];  // the new name, relative to the share root, cut at 511 units
  sBuffer[0] = 0;
  std::u16string& name = fa.scratchName;
  diag.Prt(1, u"SET_INFO_REQUEST ---START ---\n");
  diag.Dbg(1, u"<< SET_INFO_REQUEST ---- START ----\n");
  if (RenameName(fa, r, name, sBuffer)) {
    const int32_t index = RequestEntry(fa, cx, h, name, sBuffer);
    if (index >= 0) {
      uint64_t open = 0;
      if (setInfo.fault == ReadFault::kNone)
        open = fa.opens.NumberOf(cx.client, h.SessionId, setInfo.fileId).value_or(0);
      SubmitRow(fa, cx, h, index, name, open, rows);
    }
  }
  TraceRequestEnd(diag);
}

namespace {

// The answer to a request whose row waits: the row is written once the
// server has answered finally.
void NoteRowAnswer(FileAccess& fa, const MessageContext& cx, const Smb2Header& h,
                   uint32_t createAction) {
  FileRowJob* job = fa.awaiting.Find(cx.client, h.SessionId, h.MessageId);
  if (job == nullptr) return;
  if (h.Interim()) {
    job->interim = true;
    return;
  }
  job->answered = true;
  job->ntStatus = h.Status;
  job->createAction = createAction;
  fa.awaiting.Erase(*job);
}

}  // namespace

void NoteCreateResponse(FileAccess& fa, const MessageContext& cx, const Smb2Header& h,
                        const CreateResponseRecord& r) {
  if (r.fault == ReadFault::kNone) {
    fa.diag.Trace(1, TraceDir::kResponse, u"SMB2_CTRATE_RESPONS ---- START END ----\n\n");
  }
  if (!h.Interim())
    fa.opens.Response(cx.client, h.SessionId, h.MessageId, h.Status, r.createAction, r.fileId);
  NoteRowAnswer(fa, cx, h, h.Status == kNtStatusSuccess ? r.createAction : 0);
}

void NoteWrite(FileAccess& fa, const MessageContext& cx, const Smb2Header& h,
               const FileIdRecord& r) {
  if (r.fault != ReadFault::kNone) return;
  const uint64_t open = fa.opens.NumberOf(cx.client, h.SessionId, r.fileId).value_or(0);
  if (open != 0) fa.opens.Change(cx.client, h.SessionId, h.MessageId, open, WireChange::kWrote);
}

void NoteClose(FileAccess& fa, const MessageContext& cx, const Smb2Header& h,
               const FileIdRecord& r) {
  if (r.fault != ReadFault::kNone) return;
  const uint64_t open = fa.opens.NumberOf(cx.client, h.SessionId, r.fileId).value_or(0);
  if (open != 0) fa.opens.Change(cx.client, h.SessionId, h.MessageId, open, WireChange::kClosed);
}

void NoteSetInfo(FileAccess& fa, const MessageContext& cx, const Smb2Header& h,
                 const SetInfoRequestRecord& r) {
  if (r.fault != ReadFault::kNone) return;
  const uint64_t open = fa.opens.NumberOf(cx.client, h.SessionId, r.fileId).value_or(0);
  if (open == 0) return;
  WireChange change = WireChange::kNone;
  switch (r.infoClass) {
    case kFileDispositionInformation:
    case kFileDispositionInformationEx:
      if (r.deletePending) change = *r.deletePending ? WireChange::kDeleted : WireChange::kKept;
      break;
    case kFileEndOfFileInformation:
      change = WireChange::kWrote;
      break;
    case kFileRenameInformation:
      change = WireChange::kRenamed;
      break;
    default:
      break;
  }
  // What the request asks for happens only when the server says so.
  if (change != WireChange::kNone)
    fa.opens.Change(cx.client, h.SessionId, h.MessageId, open, change);
}

void NoteChangeResponse(FileAccess& fa, const MessageContext& cx, const Smb2Header& h) {
  if (h.Interim()) return;
  fa.opens.ChangeAnswered(cx.client, h.SessionId, h.MessageId, h.Status);
}

void NoteSetInfoResponse(FileAccess& fa, const MessageContext& cx, const Smb2Header& h) {
  NoteChangeResponse(fa, cx, h);
  NoteRowAnswer(fa, cx, h, 0);
}

}  // namespace nbl
