/*
 * Formats rows and alerts as RFC 5424 syslog messages and parses the syslog settings words.
 * AppendHeader builds PRI, timestamp, hostname, app name, process id and MSGID from the severity
 * and SyslogOrigin. The JSON Lines encoder then supplies the body, whose line end is dropped.
 * SyslogWireBytes adds octet-count framing only for stream transports.
 */
#include "capture/output/syslogmsg.h"

#include <cstddef>

#include "capture/output/jsonlines.h"

namespace nbl {
namespace {

// The index is the facility number, 0 to 23, so ParseSyslogFacility returns the position of the
// matching name.
constexpr const char* kFacilities[] = {
    "kern",   "user",   "mail",     "daemon", "auth",   "syslog", "lpr",    "news",
    "uucp",   "cron",   "authpriv", "ftp",    "ntp",    "audit",  "alert",  "clock",
    "local0", "local1", "local2",   "local3", "local4", "local5", "local6", "local7",
};

// Folds ASCII case only; bytes outside A-Z compare as they are.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A header field of printable US-ASCII (33-126), at most cap characters;
// "-" (the nil value) when empty.
void AppendField(std::string_view text, size_t cap, std::string* out) {
  if (text.empty()) {
    out->push_back('-');
    return;
  }
  // The text is cut at cap bytes. Bytes outside 33-126 become '_', including spaces and, where
  // char is signed, every byte of 128 or more.
  for (size_t i = 0; i < text.size() && i < cap; ++i) {
    const char c = text[i];
    out->push_back(c >= 33 && c <= 126 ? c : '_');
  }
}

// "YYYY-MM-DDThh:mm:ss.uuuuuu+hh:mm" has 32 characters; a year the header
// cannot hold (beyond four digits) gives the nil value.
void AppendTimestamp(int64_t sec, int32_t usec, std::string* out) {
  const size_t at = out->size();
  // Output of another length, a leading '-' from a negative year, or a failed conversion is rolled
  // back to the nil value.
  if (AppendLocalTime(sec, usec, out) && out->size() - at == 32 && (*out)[at] != '-') return;
  out->resize(at);
  out->push_back('-');
}

void AppendHeader(int severity, int64_t sec, int32_t usec, std::u16string_view msgId,
                  const SyslogOrigin& origin, std::string* out) {
  // A facility outside 0-23 falls back to 16. With facility 16, PRI is 16 * 8 + 6 = 134 for a row
  // and 129 for an alert.
  const int facility = origin.facility >= 0 && origin.facility <= 23 ? origin.facility : 16;
  out->push_back('<');
  out->append(std::to_string(facility * 8 + severity));
  out->append(">1 ");
  AppendTimestamp(sec, usec, out);
  out->push_back(' ');
  AppendField(origin.hostname, 255, out);
  out->append(" nimbrel ");
  out->append(std::to_string(origin.pid));
  out->push_back(' ');
  out->append(SyslogMsgId(msgId));
  // The '-' is the nil structured data; the space after it separates the MSG.
  out->append(" - ");
}

// The JSON Lines object without its line end.
void DropLineEnd(std::string* out) {
  if (!out->empty() && out->back() == '\n') out->pop_back();
}

}  // namespace

const char* SyslogTransportWord(SyslogTransport transport) {
  switch (transport) {
    case SyslogTransport::kUdp:
      return "udp";
    case SyslogTransport::kTcp:
      return "tcp";
    case SyslogTransport::kTls:
      return "tls";
    case SyslogTransport::kLocal:
      return "local";
    case SyslogTransport::kOff:
      break;
  }
  return "off";
}

bool ParseSyslogTransport(std::string_view text, SyslogTransport* out) {
  if (text.empty()) {
    *out = SyslogTransport::kOff;
    return true;
  }
  // Only the four sending words are matched; "off" itself is not among them, so only the empty
  // text gives kOff.
  for (SyslogTransport t : {SyslogTransport::kUdp, SyslogTransport::kTcp, SyslogTransport::kTls,
                            SyslogTransport::kLocal}) {
    if (EqualNoCase(text, SyslogTransportWord(t))) {
      *out = t;
      return true;
    }
  }
  return false;
}

bool ParseSyslogFacility(std::string_view text, int* out) {
  // One or two digits are read as a number, so "07" gives 7 and "24" is refused. Longer digit
  // strings fall through to the names and match none.
  if (!text.empty() && text.size() <= 2 &&
      text.find_first_not_of("0123456789") == std::string_view::npos) {
    const int n = text.size() == 1 ? text[0] - '0' : (text[0] - '0') * 10 + (text[1] - '0');
    if (n > 23) return false;
    *out = n;
    return true;
  }
  for (int i = 0; i < 24; ++i) {
    if (EqualNoCase(text, kFacilities[i])) {
      *out = i;
      return true;
    }
  }
  return false;
}

uint16_t DefaultSyslogPort(SyslogTransport transport) {
  return transport == SyslogTransport::kTls ? 6514 : 514;
}

std::string SyslogMsgId(std::u16string_view word) {
  if (word.empty()) return "-";
  std::string id;
  // UTF-16 units outside 33-126 become '_', every non-ASCII one included, and only the first 32
  // are used.
  for (size_t i = 0; i < word.size() && i < 32; ++i) {
    const char16_t c = word[i];
    id.push_back(c >= 33 && c <= 126 ? static_cast<char>(c) : '_');
  }
  return id;
}

void AppendSyslogRow(const AccessRow& row, const SyslogOrigin& origin, std::string* out) {
  const std::u16string_view word = row.fileAccess ? StatusWord(row.status) : ActionWord(row.action);
  AppendHeader(kSeverityInformational, row.sec, row.usec, word, origin, out);
  AppendJsonRow(row, out);
  DropLineEnd(out);
}

void AppendSyslogAlert(const AlertRecord& alert, const SyslogOrigin& origin, std::string* out) {
  AppendHeader(kSeverityAlert, alert.sec, alert.usec, u"Alert", origin, out);
  AppendJsonAlert(alert, out);
  DropLineEnd(out);
}

void AppendOctetCounted(std::string_view message, std::string* out) {
  // The count is the byte length, so a 250-byte UTF-8 message becomes "250 " followed by it.
  out->append(std::to_string(message.size()));
  out->push_back(' ');
  out->append(message);
}

std::string SyslogWireBytes(SyslogTransport transport, std::string message) {
  if (transport != SyslogTransport::kTcp && transport != SyslogTransport::kTls) return message;
  std::string framed;
  // The reserve leaves room for the decimal length and its space.
  framed.reserve(message.size() + 12);
  AppendOctetCounted(message, &framed);
  return framed;
}

}  // namespace nbl
