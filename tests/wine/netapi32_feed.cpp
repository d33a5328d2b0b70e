// A stand-in for the system's netapi32.dll, for tests under Wine only (never
// shipped): NetSessionEnum level 502, NetFileEnum level 3, NetShareEnum level
// 2 and NetConnectionEnum level 1 answer from a feed file that a feeder writes from the lab's
// Samba, so that the Windows build sees the lists a Windows file server would give. Written from
// the documented function signatures and record layouts.
//
// Settings: netapi32.ini beside this DLL, section [Feed]: Path, the feed file
// (a Windows path; under Wine Z:\ is the host's root); MaxAgeMs (default
// 500), how much older than the call a list may be; WaitMs (default 3000), how
// long a call waits for a list that young. A service does not inherit the
// shell's environment, so nothing comes from it.
//
// A Windows server's lists are live. Samba's status tool takes some 100-400 ms
// a round, so the feeder runs it back to back and a call is answered from a
// list at most MaxAgeMs older than the call (the Linux build keeps Samba's
// list as long), waiting for the next one when there is none that young. An
// empty session list is never taken on trust: a client that sends SMB2 has a
// session, so such a call waits for a list taken after it.
//
// Feed: UTF-8 text, one record a line, fields separated by tabs:
//   T  taken  when the status tool was started for this list (ms since 1970)
//   S  cname  username  num_opens  since  idle_time  user_flags  cltype_name  transport
// where since is when the session was set up (seconds since 1970): its time
// is worked out at each call, as a server would.
//   F  id  permissions  num_locks  pathname  username
//   H  netname  type  path  current_uses          a share (type: STYPE_*)
//   C  share  client  username  since  num_opens   a tree connect to a share
// The feeder replaces the file whole (write and rename), so a reader sees one
// list or the next, never half of one.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using NetStatus = DWORD;
constexpr NetStatus kSuccess = 0;
constexpr NetStatus kNotEnoughMemory = 8;
constexpr NetStatus kInvalidLevel = 124;
constexpr NetStatus kFeedUnreadable = 2;  // ERROR_FILE_NOT_FOUND: the test's set-up is wrong

// SESSION_INFO_502 and FILE_INFO_3 as documented.
struct SessionInfo502 {
  wchar_t* cname;
  wchar_t* username;
  DWORD num_opens;
  DWORD time;
  DWORD idle_time;
  DWORD user_flags;
  wchar_t* cltype_name;
  wchar_t* transport;
};
struct FileInfo3 {
  DWORD id;
  DWORD permissions;
  DWORD num_locks;
  wchar_t* pathname;
  wchar_t* username;
};
// SHARE_INFO_2 and CONNECTION_INFO_1 as documented.
struct ShareInfo2 {
  wchar_t* netname;
  DWORD type;
  wchar_t* remark;
  DWORD permissions;
  DWORD max_uses;
  DWORD current_uses;
  wchar_t* path;
  wchar_t* passwd;
};
struct ConnectionInfo1 {
  DWORD id;
  DWORD type;
  DWORD num_opens;
  DWORD num_users;
  DWORD time;
  wchar_t* username;
  wchar_t* netname;
};

HMODULE g_self = nullptr;  // this DLL, to find its settings beside it

struct FeedSettings {
  std::string path;
  std::string log;  // Log: a file that gets one line a call (when, how long, what)
  long long maxAgeMs = 500;
  long long waitMs = 3000;
};

