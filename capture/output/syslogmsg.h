// Rows and alerts as syslog messages (RFC 5424) for a collector:
//   <PRI>1 TIMESTAMP HOSTNAME nimbrel PROCID MSGID - MSG
// PRI is facility * 8 + severity (6, informational, for a row; 1, alert, for
// an alert); TIMESTAMP the capture time as the JSON Lines log writes it
// (local time, microseconds, the UTC offset); MSGID the row's access word
// (View, Write, New, ... for a file row, Connect, Access or DisConnect for a
// tree row) or "Alert"; no structured data; MSG the row's JSON Lines object
// (UTF-8, without a BOM, without the line end). Over a stream each message is
// octet-counted (RFC 6587): its length in bytes, a space, the message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "capture/output/accessrow.h"
#include "capture/output/alert.h"

namespace nbl {

enum class SyslogTransport : uint8_t { kOff, kUdp, kTcp, kTls, kLocal };

// Section "Syslog" of the settings file.
struct SyslogSettings {
  SyslogTransport transport = SyslogTransport::kOff;
  std::string host;  // a name or an address (udp, tcp, tls)
  uint16_t port = 0;
  std::string caFile;    // tls: the CA the collector's certificate must chain to
  std::string certFile;  // tls: our certificate and key, when the collector asks for one
  std::string keyFile;
  int facility = 16;  // local0
  uint64_t queueMax = 100000;
};
inline constexpr const char kSyslogSection[] = "Syslog";
inline constexpr uint64_t kSyslogQueueMaxLimit = 10000000;  // about 6 GB of messages at most

// "udp", "tcp", "tls", "local" ("off" for kOff).
const char* SyslogTransportWord(SyslogTransport transport);
// The transport for its word, any case; the empty text is kOff. False for another word.
bool ParseSyslogTransport(std::string_view text, SyslogTransport* out);
// A facility by name (kern, user, mail, daemon, auth, syslog, lpr, news, uucp,
// cron, authpriv, ftp, ntp, audit, alert, clock, local0..local7; any case) or
// number 0-23.
bool ParseSyslogFacility(std::string_view text, int* out);
uint16_t DefaultSyslogPort(SyslogTransport transport);  // 6514 for tls, else 514

inline constexpr int kSeverityAlert = 1;
inline constexpr int kSeverityInformational = 6;

// The header's fields that stay the same for every message of a run.
struct SyslogOrigin {
  std::string hostname;  // the server's host name
  uint32_t pid = 0;      // our process id
  int facility = 16;
};

// A MSGID: printable US-ASCII, at most 32 characters, "-" when empty (a
// character outside the range becomes '_').
std::string SyslogMsgId(std::u16string_view word);

// Appends one message (no framing, no line end) to out.
void AppendSyslogRow(const AccessRow& row, const SyslogOrigin& origin, std::string* out);
void AppendSyslogAlert(const AlertRecord& alert, const SyslogOrigin& origin, std::string* out);
// Appends message as a stream carries it: "LEN SP MSG", LEN counting bytes.
void AppendOctetCounted(std::string_view message, std::string* out);
// The bytes a transport carries for one message: octet-counted over a
// stream (tcp, tls), bare in a datagram (udp, local).
std::string SyslogWireBytes(SyslogTransport transport, std::string message);

}  // namespace nbl
