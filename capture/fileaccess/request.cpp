#include "capture/fileaccess/request.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "capture/fileaccess/accessrow.h"
#include "capture/fileaccess/openfiles.h"
#include "capture/smb2/sides.h"

namespace nbl {
namespace {

// Named pipes: a name holding one of these anywhere is no file access.
constexpr std::u16string_view kPipeNames[] = {u"spoolss", u"winreg", u"samr",   u"srvsvc",
                                              u"netdfs",  u"lsarpc", u"wkssvc", u"MsFteWds"};
constexpr std::u16string_view kZoneStream = u":Zone.Identifier";
constexpr uint16_t kLargestName = 510;  // bytes: 255 UTF-16 units

void TracePipe(Diag& diag, const U16* sBuffer) {
  diag.Dbg(2, u"<< Named Pipe. Skip because there is no file access information. [%s][%d]\n",
           sBuffer, U16Len(sBuffer, kTextUnits));
}

// The name of a CREATE request into sBuffer; false when the request is not
// a file access to handle.
bool CreateName(FileAccess& fa, const Smb2Message& msg, U16* sBuffer) {
  Diag& diag = fa.diag;
  auto nameLength = msg.CreateNameLength();
  if (msg.BodyLength() < 8 || !nameLength) {
    diag.Dbg(2, u"<< Recv Size Short\n");
    return false;
  }
  diag.Dbg(2, u"CTRATE_REQUEST->NameLength=%d\n", *nameLength);
  auto at = msg.CreateNameAt(*nameLength > kLargestName ? kLargestName : *nameLength);
  if (*nameLength > kLargestName) {
    diag.ToErr(u"[%hs][%d][Warn]: SMB2_CTRATE_REQUEST CTRATE_REQUEST->NameLength=%d\n", kMainFunc,
               __LINE__, *nameLength);
    if (at) msg.CopyUtf16(*at, kLargestName, sBuffer, kTextUnits);
    if (diag.DbgOn(2)) {
      sBuffer[128] = 0;
      diag.ToDbg(u"<< BF sBuffer = %s (バッファーオーバーフロー)\n", sBuffer);
    }
    return false;
  }
  // A name outside the message, or beyond the captured bytes, is never read
  // as a shorter name: the request is counted and left.
  if (!at || !msg.Captured(*at, *nameLength)) {
    ++fa.namesNotCaptured;
    diag.Dbg(2, u"<< Recv Size Short\n");
    return false;
  }
  msg.CopyUtf16(*at, *nameLength, sBuffer, kTextUnits);
  diag.Dbg(2, u"<< BF sBuffer = %s (バッファー内)\n", sBuffer);
  std::u16string_view name = U16View(sBuffer, kTextUnits);
  size_t zone = name.find(kZoneStream);
  if (zone != std::u16string_view::npos) sBuffer[zone] = 0;
  diag.Dbg(2, u"<< AF sBuffer = %s\n", sBuffer);
  name = U16View(sBuffer, kTextUnits);
  bool pipe = name.empty();
  for (std::u16string_view p : kPipeNames) pipe = pipe || name.find(p) != std::u16string_view::npos;
  if (pipe) {
    TracePipe(diag, sBuffer);
    return false;
  }
  return true;
}

// The new name of a SET_INFO rename into sBuffer.
bool RenameName(FileAccess& fa, const Smb2Message& msg, U16* sBuffer) {
  Diag& diag = fa.diag;
  const uint32_t body = msg.BodyLength();
  auto infoClass = body >= 32 ? msg.SetInfoFileInfoClass() : std::nullopt;
  auto buffer = msg.SetInfoBufferAt(20);  // the rename record's fixed part
  auto low = buffer ? msg.RenameLengthLow(*buffer) : std::nullopt;
  auto high = buffer ? msg.RenameLengthHigh(*buffer) : std::nullopt;
  if (!infoClass || *infoClass != kFileRenameInformation || body <= 50 || !low || !high) {
    diag.Dbg(2, u"<< Recv Size Short\n");
    return false;
  }
  diag.Dbg(2, u"SetInfo_Length %x %x\n", *low, *high);
  const uint32_t length = static_cast<uint32_t>(*high) * 256u + *low;
  diag.Dbg(2, u"SetInfo_Length_int %d\n", length);
  const size_t name = *buffer + 20;
  if (name + length > msg.MessageEnd()) {
    diag.Dbg(2, u"<< Recv Size Short\n");
    return false;
  }
  if (!msg.Captured(name, length)) {
    ++fa.namesNotCaptured;
    diag.Dbg(2, u"<< Recv Size Short\n");
    return false;
  }
  std::memset(sBuffer, 0, sizeof(U16) * kTextUnits);
  msg.CopyUtf16(name, length, sBuffer, kTextUnits);  // cut at 511 units
  diag.Dbg(2, u"Rename sBuffer %s\n", sBuffer);
  if (sBuffer[0] == 0) {
    diag.Dbg(2, u"<< File name Not Find\n");
    return false;
  }
  return true;
}

// The entry the request belongs to: in use for its tree, waiting for its
// connection, or a free one. -1 when the table is full.
int32_t LookUpEntry(FileAccess& fa, const Smb2Header& h, const U16* sBuffer) {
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
  index = table.NBL_AccessInfoGet(0, 0, 0, ip, NBL_CLR, &diag);
  if (index < 0) {
    diag.Dbg(2, u"<< Access information search (NBL_CLR) Not Find\n");
    diag.ToErr(u"[%hs][%d][Warn]: NBL_AccessInfo_ST 空きテーブルなし\n", kMainFunc, __LINE__);
    diag.Prt(2, u"ERROR : NBL_AccessInfo_ST Empty table Not Find\n");
    return -1;
  }
  diag.Dbg(2, u"<< Access information search (NBL_CLR) Setup\n");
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

}  // namespace

void HandleFileRequest(FileAccess& fa, const Smb2Message& msg, RowQueue& rows) {
  Diag& diag = fa.diag;
  const Smb2Header h = msg.Header();
  const bool create = h.Command == kSmb2Create;
  U16 sBuffer[kTextUnits];  // the request name, relative to the share root
  sBuffer[0] = 0;           // read up to its terminator only
  if (create) {
    diag.Prt(1, u"SMB2_CTRATE_REQUEST ---START ---\n");
    diag.Dbg(1, u"<< SMB2_CTRATE_REQUEST ---START ---\n");
  } else {
    diag.Prt(1, u"SET_INFO_REQUEST ---START ---\n");
    diag.Dbg(1, u"<< SET_INFO_REQUEST ---- START ----\n");
  }
  if (create ? CreateName(fa, msg, sBuffer) : RenameName(fa, msg, sBuffer)) {
    int32_t index = LookUpEntry(fa, h, sBuffer);
    // A tree the server said is a pipe share holds no files, whatever the
    // pipe's name.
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
      job->command = h.Command;
      job->sec = fa.tracking.frame.sec;
      job->usec = fa.tracking.frame.usec;
      job->open = 0;
      const std::u16string_view client = U16View(fa.tracking.frame.CL_IP, kAddrTextCap);
      if (create) {
        job->open = fa.opens.Create(client, h.SessionId, msg.MessageId(),
                                    U16View(sBuffer, kTextUnits), msg.CreateOptions().value_or(0));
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

}  // namespace

void NoteCreateResponse(FileAccess& fa, const Smb2Message& msg) {
  auto id = msg.FileIdAt(64);
  fa.opens.Response(ClientOf(fa), msg.Header().SessionId, msg.MessageId(), msg.Status(),
                    msg.CreateAction().value_or(0), id.value_or(FileId{0, 0}));
}

void NoteWrite(FileAccess& fa, const Smb2Message& msg) {
  auto id = msg.FileIdAt(16);
  if (!id) return;
  if (WireOpen* o = fa.opens.ByFileId(ClientOf(fa), msg.Header().SessionId, *id)) o->wrote = true;
}

void NoteSetInfo(FileAccess& fa, const Smb2Message& msg) {
  auto id = msg.FileIdAt(16);
  auto infoClass = msg.SetInfoFileInfoClass();
  if (!id || !infoClass) return;
  WireOpen* o = fa.opens.ByFileId(ClientOf(fa), msg.Header().SessionId, *id);
  if (o == nullptr) return;
  switch (*infoClass) {
    case kFileDispositionInformation:
      if (auto buffer = msg.SetInfoBufferAt(1)) o->deleted = msg.ByteAt(*buffer).value_or(0) != 0;
      break;
    case kFileDispositionInformationEx:
      if (auto buffer = msg.SetInfoBufferAt(4))
        o->deleted = (msg.LE32At(*buffer).value_or(0) & 0x1u) != 0;
      break;
    case kFileEndOfFileInformation:
      o->wrote = true;
      break;
    case kFileRenameInformation:
      o->renamed = true;
      break;
    default:
      break;
  }
}

}  // namespace nbl