FeedSettings Settings() {
  FeedSettings s;
  char dll[MAX_PATH] = {0};
  DWORD n = GetModuleFileNameA(g_self, dll, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return s;
  std::string ini(dll, n);
  size_t slash = ini.find_last_of("\\/");
  ini = (slash == std::string::npos ? std::string() : ini.substr(0, slash + 1)) + "netapi32.ini";
  char path[MAX_PATH] = {0};
  GetPrivateProfileStringA("Feed", "Path", "", path, MAX_PATH, ini.c_str());
  s.path = path;
  char log[MAX_PATH] = {0};
  GetPrivateProfileStringA("Feed", "Log", "", log, MAX_PATH, ini.c_str());
  s.log = log;
  s.maxAgeMs = GetPrivateProfileIntA("Feed", "MaxAgeMs", 500, ini.c_str());
  s.waitMs = GetPrivateProfileIntA("Feed", "WaitMs", 3000, ini.c_str());
  return s;
}

long long NowMs() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const unsigned long long t =
      (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<long long>(t / 10000ULL) - 11644473600000LL;  // 1601 to 1970
}

bool ReadFeedOnce(const std::string& path, std::vector<std::vector<std::wstring>>* records) {
  records->clear();
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::string text;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
  CloseHandle(h);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::wstring> fields;
    size_t f = 0;
    for (;;) {
      size_t tab = line.find('\t', f);
      std::string field = line.substr(f, tab == std::string::npos ? std::string::npos : tab - f);
      std::wstring wide;
      if (!field.empty()) {
        int units = MultiByteToWideChar(CP_UTF8, 0, field.data(), static_cast<int>(field.size()),
                                        nullptr, 0);
        wide.resize(static_cast<size_t>(units));
        MultiByteToWideChar(CP_UTF8, 0, field.data(), static_cast<int>(field.size()), &wide[0],
                            units);
      }
      fields.push_back(std::move(wide));
      if (tab == std::string::npos) break;
      f = tab + 1;
    }
    records->push_back(std::move(fields));
  }
  return true;
}

long long TakenMs(const std::vector<std::vector<std::wstring>>& records) {
  for (const auto& r : records)
    if (r.size() >= 2 && r[0] == L"T") return std::wcstoll(r[1].c_str(), nullptr, 10);
  return 0;
}

bool HasSessions(const std::vector<std::vector<std::wstring>>& records) {
  for (const auto& r : records)
    if (!r.empty() && r[0] == L"S") return true;
  return false;
}

void Log(const FeedSettings& s, const char* what, long long calledMs, long long takenMs,
         size_t records) {
  if (s.log.empty()) return;
  HANDLE h = CreateFileA(s.log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  char line[160];
  const int n =
      wsprintfA(line, "%s called %lu answered +%lu list taken %ld records %lu\r\n", what,
                static_cast<unsigned long>(calledMs % 100000000),
                static_cast<unsigned long>(NowMs() - calledMs),
                static_cast<long>(takenMs - calledMs), static_cast<unsigned long>(records));
  DWORD written = 0;
  WriteFile(h, line, static_cast<DWORD>(n), &written, nullptr);
  CloseHandle(h);
}

// The newest list, once one is young enough for a call made now.
bool ReadFeed(const char* what, std::vector<std::vector<std::wstring>>* records) {
  const FeedSettings s = Settings();
  if (s.path.empty()) return false;
  const long long calledMs = NowMs();
  bool read = false;
  struct Logged {
    const FeedSettings& s;
    const char* what;
    long long calledMs;
    std::vector<std::vector<std::wstring>>* records;
    ~Logged() { Log(s, what, calledMs, TakenMs(*records), records->size()); }
  } logged{s, what, calledMs, records};
  for (;;) {
    std::vector<std::vector<std::wstring>> now;
    if (ReadFeedOnce(s.path, &now)) {
      *records = std::move(now);
      read = true;
    }
    const long long age = HasSessions(*records) ? s.maxAgeMs : 0;
    if (read && TakenMs(*records) >= calledMs - age) return true;
    if (NowMs() - calledMs > s.waitMs) return read;  // the feeder lags: the newest there is
    Sleep(5);
  }
}

DWORD Number(const std::wstring& s) {
  return static_cast<DWORD>(std::wcstoul(s.c_str(), nullptr, 10));
}

// One block for the records and their texts, freed by NetApiBufferFree.
class Block {
 public:
  Block(size_t recordBytes, size_t textUnits)
      : bytes_(recordBytes + textUnits * sizeof(wchar_t)),
        base_(
            static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes_ ? bytes_ : 1))),
        text_(base_ != nullptr ? reinterpret_cast<wchar_t*>(base_ + recordBytes) : nullptr) {}
  BYTE* base() const { return base_; }
  wchar_t* Text(const std::wstring& s) {
    wchar_t* at = text_;
    for (wchar_t c : s) *text_++ = c;
    *text_++ = 0;
    return at;
  }

 private:
  size_t bytes_;
  BYTE* base_;
  wchar_t* text_;
};

