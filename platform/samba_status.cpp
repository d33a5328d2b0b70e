#include "platform/samba_status.h"

#include <arpa/inet.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/codepage.h"
#include "platform/profile.h"

namespace nbl {
namespace {

using nlohmann::json;

std::string Text(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_unsigned()) return std::to_string(it->get<uint64_t>());
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return {};
}

uint64_t Number(const json& j, const char* key) {
  std::string t = Text(j, key);
  return t.empty() ? 0 : std::strtoull(t.c_str(), nullptr, 0);
}

std::string ServerPid(const json& j) {
  auto it = j.find("server_id");
  return it != j.end() && it->is_object() ? Text(*it, "pid") : std::string();
}

const json* Object(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_object() ? &*it : nullptr;
}

// "2026-12-11T09:30:05.123456+09:00" to seconds since 1970; 0 when unreadable.
int64_t ParseTimestamp(const std::string& s) {
  int y, mo, d, h, mi, sec;
  if (std::sscanf(s.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &sec) != 6) return 0;
  struct tm t;
  std::memset(&t, 0, sizeof t);
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = sec;
  int64_t v = static_cast<int64_t>(timegm(&t));
  size_t tz = s.find_first_of("+-", 19);
  int oh = 0, om = 0;
  if (tz != std::string::npos && std::sscanf(s.c_str() + tz + 1, "%d:%d", &oh, &om) == 2)
    v += (s[tz] == '+' ? -1 : 1) * static_cast<int64_t>(oh * 3600 + om * 60);
  return v;
}

// An IPv6 address in the text the rows give it (RFC 5952: lower case, no
// leading zeros, the longest run of two or more zero groups as "::", the first
// of equal runs), and an IPv4-mapped one as plain IPv4, since its frames carry
// IPv4. Samba's own text comes from the C library, which need not follow these
// rules; the session look-up compares texts. Anything else stays as it is.
std::string RowAddress(std::string text) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  std::string bare = text.substr(0, text.find('%'));  // a zone names no host
  uint8_t b[16];
  if (inet_pton(AF_INET6, bare.c_str(), b) != 1) return text;
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, kMapped, 12) == 0) {
    return std::to_string(b[12]) + '.' + std::to_string(b[13]) + '.' + std::to_string(b[14]) + '.' +
           std::to_string(b[15]);
  }
  unsigned w[8];
  for (size_t i = 0; i < 8; ++i) w[i] = static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]);
  int best = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && w[j] == 0) ++j;
    if (j - i > bestLen) {
      best = i;
      bestLen = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string r;
  char group[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      r += "::";
      i += bestLen - 1;
      continue;
    }
    if (!r.empty() && r.back() != ':') r += ':';
    std::snprintf(group, sizeof group, "%x", w[i]);
    r += group;
  }
  return r;
}

// Samba names the client "ipv4:ADDR:PORT" or "ipv6:ADDR:PORT" in "hostname".
std::string ClientAddress(const json& session) {
  std::string host = Text(session, "hostname");
  if (host.rfind("ipv4:", 0) == 0 || host.rfind("ipv6:", 0) == 0) {
    std::string rest = host.substr(5);
    return RowAddress(rest.substr(0, rest.rfind(':')));
  }
  return RowAddress(Text(session, "remote_machine"));
}

std::string SettingText(const ProfileSnapshot& ini, const char* key, const char* def) {
  char buf[512];
  ini.GetString("Samba", key, def, buf, sizeof buf);
  return buf;
}

}  // namespace

SambaSettings ReadSambaSettings(const char* iniPath) {
  ProfileSnapshot ini = ProfileSnapshot::Load(iniPath);
  SambaSettings s;
  s.smbConf = SettingText(ini, "SmbConf", "/etc/samba/smb.conf");
  s.smbStatus = SettingText(ini, "SmbStatus", "smbstatus");
  s.testparm = SettingText(ini, "Testparm", "testparm");
  s.maxAgeMs = ini.GetInt("Samba", "MaxAgeMs", 500);
  s.retainMs = ini.GetInt("Samba", "RetainMs", 500);
  s.timeoutMs = ini.GetInt("Samba", "TimeoutMs", 5000);
  s.memoryLimitMiB = ini.GetInt("Samba", "MemoryLimitMiB", 1024);
  return s;
}

