#include "capture/fileaccess/request.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "capture/fileaccess/accessrow.h"
#include "capture/fileaccess/openfiles.h"
#include "capture/fileaccess/pathname.h"
#include "capture/smb2/sides.h"
#include "capture/wire/smb2msg.h"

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

void TracePipe(Diag& diag, const U16* sBuffer) {
  diag.Dbg(2, u"<< Named Pipe. Skip because there is no file access information. [%s][%d]\n",
           sBuffer, U16Len(sBuffer, kTextUnits));
}

}  // namespace

bool IsPipeName(std::u16string_view name) {
  if (!name.empty() && name.front() == u'\\') name.remove_prefix(1);
  for (std::u16string_view p : kPipeNames)
    if (AsciiEqualNoCase(p, name)) return true;
  return false;
}

namespace {

// n bytes of UTF-16 at `at`, whole, into name, as the server resolves it;
// sBuffer gets its first 511 units. A name above the share's root stays as
// sent and is marked.
void ReadName(FileAccess& fa, const Smb2Message& msg, size_t at, size_t n, std::u16string& name,
              U16* sBuffer) {
  name.resize(n / 2 + 1);
  name.resize(msg.CopyUtf16(at, n, name.data(), name.size()));
  const NameResolution resolution = ResolveDotComponents(name);
  fa.nameClimbs = resolution == NameResolution::kClimbs;
  if (resolution != NameResolution::kAsSent) ++fa.namesResolved;
  U16Copy(sBuffer, kTextUnits, name);
}

// The name of a CREATE request into name and sBuffer; false when the
// request is not a file access to handle.
bool CreateName(FileAccess& fa, const Smb2Message& msg, std::u16string& name, U16* sBuffer) {
  Diag& diag = fa.diag;
  auto nameLength = msg.CreateNameLength();
  if (msg.BodyLength() < 8 || !nameLength) {
    diag.Dbg(2, u"<< Recv Size Short\n");
    return false;
  }
  diag.Dbg(2, u"CTRATE_REQUEST->NameLength=%d\n", *nameLength);
  // A name outside the message, or beyond the captured bytes, is never read
  // as a shorter name: the request is counted and left.
  auto at = msg.CreateNameAt(*nameLength);
  if (!at || !msg.Captured(*at, *nameLength)) {
    ++fa.namesNotCaptured;
    diag.Dbg(2, u"<< Recv Size Short\n");
    return false;
  }
  ReadName(fa, msg, *at, *nameLength, name, sBuffer);
  if (*nameLength > kLargestName) {
    // Longer than the traces and the last-row record hold: the row is still
    // written, with the whole name where its sink can hold it.
    diag.ToErr(u"[%hs][%d][Warn]: SMB2_CTRATE_REQUEST CTRATE_REQUEST->NameLength=%d\n", kMainFunc,
               __LINE__, *nameLength);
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
bool RenameName(FileAccess& fa, const Smb2Message& msg, std::u16string& name, U16* sBuffer) {
  Diag& diag = fa.diag;
  const uint32_t body = msg.BodyLength();
  auto infoClass = body >= 32 ? msg.SetInfoFileInfoClass() : std::nullopt;
  auto buffer = msg.SetInfoBufferAt(20);  // the rename record's fixed part
  auto low = buffer ? msg.RenameLengthLow(*buffer) : std::nullopt;
  auto high = buffer ? msg.RenameLengthHigh(*buffer) : std::nullopt;
  auto whole = buffer ? msg.LE32At(*buffer + 16) : std::nullopt;
  if (!infoClass || *infoClass != kFileRenameInformation || body <= 50 || !low || !high || !whole) {
    diag.Dbg(2, u"<< Recv Size Short\n");
    return false;
  }
  diag.Dbg(2, u"SetInfo_Length %x %x\n", *low, *high);
  // FileNameLength is 32 bits: a length whose high half is set names more
  // than any message holds, and is never read as its low half.
  const uint32_t length = *whole;
  diag.Dbg(2, u"SetInfo_Length_int %d\n", length);
  const size_t at = *buffer + 20;
  if (length > msg.MessageEnd() || at + length > msg.MessageEnd()) {
    diag.Dbg(2, u"<< Recv Size Short\n");
    return false;
  }
  if (!msg.Captured(at, length)) {
    ++fa.namesNotCaptured;
    diag.Dbg(2, u"<< Recv Size Short\n");
    return false;
  }
  ReadName(fa, msg, at, length, name, sBuffer);
  diag.Dbg(2, u"Rename sBuffer %s\n", sBuffer);
  if (sBuffer[0] == 0) {
    diag.Dbg(2, u"<< File name Not Find\n");
    return false;
  }
  return true;
}

// The entry the request belongs to: in use for its tree, waiting for its
// connection, or a free one. -1 when the table is full.
int32_t LookUpEntry(FileAccess& fa, const Smb2Header& h, std::u16string_view name,
                    const U16* sBuffer) {
  Diag& diag = fa.diag;
  AccessInfoTable& table = fa.tracking.accessInfo;
  const U16* ip = fa.tracking.frame.CL_IP;
  int32_t index = table.NBL_AccessInfoGet(h.TreeId, h.ProcessId, h.SessionId, ip, NBL_USE, &diag);
  if (index >= 0) {
    diag.Prt(2, u"Access information search (NBL_USE) Find\n");
    diag.Prt(2, u"SharePath Empty Check\n");
    diag.Dbg(2, u"<< Access information search (NBL_USE) Find\n");
    diag.Dbg(2, u"<< SharePath Empty Check\n");
    if (CorrelateSharePath(fa, index, ip, sBuffer, CorrelationPoint::kInUseEntry) == 0 &&
        diag.DbgOn(2))
      diag.ToErr(u"[%hs][%d][Warn]: NBL_CheckExistFileOrFolder Not Find Error.\n", kMainFunc,
                 __LINE__);
    return index;
  }
  diag.Dbg(2, u"<< Access information search (NBL_USE) Not Find\n");
  index = table.NBL_AccessInfoGet(0, h.ProcessId, h.SessionId, ip, NBL_WAIT, &diag);
  if (index >= 0) {
    diag.PrtDbg(2, u"Access information search (NBL_WAIT) Find\n");
    return index;
  }
  diag.Dbg(2, u"<< Access information search (NBL_WAIT) Not Find\n");
  index = ClaimFreeEntry(fa.tracking);
  if (index < 0) {
    diag.Dbg(2, u"<< Access information search (NBL_CLR) Not Find\n");
    if (fa.tracking.treesNotFollowed++ == 0)
      diag.ToErr(u"[%hs][%d][Warn]: NBL_AccessInfo_ST 空きテーブルなし\n", kMainFunc, __LINE__);
    diag.Prt(2, u"ERROR : NBL_AccessInfo_ST Empty table Not Find\n");
    return -1;
  }
  diag.Dbg(2, u"<< Access information search (NBL_CLR) Setup\n");
  // A tree connected before the capture began: the server's own list of
  // tree connects names its share.
  ShareFromServerTrees(fa, table[index], U16View(fa.tracking.frame.SV_IP, kAddrTextCap),
                       U16View(ip, kAddrTextCap), h.SessionId, h.TreeId, name);
  if (CorrelateSharePath(fa, index, ip, sBuffer, CorrelationPoint::kFreeEntry) == 0)
    diag.ToErr(u"[%hs][%d][Warn]: NBL_CheckExistFileOrFolder Not Find Error.\n", kMainFunc,
               __LINE__);
  return index;
}

void DumpDataSet(FileAccess& fa, int32_t i, const U16* sBuffer) {
  Diag& diag = fa.diag;
  if (!diag.DbgOn(3)) return;
  diag.ToDbg(u"----- Data Set -----------------------\n");
  diag.ToDbg(u"NBL_AccessInfoIndex=%d\n", i);
  DumpEntryFields(diag, fa.tracking.accessInfo, i);
  diag.ToDbg(u"sBuffer=%s\n", sBuffer);
}

// Correlates a network share path, and sets the entry from the request.
void RefreshEntry(FileAccess& fa, int32_t index, const Smb2Header& h, const U16* sBuffer) {
  Tracking& tracking = fa.tracking;
  Diag& diag = fa.diag;
  NBL_AccessInfo_ST& e = tracking.accessInfo[index];
  if (e.SharePath[0] == u'\\') {
    diag.Dbg(2, u"<< Network Path : NBL_AccessInfo[%d].SharePath=%s\n", index, e.SharePath);
    if (CorrelateSharePath(fa, index, tracking.frame.CL_IP, sBuffer,
                           CorrelationPoint::kNetworkPath) == 0 &&
        diag.DbgOn(2))
      diag.ToErr(u"[%hs][%d][Warn]: NBL_CheckExistFileOrFolder Not Find Error.\n", kMainFunc,
                 __LINE__);
  }
  FillEntry(tracking, index, NBL_USE, h);
  DumpDataSet(fa, index, sBuffer);
}

// An open of a pipe, not a file: on a tree the server made a pipe tree, or,
// on a tree whose share is not known, of a well-known pipe's whole name.
// Looked up without traces: the request's own lookup follows when it is a file.
bool PipeOpen(FileAccess& fa, const Smb2Header& h, std::u16string_view name, const U16* sBuffer) {
  AccessInfoTable& table = fa.tracking.accessInfo;
  const U16* ip = fa.tracking.frame.CL_IP;
  int32_t index = table.NBL_AccessInfoGet(h.TreeId, 0, h.SessionId, ip, NBL_USE);
  if (index < 0) index = table.NBL_AccessInfoGet(0, 0, h.SessionId, ip, NBL_WAIT);
  const bool pipeTree = index >= 0 && table[index].ShareType == kShareTypePipe;
  const bool shareUnknown =
      index < 0 || (table[index].ShareType == 0 && table[index].ShareName[0] == 0);
  if (!pipeTree && !(shareUnknown && IsPipeName(name))) return false;
  TracePipe(fa.diag, sBuffer);
  return true;
}

}  // namespace

void HandleFileRequest(FileAccess& fa, const Smb2Message& msg, RowQueue& rows) {
  Diag& diag = fa.diag;
  const Smb2Header h = msg.Header();
  const bool create = h.Command == kSmb2Create;
  U16 sBuffer[kTextUnits];  // the request name, relative to the share root, cut at 511 units
  sBuffer[0] = 0;           // read up to its terminator only
  std::u16string& name = fa.scratchName;  // the whole name
  if (create) {
    diag.Prt(1, u"SMB2_CTRATE_REQUEST ---START ---\n");
    diag.Dbg(1, u"<< SMB2_CTRATE_REQUEST ---START ---\n");
  } else {
    diag.Prt(1, u"SET_INFO_REQUEST ---START ---\n");
    diag.Dbg(1, u"<< SET_INFO_REQUEST ---- START ----\n");
  }
  if ((create ? CreateName(fa, msg, name, sBuffer) : RenameName(fa, msg, name, sBuffer)) &&
      !PipeOpen(fa, h, name, sBuffer)) {
    int32_t index = LookUpEntry(fa, h, name, sBuffer);
    // A tree the server's list names as the inter-process share holds no files.
    if (index >= 0 && fa.tracking.accessInfo[index].ShareType == kShareTypePipe) {
      TracePipe(diag, sBuffer);
      index = -1;
    }
    if (diag.DbgOn(2))
      diag.ToErr(u"[%hs][%d][Info]: NBL_AccessInfoIndex=%d\n", kMainFunc, __LINE__, index);
    if (index >= 0) {
      RefreshEntry(fa, index, h, sBuffer);
      // Every field is set below, the texts up to their terminators.
      std::unique_ptr<FileRowJob> job = rows.NewJob();
      CopyEntry(job->entry, fa.tracking.accessInfo[index]);
      U16CopyText(job->sBuffer, sBuffer, kTextUnits);
      job->name.assign(name);
      job->command = h.Command;
      job->sec = fa.tracking.frame.sec;
      job->usec = fa.tracking.frame.usec;
      job->messageId = msg.MessageId();
      job->answered = false;
      job->interim = false;
      job->ntStatus = 0;
      job->createAction = 0;
      job->climbs = fa.nameClimbs;
      job->open = 0;
      const std::u16string_view client = U16View(fa.tracking.frame.CL_IP, kAddrTextCap);
      if (create) {
        job->open = fa.opens.Create(client, h.SessionId, msg.MessageId(), name,
                                    msg.CreateOptions().value_or(0));
      } else if (auto id = msg.FileIdAt(16)) {
        job->open = fa.opens.NumberOf(client, h.SessionId, *id).value_or(0);
      }
      rows.SubmitFile(std::move(job));
    }
  }
  diag.Prt(1, u"SMB2_CTRATE_REQUEST or SET_INFO_REQUEST ---END ---\n");
  diag.Dbg(1, u"<< SMB2_CTRATE_REQUEST or SET_INFO_REQUEST ---END ---\n\n");
}

namespace {

constexpr uint8_t kFileDispositionInformation = 13;
constexpr uint8_t kFileDispositionInformationEx = 64;
constexpr uint8_t kFileEndOfFileInformation = 20;

std::u16string_view ClientOf(const FileAccess& fa) {
  return U16View(fa.tracking.frame.CL_IP, kAddrTextCap);
}

// The answer to a request whose row waits: the row is written once the
// server has answered finally.
void NoteRowAnswer(FileAccess& fa, const Smb2Message& msg, uint32_t createAction) {
  FileRowJob* job = fa.awaiting.Find(ClientOf(fa), msg.Header().SessionId, msg.MessageId());
  if (job == nullptr) return;
  if (msg.Interim()) {
    job->interim = true;
    return;
  }
  job->answered = true;
  job->ntStatus = msg.Status();
  job->createAction = createAction;
  fa.awaiting.Erase(*job);
}

}  // namespace

void NoteCreateResponse(FileAccess& fa, const Smb2Message& msg) {
  if (!msg.Interim()) {
    auto id = msg.FileIdAt(64);
    fa.opens.Response(ClientOf(fa), msg.Header().SessionId, msg.MessageId(), msg.Status(),
                      msg.CreateAction().value_or(0), id.value_or(FileId{0, 0}));
  }
  NoteRowAnswer(fa, msg, msg.Status() == kNtStatusSuccess ? msg.CreateAction().value_or(0) : 0);
}

void NoteWrite(FileAccess& fa, const Smb2Message& msg) {
  auto id = msg.FileIdAt(16);
  if (!id) return;
  const uint64_t open = fa.opens.NumberOf(ClientOf(fa), msg.Header().SessionId, *id).value_or(0);
  if (open != 0)
    fa.opens.Change(ClientOf(fa), msg.Header().SessionId, msg.MessageId(), open,
                    WireChange::kWrote);
}

void NoteSetInfo(FileAccess& fa, const Smb2Message& msg) {
  auto id = msg.FileIdAt(16);
  auto infoClass = msg.SetInfoFileInfoClass();
  if (!id || !infoClass) return;
  const uint64_t open = fa.opens.NumberOf(ClientOf(fa), msg.Header().SessionId, *id).value_or(0);
  if (open == 0) return;
  WireChange change = WireChange::kNone;
  switch (*infoClass) {
    case kFileDispositionInformation:
      if (auto buffer = msg.SetInfoBufferAt(1))
        change = msg.ByteAt(*buffer).value_or(0) != 0 ? WireChange::kDeleted : WireChange::kKept;
      break;
    case kFileDispositionInformationEx:
      if (auto buffer = msg.SetInfoBufferAt(4))
        change = (msg.LE32At(*buffer).value_or(0) & 0x1u) != 0 ? WireChange::kDeleted
                                                               : WireChange::kKept;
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
    fa.opens.Change(ClientOf(fa), msg.Header().SessionId, msg.MessageId(), open, change);
}

void NoteChangeResponse(FileAccess& fa, const Smb2Message& msg) {
  if (msg.Interim()) return;
  fa.opens.ChangeAnswered(ClientOf(fa), msg.Header().SessionId, msg.MessageId(), msg.Status());
}

void NoteSetInfoResponse(FileAccess& fa, const Smb2Message& msg) {
  NoteChangeResponse(fa, msg);
  NoteRowAnswer(fa, msg, 0);
}

}  // namespace nbl