size_t Units(const std::vector<std::wstring>& r, std::initializer_list<size_t> fields) {
  size_t n = 0;
  for (size_t i : fields) n += (i < r.size() ? r[i].size() : 0) + 1;
  return n;
}
const std::wstring& Field(const std::vector<std::wstring>& r, size_t i) {
  static const std::wstring kEmpty;
  return i < r.size() ? r[i] : kEmpty;
}

// The records of one kind that `keep` keeps, each as `fill` writes it.
template <class Fill, class Keep>
NetStatus Answer(const char* what, wchar_t kind, size_t recordSize,
                 std::initializer_list<size_t> texts, Fill fill, Keep keep, BYTE** bufptr,
                 DWORD* entriesread, DWORD* totalentries) {
  if (bufptr == nullptr || entriesread == nullptr || totalentries == nullptr) return 87;
  *bufptr = nullptr;
  *entriesread = *totalentries = 0;
  std::vector<std::vector<std::wstring>> all;
  if (!ReadFeed(what, &all)) return kFeedUnreadable;
  std::vector<std::vector<std::wstring>> mine;
  size_t units = 0;
  for (auto& r : all) {
    if (r.empty() || r[0] != std::wstring(1, kind) || !keep(r, all)) continue;
    units += Units(r, texts);
    mine.push_back(std::move(r));
  }
  Block block(recordSize * mine.size(), units);
  if (block.base() == nullptr) return kNotEnoughMemory;
  for (size_t i = 0; i < mine.size(); ++i) fill(block, block.base() + i * recordSize, mine[i]);
  *bufptr = block.base();
  *entriesread = *totalentries = static_cast<DWORD>(mine.size());
  return kSuccess;
}

bool KeepAll(const std::vector<std::wstring>&, const std::vector<std::vector<std::wstring>>&) {
  return true;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) g_self = instance;
  return TRUE;
}

__declspec(dllexport) NetStatus WINAPI NetApiBufferFree(void* buffer) {
  if (buffer != nullptr) HeapFree(GetProcessHeap(), 0, buffer);
  return kSuccess;
}

// Every record in one answer: resume_handle is left at 0.
__declspec(dllexport) NetStatus WINAPI
    NetSessionEnum(wchar_t* /*servername*/, wchar_t* /*UncClientName*/, wchar_t* /*username*/,
                   DWORD level, BYTE** bufptr, DWORD /*prefmaxlen*/, DWORD* entriesread,
                   DWORD* totalentries, DWORD* resume_handle) {
  if (resume_handle != nullptr) *resume_handle = 0;
  if (level != 502) return kInvalidLevel;
  return Answer(
      "NetSessionEnum", L'S', sizeof(SessionInfo502), {1, 2, 7, 8},
      [](Block& b, BYTE* at, const std::vector<std::wstring>& r) {
        auto* s = reinterpret_cast<SessionInfo502*>(at);
        s->cname = b.Text(Field(r, 1));
        s->username = b.Text(Field(r, 2));
        s->num_opens = Number(Field(r, 3));
        const long long since = std::wcstoll(Field(r, 4).c_str(), nullptr, 10);
        const long long now = static_cast<long long>(std::time(nullptr));
        s->time = since > 0 && now > since ? static_cast<DWORD>(now - since) : 0;
        s->idle_time = Number(Field(r, 5));
        s->user_flags = Number(Field(r, 6));
        s->cltype_name = b.Text(Field(r, 7));
        s->transport = b.Text(Field(r, 8));
      },
      KeepAll, bufptr, entriesread, totalentries);
}

