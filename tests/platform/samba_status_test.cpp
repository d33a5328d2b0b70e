#include "platform/samba_status.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "capture/wire/link.h"

namespace nbl {
namespace {

// smbstatus --json of the lab (Samba 4.17) while an smbclient that reached the
// server by its IPv6 address held a file open; trimmed to the keys read.
const char kIPv6Report[] = R"({"timestamp": "2026-12-12T14:39:49.342389+0000",
 "version": "4.17.12-Debian",
 "sessions": {"2443305064": {"session_id": "2443305064",
   "server_id": {"pid": "28617", "task_id": "0", "vnn": "4294967295"},
   "uid": 42001, "gid": 42001, "username": "labuser", "groupname": "labuser",
   "remote_machine": "fd99::2", "hostname": "ipv6:fd99::2:44062",
   "session_dialect": "SMB3_11"}},
 "tcons": {"200435616": {"service": "data", "server_id": {"pid": "28617"},
   "tcon_id": "200435616", "session_id": "2443305064", "machine": "fd99::2",
   "connected_at": "2026-12-12T14:39:49.209753+00:00"}},
 "open_files": {"/lab/share-data/hold.txt": {"service_path": "/lab/share-data",
   "filename": "hold.txt",
   "opens": {"28617/5": {"server_id": {"pid": "28617"}, "uid": 42001,
     "share_file_id": "5", "opened_at": "2026-12-12T14:39:49.211572+00:00"}}}}})";

std::u16string SessionAddress(const std::string& hostname, const std::string& remote) {
  std::string text = R"({"sessions": {"1": {"session_id": "1", "username": "u",)";
  if (!hostname.empty()) text += R"( "hostname": ")" + hostname + R"(",)";
  text += R"( "remote_machine": ")" + remote + R"("}}})";
  std::vector<ServerSession> sessions;
  std::vector<ServerOpenFile> files;
  EXPECT_TRUE(ParseSambaStatus(text, 0, &sessions, &files)) << text;
  return sessions.size() == 1 ? sessions[0].cname : u"(no session)";
}

// The text the rows give an address seen in a frame.
std::u16string RowText(const char* ipv6) {
  IpAddress a;
  a.family = 6;
  EXPECT_EQ(inet_pton(AF_INET6, ipv6, a.bytes), 1) << ipv6;
  char16_t text[64];
  FormatIpAddress(a, text, 64);
  return text;
}

TEST(SambaStatus, AnIPv6ClientIsNamedAsTheRowsNameIt) {
  std::vector<ServerSession> sessions;
  std::vector<ServerOpenFile> files;
  ASSERT_TRUE(ParseSambaStatus(kIPv6Report, -1, &sessions, &files));
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].cname, u"fd99::2");
  EXPECT_EQ(sessions[0].cname, RowText("fd99::2"));
  EXPECT_EQ(sessions[0].username, u"labuser");
  EXPECT_EQ(sessions[0].sessionId, 2443305064u);  // the wire's SessionId
  EXPECT_EQ(sessions[0].transport, u"ipv6:fd99::2:44062");
  EXPECT_EQ(sessions[0].cltype_name, u"SMB3_11");
  EXPECT_EQ(sessions[0].num_opens, 1u);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, u"/lab/share-data/hold.txt");
  EXPECT_EQ(files[0].clientAddress, u"fd99::2");
  EXPECT_EQ(files[0].username, u"labuser");
}

