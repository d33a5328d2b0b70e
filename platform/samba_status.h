// Samba's status report (smbstatus --json) read into the file server's
// session and open-file lists. POSIX only.
//
// Where each SESSION_INFO_502 member comes from on Samba:
//   cname       the address of "hostname" ("ipv4:ADDR:PORT", "ipv6:ADDR:PORT"), else
//               "remote_machine"; IPv6 in RFC 5952 text, IPv4-mapped IPv6 as IPv4, as
//               the rows write the client
//   username    "username"
//   num_opens   the opens held by the session's smbd process ("server_id.pid")
//   time        seconds since the session's earliest tree connect ("connected_at");
//               Samba keeps no session start time
//   idle_time   0: Samba keeps no idle time
//   user_flags  0
//   cltype_name "session_dialect" (for example SMB3_11); Samba keeps no client type
//   transport   "hostname"
//   sessionId   "session_id": Samba's session id is the wire's SessionId
// Open files: path = "service_path" + "/" + "filename", shareRelativePath =
// "filename", clientAddress and username from the session of the same smbd
// process.
// Tree connects ("tcons"): share = "service", sessionId = "session_id",
// treeId = "tcon_id" (the wire's identifiers), clientAddress = the address of
// the tree's session (else "machine"); Samba gives no folder here (testparm
// does).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/fileserver.h"

namespace nbl {

// Section "Samba" of the program's settings file: where Samba's configuration
// and tools are, and how its session list is kept.
struct SambaSettings {
  std::string smbConf;    // SmbConf, "/etc/samba/smb.conf"
  std::string smbStatus;  // SmbStatus, "smbstatus"
  std::string testparm;   // Testparm, "testparm"
  int64_t maxAgeMs;       // MaxAgeMs, 500: how often the lists are taken while traffic flows
  int64_t retainMs;       // RetainMs, 500: read and shown only; the client directory keeps
                          // sessions now ([Directory] RetentionMin)
  int64_t timeoutMs;      // TimeoutMs, 5000: a status tool that has not answered by then is killed
};
SambaSettings ReadSambaSettings(const char* iniPath);

// now: seconds since 1970 that session times count to; a negative value takes
// the report's own "timestamp" (for reports read back from a file). False
// when the text is not such a report.
bool ParseSambaStatus(const std::string& text, int64_t now, std::vector<ServerSession>* sessions,
                      std::vector<ServerOpenFile>* files,
                      std::vector<ServerTreeConnect>* trees = nullptr);

// Every share's local folder from text, the whole configuration as 'testparm
// -s' prints it ("[name]" heads a section, "\tpath = /folder" gives its folder),
// by the share's name in lower case (Samba's share names ignore case). A
// section without a path has an empty folder; [global] is no share.
std::map<std::string, std::string> ParseSharePaths(const std::string& text);

}  // namespace nbl
