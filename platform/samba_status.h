// Samba's status reports read into the file server's session, tree-connect
// and open-file lists. POSIX only.
//
// The lists are asked for apart: 'smbstatus --json -p' (sessions) and
// 'smbstatus --json -S' (tree connects) cost a process start whatever the
// load; the open files cost with their number, and in JSON far beyond it (at
// 5,000 open files 'smbstatus --json -L' took 12 s and 1.9 GB; the text of
// 'smbstatus -L' 0.35 s and 24 MB), so they are read from the text.
//
// Where each SESSION_INFO_502 member comes from on Samba:
//   cname       the address of "hostname" ("ipv4:ADDR:PORT", "ipv6:ADDR:PORT"), else
//               "remote_machine"; IPv6 in RFC 5952 text, IPv4-mapped IPv6 as IPv4, as
//               the rows write the client
//   username    "username"
//   num_opens   the opens held by the session's smbd process ("server_id.pid"), where
//               the report has open files; 0 from the session report alone
//   time        seconds since the session's earliest tree connect ("connected_at");
//               Samba keeps no session start time
//   idle_time   0: Samba keeps no idle time
//   user_flags  0
//   cltype_name "session_dialect" (for example SMB3_11); Samba keeps no client type
//   transport   "hostname"
//   sessionId   "session_id": Samba's session id is the wire's SessionId
// Open files: path = "service_path" + "/" + "filename", shareRelativePath =
// "filename", clientAddress and username from the session of the same smbd
// process. From the text of 'smbstatus -L' the same from the columns Pid,
// SharePath and Name; id 0 (the text has none).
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
  std::string smbConf;     // SmbConf, "/etc/samba/smb.conf"
  std::string smbStatus;   // SmbStatus, "smbstatus"
  std::string testparm;    // Testparm, "testparm"
  int64_t maxAgeMs;        // MaxAgeMs, 500: how often the lists are taken while traffic flows
  int64_t retainMs;        // RetainMs, 500: read and shown only; the client directory keeps
                           // sessions now ([Directory] RetentionMin)
  int64_t timeoutMs;       // TimeoutMs, 5000: a status tool that has not answered by then is killed
  int64_t memoryLimitMiB;  // MemoryLimitMiB, 1024: each tool's address space (RLIMIT_AS); 0: none
};
SambaSettings ReadSambaSettings(const char* iniPath);

// now: seconds since 1970 that session times count to; a negative value takes
// the report's own "timestamp" (for reports read back from a file). False
// when the text is not such a report.
bool ParseSambaStatus(const std::string& text, int64_t now, std::vector<ServerSession>* sessions,
                      std::vector<ServerOpenFile>* files,
                      std::vector<ServerTreeConnect>* trees = nullptr);
// The same from reports read together, each whole or a part of one (-p: the
// sessions, -S: the tree connects): sessions are timed from the tree connects
// and tree connects given their session's client, whichever report holds
// them. files and trees may be nullptr. False when one is not such a report.
bool ParseSambaReports(const std::vector<std::string>& reports, int64_t now,
                       std::vector<ServerSession>* sessions, std::vector<ServerOpenFile>* files,
                       std::vector<ServerTreeConnect>* trees);

// Whether text is a status report (JSON), whatever it holds.
bool IsSambaReport(const std::string& text);

// What was made of the lines of an open-file list.
struct OpenFileLines {
  uint64_t read = 0;
  uint64_t unread = 0;      // records that could not be read, left out
  std::string firstUnread;  // the first of them (its first 200 bytes), for the error log
};

// The open files from the text of 'smbstatus -L': a header line ("Pid ...
// SharePath Name Time"), a rule of dashes, one line per open. Each file's
// client and user come from the session of the same smbd process in
// sessionsReport ('smbstatus --json -p'). Text without the header (Samba says
// "No locked files", on standard error) is an empty list. False when
// sessionsReport is no report.
bool ParseSambaOpenFiles(const std::string& locks, const std::string& sessionsReport,
                         std::vector<ServerOpenFile>* files, OpenFileLines* lines);

// Every share's local folder from text, the whole configuration as 'testparm
// -s' prints it ("[name]" heads a section, "\tpath = /folder" gives its folder),
// by the share's name in lower case (Samba's share names ignore case). A
// section without a path has an empty folder; [global] is no share.
std::map<std::string, std::string> ParseSharePaths(const std::string& text);

}  // namespace nbl
