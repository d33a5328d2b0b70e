#include "capture/fileaccess/openfiles.h"

#include <algorithm>

#include "capture/output/diag.h"
#include "capture/smb2/sides.h"
#include "capture/wire/endpoints.h"
#include "capture/wire/smb2msg.h"

namespace nbl {
namespace {

constexpr char kOpenFileFunc[] = "NBL_SMB_OpenFileGet_WinApi";

// The record's path cut where its name under the share begins (the whole
// path when the name is unknown or not part of it).
std::u16string_view LocalRoot(const NBL_SmbOpenFile_ST& r) {
  std::u16string_view path = U16View(r.Path, kTextUnits);
  std::u16string_view rel = U16View(r.ShareRelativePath, kTextUnits);
  if (!rel.empty()) {
    size_t at = path.find(rel);
    if (at != std::u16string_view::npos) path = path.substr(0, at);
  }
  return path;
}

void BuildIndex(FileAccess& fa) {
  OpenFileTableState& st = fa.openFileState;
  st.byClient.clear();
  for (int32_t i = 0; i < st.filled; ++i) {
    const NBL_SmbOpenFile_ST& r = fa.openFiles[i];
    ClientOpenFiles& c = st.byClient[std::u16string(U16View(r.ClientComputerName, kTextUnits))];
    ++c.files;
    const std::u16string_view root = LocalRoot(r);
    bool known = false;
    for (const OpenFileRoot& have : c.roots) known = known || have.root == root;
    if (!known) c.roots.push_back({i, std::u16string(root)});
  }
}

}  // namespace

size_t JoinSharePath(const FileSystemView& files, std::u16string_view root,
                     std::u16string_view name, U16* out, size_t cap) {
  if (cap == 0) return 0;
  // Whole copies: this runs for every root of every request.
  const size_t fromRoot = std::min(root.size(), cap - 1);
  std::copy_n(root.data(), fromRoot, out);
  const size_t fromName = std::min(name.size(), cap - 1 - fromRoot);
  U16* at = std::copy_n(name.data(), fromName, out + fromRoot);
  if (files.IsLocalRoot(root)) std::replace(out + fromRoot, at, u'\\', u'/');
  *at = 0;
  return static_cast<size_t>(at - out);
}

int32_t NBL_SMB_OpenFileGet_WinApi(FileAccess& fa) {
  const ServerList<ServerOpenFile>& list = fa.tracking.server->OpenFiles();
  OpenFileTableState& st = fa.openFileState;
  // Said once; every failed take is counted in the end-of-run report.
  if (!list.problem.empty() && list.problem != st.problemSaid) {
    st.problemSaid = list.problem;
    fa.diag.ToBoth(
        u"[%hs][%d][Warn]: open-file list: %hs (said once: the failed takes are counted at "
        u"the end)\n",
        kOpenFileFunc, __LINE__, st.problemSaid);
  }
  if (st.built && st.list == &list && st.generation == list.generation) return st.filled;
  // Every record up to `filled` is written whole below (the texts terminated),
  // and none beyond it is read: no clearing needed.
  st.filled = 0;
  st.built = true;
  st.list = &list;
  st.generation = list.generation;
  const int32_t capacity = fa.openFiles.count();
  for (const ServerOpenFile& f : list.items) {
    if (st.filled >= capacity - 1) {
      fa.diag.ReportTableFull(
          u"<< NBL_SMB_OpenFileGet_WinApi[%d][%ld] : NetFileEnum buf MAX. (Adjust managed "
          u"memory)\n",
          u"NBL_SMB_OpenFileGet_WinApi[%hs][%d][%ld][Err] : NetFileEnum buf MAX. (Adjust managed "
          u"memory)\n",
          kOpenFileFunc, __LINE__);
      break;
    }
    if (!f.path.empty() && f.path[0] == u'\\') continue;  // named pipes
    NBL_SmbOpenFile_ST& r = fa.openFiles[st.filled];
    r.FileId = f.id;
    U16Copy(r.Path, kTextUnits, f.path);
    U16Copy(r.ShareRelativePath, kTextUnits, f.shareRelativePath);
    U16Copy(r.ClientComputerName, kTextUnits, f.clientAddress);
    U16Copy(r.UserName, kTextUnits, f.username);
    ++st.filled;
  }
  BuildIndex(fa);
  return st.filled;
}

int NBL_CheckExistFileOrFolder(FileAccess& fa, std::u16string_view path, int* result) {
  *result = fa.files->FindFileOrFolder(path);
  return *result > 0 ? 1 : 0;
}

int32_t CorrelateSharePath(FileAccess& fa, int32_t entryIndex, std::u16string_view clientIp,
                           std::u16string_view sBuffer, CorrelationPoint point) {
  Diag& diag = fa.diag;
  const int32_t n = NBL_SMB_OpenFileGet_WinApi(fa);
  if (point != CorrelationPoint::kNetworkPath) diag.Dbg(2, u"<< SMBOpenFileGetCnt=%d\n", n);
  const auto& byClient = fa.openFileState.byClient;
  auto client = byClient.find(clientIp);
  if (client == byClient.end()) return 0;
  const std::u16string_view name = sBuffer;
  // Each of the client's roots once: the first in table order under which
  // the name exists is the share's local folder.
  for (const OpenFileRoot& root : client->second.roots) {
    const int32_t i = root.record;
    const NBL_SmbOpenFile_ST& r = fa.openFiles[i];
    const std::u16string& path = root.root;
    if (point == CorrelationPoint::kInUseEntry)
      diag.Dbg(2, u"<< ClientComputerName=%s , CL_IP=%s\n", r.ClientComputerName, clientIp);
    diag.Dbg(2, u"<< BF NBL_SmbOpenFile[%d].Path=%s\n", i, r.Path);
    diag.Dbg(2, u"<< BF NBL_SmbOpenFile[%d].ShareRelativePath=%s\n", i, r.ShareRelativePath);
    diag.Dbg(2, u"<< AF NBL_SmbOpenFile[%d].Path=%s\n", i, path);
    // The root and the name within sAccessFullPath's 511 units; a longer
    // pair is cut and then simply does not exist.
    U16 sAccessFullPath[kTextUnits];
    const size_t joined = JoinSharePath(*fa.files, path, name, sAccessFullPath, kTextUnits);
    int nOutFileOrFolder = 0;
    NBL_CheckExistFileOrFolder(fa, std::u16string_view(sAccessFullPath, joined), &nOutFileOrFolder);
    if (diag.DbgOn(2)) {
      diag.ToDbg(u"----------------------------\n");
      diag.ToDbg(u"sBuffer=%s\n", sBuffer);
      diag.ToDbg(u"NBL_SmbOpenFile[%d].Path=%s\n", i, path);
      diag.ToDbg(u"NBL_SmbOpenFile[%d].ShareRelativePath=%s\n", i, r.ShareRelativePath);
      diag.ToDbg(u"sAccessFullPath=%s\n", sAccessFullPath);
      diag.ToDbg(u"nOutFileOrFolder=%d\n", nOutFileOrFolder);
      diag.ToDbg(u"----------------------------\n");
    }
    if (nOutFileOrFolder > 0) {
      U16Copy(fa.tracking.accessInfo[entryIndex].SharePath, kTextUnits, path);
      break;
    }
  }
  return client->second.files;
}

namespace {

// A share's folder with its separator at the end ('/' on this machine's own
// paths, '\\' on the server's).
std::u16string FolderRoot(const FileSystemView& files, std::u16string_view folder) {
  std::u16string root(folder);
  if (root.back() != u'\\' && root.back() != u'/') root += files.IsLocalRoot(root) ? u'/' : u'\\';
  return root;
}

}  // namespace

bool ShareFromServerTrees(FileAccess& fa, NBL_AccessInfo_ST& e, const IpAddress& serverIp,
                          const IpAddress& clientIp, uint64_t session, uint32_t tree,
                          std::u16string_view name) {
  // The server's list names clients by their address texts.
  const EndText serverText = AddressText(serverIp);
  const EndText clientText = AddressText(clientIp);
  const std::u16string_view server(serverText.text);
  const std::u16string_view client(clientText.text);
  const ServerList<ServerTreeConnect>* trees =
      fa.tracking.server != nullptr ? fa.tracking.server->TreeConnects() : nullptr;
  if (trees == nullptr) return false;
  const ServerTreeConnect* found = nullptr;
  for (const ServerTreeConnect& t : trees->items) {
    if (t.clientAddress != client) continue;
    if (t.sessionId != 0 || t.treeId != 0) {
      if (t.sessionId == session && t.treeId == tree) {
        found = &t;
        break;
      }
      continue;
    }
    // Only client and share are known: the share whose folder holds the name.
    if (t.localPath.empty() || name.empty()) continue;
    std::u16string path = FolderRoot(*fa.files, t.localPath);
    const bool local = fa.files->IsLocalRoot(path);
    for (char16_t c : name) path += local && c == u'\\' ? u'/' : c;
    if (fa.files->FindFileOrFolder(path) > 0) {
      if (found != nullptr && found->share != t.share) return false;  // two shares could hold it
      found = &t;
    }
  }
  if (found == nullptr) {
    fa.diag.Dbg(2,
                u"<< tree not in the server's list : session %llu tree %I32u (%zu tree connects)\n",
                session, tree, trees->items.size());
    return false;
  }
  const bool ipc = IsIpcShare(found->share);
  U16Copy(e.ShareName, kShareNameUnits, found->share);
  if (ipc) e.ShareType = kShareTypePipe;
  if (e.SharePath[0] == 0 && !ipc) {
    std::u16string path;
    if (!found->localPath.empty()) {
      path = FolderRoot(*fa.files, found->localPath);
    } else {
      path = u"\\\\";
      path += server;
      path += u'\\';
      path += found->share;
      path += u'\\';
    }
    U16Copy(e.SharePath, kTextUnits, path);
    U16ReplaceControls(e.SharePath, kTextUnits);
  }
  fa.diag.Dbg(2, u"<< tree from the server's list : session %llu tree %I32u share %s\n", session,
              tree, e.ShareName);
  return true;
}

}  // namespace nbl