TEST(SambaStatus, ClientAddressTexts) {
  // IPv4 as before; the port is cut off.
  EXPECT_EQ(SessionAddress("ipv4:10.99.0.2:43930", "x"), u"10.99.0.2");
  // IPv6 texts that are not in the rows' form are written again in it.
  struct {
    const char* hostname;
    const char* address;
    const char16_t* want;
  } cases[] = {
      {"ipv6:FD99:0:0:0:0:0:0:2:445", "FD99:0:0:0:0:0:0:2", u"fd99::2"},
      {"ipv6:2001:0db8::0001:445", "2001:0db8::0001", u"2001:db8::1"},
      // The longest run of zeros, the first of two equal ones; one zero stays.
      {"ipv6:2001:db8:0:0:1:0:0:0:445", "2001:db8:0:0:1:0:0:0", u"2001:db8:0:0:1::"},
      {"ipv6:2001:db8:0:0:1:0:0:1:445", "2001:db8:0:0:1:0:0:1", u"2001:db8::1:0:0:1"},
      {"ipv6:2001:db8:0:1:1:1:1:1:445", "2001:db8:0:1:1:1:1:1", u"2001:db8:0:1:1:1:1:1"},
      {"ipv6:::1:445", "::1", u"::1"},
      {"ipv6:fe80::1%eth0:445", "fe80::1", u"fe80::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hostname);
    EXPECT_EQ(SessionAddress(c.hostname, "x"), c.want);
    EXPECT_EQ(RowText(c.address), c.want);
  }
  // An IPv4 client of a dual-stack socket: its frames carry IPv4.
  EXPECT_EQ(SessionAddress("ipv6:::ffff:10.99.0.2:50000", "x"), u"10.99.0.2");
  // Without "hostname": "remote_machine", an address written the same way, a name as it is.
  EXPECT_EQ(SessionAddress("", "FD99::0002"), u"fd99::2");
  EXPECT_EQ(SessionAddress("", "client-7"), u"client-7");
}

// The cheaper reports of the lab's Samba (4.17), one session holding files
// open: 'smbstatus --json -p' (sessions only) and 'smbstatus --json -S' (tree
// connects only), trimmed to the keys read.
const char kSessionsReport[] = R"({"timestamp": "2026-12-13T08:23:17.691489+0000",
 "version": "4.17.12-Debian", "smb_conf": "/lab/smb.conf",
 "sessions": {"2558782475": {"session_id": "2558782475",
   "server_id": {"pid": "31590", "task_id": "0", "vnn": "4294967295"},
   "uid": 42001, "gid": 42001, "username": "labuser", "groupname": "labuser",
   "remote_machine": "10.99.0.2", "hostname": "ipv4:10.99.0.2:37788",
   "session_dialect": "SMB3_00"}}})";
const char kTreesReport[] = R"({"timestamp": "2026-12-13T08:23:17.786723+0000",
 "version": "4.17.12-Debian", "smb_conf": "/lab/smb.conf",
 "tcons": {"2497542330": {"service": "data", "server_id": {"pid": "31590"},
   "tcon_id": "2497542330", "session_id": "2558782475", "machine": "10.99.0.2",
   "connected_at": "2026-12-13T08:23:00.135761+00:00"},
  "7": {"service": "IPC$", "server_id": {"pid": "4000"}, "tcon_id": "7",
   "session_id": "99", "machine": "fd99::0002",
   "connected_at": "2026-12-13T08:23:10.000000+00:00"}}})";

TEST(SambaStatus, SessionsAndTreesFromTheirOwnReports) {
  std::vector<ServerSession> sessions;
  std::vector<ServerTreeConnect> trees;
  ASSERT_TRUE(ParseSambaReports({kSessionsReport, kTreesReport}, -1, &sessions, nullptr, &trees));
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].cname, u"10.99.0.2");
  EXPECT_EQ(sessions[0].username, u"labuser");
  EXPECT_EQ(sessions[0].sessionId, 2558782475u);
  EXPECT_EQ(sessions[0].time, 17u);      // since its tree connect, by the other report
  EXPECT_EQ(sessions[0].num_opens, 0u);  // no open files in either
  ASSERT_EQ(trees.size(), 2u);
  const ServerTreeConnect& data = trees[0].treeId == 2497542330u ? trees[0] : trees[1];
  const ServerTreeConnect& ipc = trees[0].treeId == 7u ? trees[0] : trees[1];
  EXPECT_EQ(data.share, u"data");
  EXPECT_EQ(data.sessionId, 2558782475u);
  EXPECT_EQ(data.clientAddress, u"10.99.0.2");  // its session's, from the other report
  EXPECT_EQ(ipc.share, u"IPC$");
  EXPECT_EQ(ipc.clientAddress, u"fd99::2");  // no session listed: "machine", in the rows' form

  // Either report alone gives its own list.
  ASSERT_TRUE(ParseSambaReports({kTreesReport}, -1, &sessions, nullptr, &trees));
  EXPECT_TRUE(sessions.empty());
  EXPECT_EQ(trees.size(), 2u);
  ASSERT_TRUE(ParseSambaReports({kSessionsReport}, -1, &sessions, nullptr, &trees));
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].time, 0u);
  EXPECT_TRUE(trees.empty());
  EXPECT_FALSE(
      ParseSambaReports({kSessionsReport, "Failed to open"}, -1, &sessions, nullptr, &trees));
  EXPECT_TRUE(IsSambaReport(kTreesReport));
  EXPECT_FALSE(IsSambaReport(""));
  EXPECT_FALSE(IsSambaReport("[1]"));
}