__declspec(dllexport) NetStatus WINAPI
    NetFileEnum(wchar_t* /*servername*/, wchar_t* /*basepath*/, wchar_t* /*username*/, DWORD level,
                BYTE** bufptr, DWORD /*prefmaxlen*/, DWORD* entriesread, DWORD* totalentries,
                DWORD_PTR* resume_handle) {
  if (resume_handle != nullptr) *resume_handle = 0;
  if (level != 3) return kInvalidLevel;
  return Answer(
      "NetFileEnum", L'F', sizeof(FileInfo3), {4, 5},
      [](Block& b, BYTE* at, const std::vector<std::wstring>& r) {
        auto* f = reinterpret_cast<FileInfo3*>(at);
        f->id = Number(Field(r, 1));
        f->permissions = Number(Field(r, 2));
        f->num_locks = Number(Field(r, 3));
        f->pathname = b.Text(Field(r, 4));
        f->username = b.Text(Field(r, 5));
      },
      KeepAll, bufptr, entriesread, totalentries);
}

__declspec(dllexport) NetStatus WINAPI
    NetShareEnum(wchar_t* /*servername*/, DWORD level, BYTE** bufptr, DWORD /*prefmaxlen*/,
                 DWORD* entriesread, DWORD* totalentries, DWORD* resume_handle) {
  if (resume_handle != nullptr) *resume_handle = 0;
  if (level != 2) return kInvalidLevel;
  return Answer(
      "NetShareEnum", L'H', sizeof(ShareInfo2), {1, 3},
      [](Block& b, BYTE* at, const std::vector<std::wstring>& r) {
        auto* s = reinterpret_cast<ShareInfo2*>(at);
        s->netname = b.Text(Field(r, 1));
        s->type = Number(Field(r, 2));
        s->remark = b.Text(std::wstring());
        s->permissions = 0;
        s->max_uses = static_cast<DWORD>(-1);
        s->current_uses = Number(Field(r, 4));
        s->path = b.Text(Field(r, 3));
        s->passwd = nullptr;
      },
      KeepAll, bufptr, entriesread, totalentries);
}

// qualifier: a share ("data": its connections, netname the client) or a
// client ("\\10.99.0.2": its connections, netname the share).
__declspec(dllexport) NetStatus WINAPI
    NetConnectionEnum(wchar_t* /*servername*/, wchar_t* qualifier, DWORD level, BYTE** bufptr,
                      DWORD /*prefmaxlen*/, DWORD* entriesread, DWORD* totalentries,
                      DWORD* resume_handle) {
  if (resume_handle != nullptr) *resume_handle = 0;
  if (level != 1) return kInvalidLevel;
  if (qualifier == nullptr || qualifier[0] == 0) return 87;  // ERROR_INVALID_PARAMETER
  const std::wstring q(qualifier);
  const bool byClient = q.rfind(L"\\\\", 0) == 0;
  const std::wstring name = byClient ? q.substr(2) : q;
  const size_t kept = byClient ? 2 : 1;   // the field a record must match
  const size_t named = byClient ? 1 : 2;  // the field that answers netname
  return Answer(
      "NetConnectionEnum", L'C', sizeof(ConnectionInfo1), {3, named},
      [named](Block& b, BYTE* at, const std::vector<std::wstring>& r) {
        auto* c = reinterpret_cast<ConnectionInfo1*>(at);
        c->id = 0;
        c->type = 0;  // STYPE_DISKTREE
        c->num_opens = Number(Field(r, 5));
        c->num_users = 1;
        const long long since = std::wcstoll(Field(r, 4).c_str(), nullptr, 10);
        const long long now = static_cast<long long>(std::time(nullptr));
        c->time = since > 0 && now > since ? static_cast<DWORD>(now - since) : 0;
        c->username = b.Text(Field(r, 3));
        c->netname = b.Text(Field(r, named));
      },
      [&](const std::vector<std::wstring>& r, const std::vector<std::vector<std::wstring>>&) {
        return _wcsicmp(Field(r, kept).c_str(), name.c_str()) == 0;
      },
      bufptr, entriesread, totalentries);
}

}  // extern "C"
