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