// 'smbstatus -L' of the lab (Samba 4.17), as it prints it, with lines made up
// for what the lab does not show: names with blanks in them and around them,
// a file in a folder, an open of another smbd process, a cluster's "vnn:pid",
// and a line cut short.
const char kLocks[] =
    "\n"
    "Locked files:\n"
    "Pid          User(ID)   DenyMode   Access      R/W        Oplock           SharePath   "
    "Name   Time\n"
    "------------------------------------------------------------------------------------------"
    "--------\n"
    "31590        42001      DENY_NONE  0x100081    RDONLY     NONE             "
    "/lab/share-data   many-00115.txt   Sun Dec 13 08:23:00 2026\n"
    "31590        42001      DENY_WRITE 0x12019f    RDWR       LEASE(RWH)       "
    "/lab/share-data   docs/Budget, 2026.xlsx   Sun Dec  3 08:23:01 2026\n"
    "31590        42001      DENY_NONE  0x100081    RDONLY     NONE             "
    "/lab/share-data     lead and   three   blanks  .txt   Sun Dec 13 08:23:02 2026\r\n"
    "4000         0          DENY_NONE  0x100080    RDONLY     NONE             "
    "/lab/share-second   other.txt   Sun Dec 13 08:23:03 2026\n"
    "1:31590      42001      DENY_NONE  0x100081    RDONLY     NONE             "
    "/lab/share-data   cluster.txt   Sun Dec 13 08:23:04 2026\n"
    "31590        42001      DENY_NONE  0x100081    RDONLY     NONE             /lab/share-data\n"
    "\n";

TEST(SambaStatus, OpenFilesFromTheLockListText) {
  std::vector<ServerOpenFile> files;
  OpenFileLines lines;
  ASSERT_TRUE(ParseSambaOpenFiles(kLocks, kSessionsReport, &files, &lines));
  EXPECT_EQ(lines.read, 5u);
  EXPECT_EQ(lines.unread, 1u);
  EXPECT_EQ(lines.firstUnread.rfind("31590 ", 0), 0u) << lines.firstUnread;
  struct Want {
    const char16_t* path;
    const char16_t* name;
    const char16_t* client;
    const char16_t* user;
  } want[] = {
      {u"/lab/share-data/many-00115.txt", u"many-00115.txt", u"10.99.0.2", u"labuser"},
      {u"/lab/share-data/docs/Budget, 2026.xlsx", u"docs/Budget, 2026.xlsx", u"10.99.0.2",
       u"labuser"},
      // The share's folder ends at the first three blanks; the name keeps the rest.
      {u"/lab/share-data/  lead and   three   blanks  .txt", u"  lead and   three   blanks  .txt",
       u"10.99.0.2", u"labuser"},
      {u"/lab/share-second/other.txt", u"other.txt", u"", u""},  // no session of that process
      {u"/lab/share-data/cluster.txt", u"cluster.txt", u"10.99.0.2", u"labuser"},
  };
  ASSERT_EQ(files.size(), std::size(want));
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(files[i].path, want[i].path);
    EXPECT_EQ(files[i].shareRelativePath, want[i].name);
    EXPECT_EQ(files[i].clientAddress, want[i].client);
    EXPECT_EQ(files[i].username, want[i].user);
    EXPECT_EQ(files[i].id, 0u);
  }
}

TEST(SambaStatus, NoOpenFilesAndNoReport) {
  struct Case {
    const char* name;
    const char* locks;
    const char* sessions;
    bool ok;
  } cases[] = {
      {"nothing open (Samba says so on standard error)", "\n", kSessionsReport, true},
      {"nothing at all", "", kSessionsReport, true},
      {"the words on standard output", "No locked files\n", kSessionsReport, true},
      {"a header and no line", "Pid  User(ID)  SharePath   Name   Time\n-----\n", kSessionsReport,
       true},
      {"the sessions are no report", kLocks, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ServerOpenFile> files(1);
    OpenFileLines lines;
    EXPECT_EQ(ParseSambaOpenFiles(c.locks, c.sessions, &files, &lines), c.ok);
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(lines.unread, 0u);
  }
}

}  // namespace
}  // namespace nbl

namespace nbl {
namespace {

TEST(SharePaths, EveryShareOfTheWholeConfiguration) {
  const char dump[] =
      "# Global parameters\n[global]\n\tpath = /not/a/share\n\tserver role = standalone\n\n\n"
      "[Data]\n\tcomment = lab data\n\tpath = /lab/share data\n\tread only = No\n\n\n"
      "[homes]\n\tbrowseable = No\n\n\n"
      "[print$]\r\n\tpathname = /no\r\n\tpath = /var/lib/samba/printers\r\n";
  const std::map<std::string, std::string> want = {
      {"data", "/lab/share data"}, {"homes", ""}, {"print$", "/var/lib/samba/printers"}};
  EXPECT_EQ(ParseSharePaths(dump), want);
  EXPECT_TRUE(ParseSharePaths("").empty());
}

}  // namespace
}  // namespace nbl