namespace {

struct Who {
  std::u16string address, user;
};

// One report, or the parts of several merged into one; byPid, where given,
// gets each smbd process's session (for open files listed apart).
void ReadReport(const json& j, int64_t now, std::vector<ServerSession>* sessions,
                std::vector<ServerOpenFile>* files, std::vector<ServerTreeConnect>* trees,
                std::map<std::string, Who>* owners) {
  if (now < 0) now = ParseTimestamp(Text(j, "timestamp"));

  std::map<std::string, int64_t> since;  // session id: earliest tree connect
  if (const json* tcons = Object(j, "tcons")) {
    for (const auto& [key, tcon] : tcons->items()) {
      if (!tcon.is_object()) continue;
      int64_t at = ParseTimestamp(Text(tcon, "connected_at"));
      std::string sid = Text(tcon, "session_id");
      auto it = since.find(sid);
      if (at > 0 && (it == since.end() || at < it->second)) since[sid] = at;
    }
  }
  const json* openFiles = Object(j, "open_files");
  std::map<std::string, uint64_t> opensByPid;
  if (openFiles) {
    for (const auto& [key, file] : openFiles->items())
      if (const json* opens = file.is_object() ? Object(file, "opens") : nullptr)
        for (const auto& [okey, open] : opens->items())
          if (open.is_object()) ++opensByPid[ServerPid(open)];
  }
  std::map<std::string, Who> byPid;
  std::map<uint64_t, std::u16string> addressBySession;
  if (const json* list = Object(j, "sessions")) {
    for (const auto& [key, session] : list->items()) {
      if (!session.is_object()) continue;
      ServerSession e;
      e.cname = SystemToWide(ClientAddress(session));
      e.username = SystemToWide(Text(session, "username"));
      std::string pid = ServerPid(session);
      e.num_opens = opensByPid[pid];
      auto at = since.find(Text(session, "session_id"));
      if (at != since.end() && now > at->second) e.time = static_cast<uint64_t>(now - at->second);
      e.cltype_name = SystemToWide(Text(session, "session_dialect"));
      e.transport = SystemToWide(Text(session, "hostname"));
      e.sessionId = std::strtoull(Text(session, "session_id").c_str(), nullptr, 10);
      byPid[pid] = {e.cname, e.username};
      addressBySession[e.sessionId] = e.cname;
      if (sessions != nullptr) sessions->push_back(std::move(e));
    }
  }
  if (const json* tcons = trees != nullptr ? Object(j, "tcons") : nullptr) {
    for (const auto& [key, tcon] : tcons->items()) {
      if (!tcon.is_object()) continue;
      ServerTreeConnect t;
      t.share = SystemToWide(Text(tcon, "service"));
      t.sessionId = std::strtoull(Text(tcon, "session_id").c_str(), nullptr, 10);
      t.treeId = static_cast<uint32_t>(std::strtoul(Text(tcon, "tcon_id").c_str(), nullptr, 10));
      auto address = addressBySession.find(t.sessionId);
      t.clientAddress = address != addressBySession.end()
                            ? address->second
                            : SystemToWide(RowAddress(Text(tcon, "machine")));
      trees->push_back(std::move(t));
    }
  }
  if (openFiles && files != nullptr) {
    for (const auto& [key, file] : openFiles->items()) {
      const json* opens = file.is_object() ? Object(file, "opens") : nullptr;
      if (opens == nullptr) continue;
      std::string name = Text(file, "filename");
      std::string path = Text(file, "service_path") + "/" + name;
      for (const auto& [okey, open] : opens->items()) {
        if (!open.is_object()) continue;
        ServerOpenFile e;
        e.id = Number(open, "share_file_id");
        e.path = SystemToWide(path);
        e.shareRelativePath = SystemToWide(name);
        auto who = byPid.find(ServerPid(open));
        if (who != byPid.end()) {
          e.clientAddress = who->second.address;
          e.username = who->second.user;
        }
        files->push_back(std::move(e));
      }
    }
  }
  if (owners != nullptr) *owners = std::move(byPid);
}

// The lists of the report, merged with those of the reports before it.
bool MergeReport(const std::string& text, json* merged) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  for (const char* key : {"timestamp", "sessions", "tcons", "open_files"}) {
    auto it = j.find(key);
    if (it != j.end() && !merged->contains(key)) (*merged)[key] = std::move(*it);
  }
  return true;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The next field of a line whose fields are separated by runs of blanks.
std::string_view NextField(std::string_view* rest) {
  *rest = TrimLeft(*rest);
  size_t end = rest->find_first_of(" \t");
  std::string_view field = rest->substr(0, end);
  rest->remove_prefix(end == std::string_view::npos ? rest->size() : end);
  return field;
}

}  // namespace

