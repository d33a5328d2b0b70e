/*
 * Reads the Output, Alert and Syslog sections of the settings file into their records, and at each
 * capture start builds the list of sinks every row passes through. The Load functions run at
 * start-up, and the syslog fault lines they return are stored on the app record; ConnectSyslog
 * reports them only when a capture starts. ConnectSinks clears app.sinks and refills it in a fixed
 * order: echo, access log, watchers, JSON Lines, syslog, then the alert watch. A JSON file or
 * syslog transport that cannot be used is reported and left out, and the other sinks still
 * connect.
 */
#include "capture/frame/outputs.h"

#include <algorithm>
#include <cstring>

#include "capture/frame/nimbrel.h"
#include "capture/frame/settingscheck.h"
#include "platform/files.h"
#include "platform/netsocket.h"
#include "platform/profile.h"

namespace nbl {
namespace {

// An empty path means JSON output is off and nothing is reported. When Open fails, the error and
// its system text are reported and the sink is not added, so rows reach only the other sinks.
void ConnectJson(Nimbrel& app) {
  const char* json = app.output.JsonLogFileFullPath;
  if (json[0] == 0) return;
  int err = 0;
  if (!app.json.Open(json, &err)) {
    app.diag.ToBoth(
        u"[%hs][%d][Err]: JSON Lines log open error !! [%s](%d) : rows go to the "
        u"access log only\n",
        kMainFunc, __LINE__, SystemToWide(json), err);
    app.diag.Con(u"ERROR : JSON Lines log cannot be opened : %s : %hs (%d)\n", SystemToWide(json),
                 SystemErrorText(err), err);
    return;
  }
  app.diag.ToDbg(u"[%hs][%d][Info]: JSON Lines log Open : %s\n", kMainFunc, __LINE__,
                 SystemToWide(json));
  app.sinks.Add(&app.json);
}

void ConnectSyslog(Nimbrel& app) {
  // The old sink is closed and dropped before the new settings are looked at. A restarted capture
  // never keeps two senders, even when the new settings turn out to be faulty or off.
  if (app.syslog) app.syslog->Close();  // a capture started again: the last one's sink ends
  app.syslog.reset();
  // Start-up faults are reported again at every capture start, one line per faulty key.
  for (const std::string& fault : app.syslogFaults) {
    app.diag.ToBoth(u"[%hs][%d][Err]: %hs : rows are not sent to a syslog collector\n", kMainFunc,
                    __LINE__, fault);
    app.diag.Con8("ERROR : %s : rows are not sent to a syslog collector\n", fault);
  }
  const SyslogSettings& s = app.syslogSettings;
  // With faults or Transport off, app.syslog stays null, so ServiceLogs skips ReportEvents.
  if (!app.syslogFaults.empty() || s.transport == SyslogTransport::kOff) return;
  std::string why;
  // The reason text from Available goes into both reports.
  if (!SyslogSink::Available(s.transport, &why)) {
    app.diag.ToBoth(
        u"[%hs][%d][Err]: [Syslog] Transport=%hs : %hs : rows are not sent to a syslog "
        u"collector\n",
        kMainFunc, __LINE__, SyslogTransportWord(s.transport), why);
    app.diag.Con8("ERROR : [Syslog] Transport=%s : %s : rows are not sent to a syslog collector\n",
                  SyslogTransportWord(s.transport), why);
    return;
  }
  SyslogOrigin origin{LocalHostName(), CurrentProcessId(), s.facility};
  // Start runs before Add, so the sink has been started before any row can reach it.
  app.syslog = std::make_unique<SyslogSink>(s, std::move(origin), &app.diag);
  app.syslog->Start();
  app.diag.ToDbg(u"[%hs][%d][Info]: syslog to %hs : facility %d, queue %llu rows\n", kMainFunc,
                 __LINE__, app.syslog->destination(), s.facility, s.queueMax);
  app.sinks.Add(app.syslog.get());
}

// Builds one fault line, for example key "Port" and value "0" give "[" + section + "] Port=0 : "
// followed by the reason.
std::string Fault(const char* key, const std::string& value, const std::string& what) {
  return std::string("[") + kSyslogSection + "] " + key + "=" + value + " : " + what;
}

}  // namespace

void LoadOutputSettings(const char* iniPath, OutputSettings* out) {
  // The record is zeroed first, so a missing path or key leaves JsonLogFileFullPath empty, which
  // means off.
  std::memset(out, 0, sizeof *out);
  if (iniPath == nullptr || iniPath[0] == 0) return;
  ProfileSnapshot::Load(iniPath).GetString(kOutputSection, "JsonLogFileFullPath", "",
                                           out->JsonLogFileFullPath,
                                           sizeof out->JsonLogFileFullPath);
}

void LoadAlertSettings(const char* iniPath, AlertSettings* out) {
  *out = AlertSettings{};
  if (iniPath == nullptr || iniPath[0] == 0) return;
  const ProfileSnapshot ini = ProfileSnapshot::Load(iniPath);
  // Each key's default is the field's value in AlertSettings{}. Negative values clamp to 0, so
  // Deletes=-5 reads as 0. Upper ranges are not applied here; CheckSettingsFile refuses such
  // values before the capture uses them.
  auto count = [&](const char* key, uint32_t def) {
    return static_cast<uint32_t>(
        std::max(0, ini.GetInt(kAlertSection, key, static_cast<int>(def))));
  };
  out->deletes = count("Deletes", out->deletes);
  out->renames = count("Renames", out->renames);
  out->writes = count("Writes", out->writes);
  out->windowSec = count("WindowSec", out->windowSec);
  out->commandTimeoutSec = count("CommandTimeoutSec", out->commandTimeoutSec);
  // Find tells a missing key from an empty one: an empty Canaries= replaces the default with an
  // empty string.
  if (const std::string* v = ini.Find(kAlertSection, "Canaries")) out->canaries = *v;
  if (const std::string* v = ini.Find(kAlertSection, "Command")) out->command = *v;
}

std::vector<std::string> ReadSyslogSettings(const ProfileSnapshot& ini, SyslogSettings* out) {
  *out = SyslogSettings{};
  std::vector<std::string> faults;
  auto value = [&ini](const char* key) {
    const std::string* v = ini.Find(kSyslogSection, key);
    return v != nullptr ? *v : std::string();
  };
  const std::string transport = value("Transport");
  // An unknown Transport returns at once with one fault. The other keys are not examined, because
  // which ones are needed depends on the transport.
  if (!ParseSyslogTransport(transport, &out->transport)) {
    faults.push_back(Fault("Transport", transport, "not udp, tcp, tls or local (empty: off)"));
    out->transport = SyslogTransport::kOff;
    return faults;
  }
  // With Transport off, every other key is ignored and no faults are returned.
  if (out->transport == SyslogTransport::kOff) return faults;
  const bool network = out->transport != SyslogTransport::kLocal;
  out->host = value("Host");
  if (network && out->host.empty())
    faults.push_back(Fault("Host", "",
                           std::string("the collector's name or address is needed for "
                                       "Transport=") +
                               SyslogTransportWord(out->transport)));
  const std::string port = value("Port");
  int64_t n = 0;
  // An empty Port takes the transport's default. Values such as "0", "65536" or "514x" give a
  // fault, and the port stays as in SyslogSettings{}.
  if (port.empty())
    out->port = DefaultSyslogPort(out->transport);
  else if (ParseWholeNumber(port, &n) && n >= 1 && n <= 65535)
    out->port = static_cast<uint16_t>(n);
  else
    faults.push_back(Fault("Port", port, "not a whole number from 1 to 65535"));
  const std::string facility = value("Facility");
  if (!facility.empty() && !ParseSyslogFacility(facility, &out->facility))
    faults.push_back(Fault("Facility", facility,
                           "not a facility: kern, user, mail, daemon, auth, syslog, lpr, news, "
                           "uucp, cron, authpriv, ftp, ntp, audit, alert, clock, local0 to "
                           "local7, or a number from 0 to 23"));
  const std::string queue = value("QueueMax");
  if (!queue.empty()) {
    // Since n >= 1 is checked first, the cast to uint64_t only ever sees a positive number.
    if (ParseWholeNumber(queue, &n) && n >= 1 && static_cast<uint64_t>(n) <= kSyslogQueueMaxLimit)
      out->queueMax = static_cast<uint64_t>(n);
    else
      faults.push_back(
          Fault("QueueMax", queue,
                "not a whole number from 1 to " + std::to_string(kSyslogQueueMaxLimit)));
  }
  out->caFile = value("CAFile");
  out->certFile = value("CertFile");
  out->keyFile = value("KeyFile");
  if (out->transport == SyslogTransport::kTls && out->caFile.empty())
    faults.push_back(
        Fault("CAFile", "", "Transport=tls needs the CA that signed the collector's certificate"));
  if (!out->keyFile.empty() && out->certFile.empty())
    faults.push_back(
        Fault("CertFile", "", "KeyFile is set: the certificate it belongs to is needed"));
  // Any fault turns the transport off, so a half-valid record is never used to send.
  if (!faults.empty()) out->transport = SyslogTransport::kOff;
  return faults;
}

std::vector<std::string> LoadSyslogSettings(const char* iniPath, SyslogSettings* out) {
  *out = SyslogSettings{};
  // A missing path returns the defaults (off) with no faults.
  if (iniPath == nullptr || iniPath[0] == 0) return {};
  return ReadSyslogSettings(ProfileSnapshot::Load(iniPath), out);
}

void ConnectSinks(Nimbrel& app) {
  // Clearing first keeps a restarted capture from adding every sink twice.
  app.sinks.Clear();
  app.sinks.Add(&app.echo);
  app.sinks.Add(&app.accessLog);
  for (RowSink* watcher : app.watchers) app.sinks.Add(watcher);
  // Configure runs before the alert watch is added, so it has its thresholds before any row
  // reaches it.
  app.alerts.Configure(app.alertSettings);
  ConnectJson(app);
  ConnectSyslog(app);
  // Last: an alert follows the rows that raised it into every sink.
  app.sinks.Add(&app.alerts);
}

}  // namespace nbl
