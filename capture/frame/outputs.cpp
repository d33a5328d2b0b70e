#include "capture/frame/outputs.h"

#include <algorithm>
#include <cstring>

#include "capture/frame/nimbrel.h"
#include "platform/files.h"
#include "platform/profile.h"

namespace nbl {

void LoadOutputSettings(const char* iniPath, OutputSettings* out) {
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
  auto count = [&](const char* key, uint32_t def) {
    return static_cast<uint32_t>(
        std::max(0, ini.GetInt(kAlertSection, key, static_cast<int>(def))));
  };
  out->deletes = count("Deletes", out->deletes);
  out->renames = count("Renames", out->renames);
  out->writes = count("Writes", out->writes);
  out->windowSec = count("WindowSec", out->windowSec);
  out->commandTimeoutSec = count("CommandTimeoutSec", out->commandTimeoutSec);
  if (const std::string* v = ini.Find(kAlertSection, "Canaries")) out->canaries = *v;
  if (const std::string* v = ini.Find(kAlertSection, "Command")) out->command = *v;
}

namespace {

void AddJsonSink(Nimbrel& app) {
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

}  // namespace

void ConnectSinks(Nimbrel& app) {
  app.sinks.Clear();
  app.sinks.Add(&app.echo);
  app.sinks.Add(&app.accessLog);
  for (RowSink* watcher : app.watchers) app.sinks.Add(watcher);
  app.alerts.Configure(app.alertSettings);
  AddJsonSink(app);
  // Last: an alert follows the rows that raised it into every sink.
  app.sinks.Add(&app.alerts);
}

}  // namespace nbl