bool ParseSambaStatus(const std::string& text, int64_t now, std::vector<ServerSession>* sessions,
                      std::vector<ServerOpenFile>* files, std::vector<ServerTreeConnect>* trees) {
  return ParseSambaReports(std::vector<std::string>{text}, now, sessions, files, trees);
}

bool ParseSambaReports(const std::vector<std::string>& reports, int64_t now,
                       std::vector<ServerSession>* sessions, std::vector<ServerOpenFile>* files,
                       std::vector<ServerTreeConnect>* trees) {
  sessions->clear();
  if (files != nullptr) files->clear();
  if (trees != nullptr) trees->clear();
  json merged = json::object();
  for (const std::string& text : reports)
    if (!MergeReport(text, &merged)) return false;
  ReadReport(merged, now, sessions, files, trees, nullptr);
  return true;
}

bool IsSambaReport(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  return !j.is_discarded() && j.is_object();
}

bool ParseSambaOpenFiles(const std::string& locks, const std::string& sessionsReport,
                         std::vector<ServerOpenFile>* files, OpenFileLines* lines) {
  files->clear();
  *lines = OpenFileLines{};
  json j = json::parse(sessionsReport, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  std::map<std::string, Who> owners;
  ReadReport(j, 0, nullptr, nullptr, nullptr, &owners);

  enum { kBeforeHeader, kBeforeRule, kRecords } at = kBeforeHeader;
  size_t from = 0;
  while (from < locks.size()) {
    size_t end = locks.find('\n', from);
    if (end == std::string::npos) end = locks.size();
    std::string_view line(locks.data() + from, end - from);
    from = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (TrimLeft(line).empty()) continue;
    if (at == kBeforeHeader) {
      // "Pid  User(ID)  DenyMode  Access  R/W  Oplock  SharePath  Name  Time"
      if (line.rfind("Pid", 0) == 0 && line.find("SharePath") != std::string_view::npos)
        at = kBeforeRule;
      continue;
    }
    if (at == kBeforeRule) {
      if (line.rfind("---", 0) == 0) at = kRecords;
      continue;
    }
    // Six fields without blanks, then "SHAREPATH   NAME   TIME": three blanks
    // apart, as the tool prints them. The time (asctime's) holds no such run;
    // a name may (and may begin or end with blanks), a share's folder hardly.
    std::string_view rest = line;
    std::string_view pid = NextField(&rest);
    for (int i = 0; i < 5; ++i) NextField(&rest);
    rest = TrimLeft(rest);
    size_t timeAt = rest.rfind("   ");
    size_t nameAt = rest.find("   ");
    if (pid.empty() || nameAt == std::string_view::npos || nameAt == 0 || timeAt <= nameAt + 3) {
      if (lines->unread++ == 0) lines->firstUnread = std::string(line.substr(0, 200));
      continue;
    }
    ++lines->read;
    std::string_view servicePath = rest.substr(0, nameAt);
    std::string_view name = rest.substr(nameAt + 3, timeAt - nameAt - 3);
    ServerOpenFile e;
    e.path = SystemToWide(std::string(servicePath) + "/" + std::string(name));
    e.shareRelativePath = SystemToWide(std::string(name));
    // "vnn:pid" in a cluster; the session report gives the pid alone.
    size_t colon = pid.rfind(':');
    auto who =
        owners.find(std::string(colon == std::string_view::npos ? pid : pid.substr(colon + 1)));
    if (who != owners.end()) {
      e.clientAddress = who->second.address;
      e.username = who->second.user;
    }
    files->push_back(std::move(e));
  }
  return true;
}

std::map<std::string, std::string> ParseSharePaths(const std::string& text) {
  std::map<std::string, std::string> shares;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
      s.remove_suffix(1);
    return s;
  };
  std::string* current = nullptr;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line = trim(std::string_view(text).substr(at, end - at));
    at = end + 1;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string name(line.substr(1, line.size() - 2));
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      current = name == "global" ? nullptr : &shares[name];
      continue;
    }
    if (current == nullptr || line.rfind("path", 0) != 0) continue;
    std::string_view rest = trim(line.substr(4));
    if (rest.empty() || rest.front() != '=') continue;
    *current = std::string(trim(rest.substr(1)));
  }
  return shares;
}

}  // namespace nbl
