#include "capture/frame/rotation.h"

#include <ctime>

#include "capture/frame/nimbrel.h"
#include "platform/clock.h"

namespace nbl {

int64_t NextTimeOfDay(int64_t now, int minuteOfDay) {
  std::tm local{};
  if (!LocalTime(now, &local)) return 0;
  local.tm_hour = minuteOfDay / 60;
  local.tm_min = minuteOfDay % 60;
  local.tm_sec = 0;
  local.tm_isdst = -1;  // the clock's own offset on that day
  int64_t at = static_cast<int64_t>(std::mktime(&local));
  if (at <= now) {
    local.tm_mday += 1;
    local.tm_hour = minuteOfDay / 60;
    local.tm_min = minuteOfDay % 60;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    at = static_cast<int64_t>(std::mktime(&local));
  }
  return at;
}

void PrepareRotation(Nimbrel& app) {
  const CaptureSettings& s = app.captureSettings;
  const uint64_t kept = s.HeldRowsMax > 0 ? static_cast<uint64_t>(s.HeldRowsMax) : 0;
  app.accessLog.SetKeptLimit(kept);
  app.json.SetKeptLimit(kept);
  LogRotation& r = app.rotation;
  r.sizeLimit = s.RotateSizeMB > 0 ? static_cast<uint64_t>(s.RotateSizeMB) * 1024 * 1024 : 0;
  r.nextAt = s.rotateMinute >= 0 ? NextTimeOfDay(app.now(), s.rotateMinute) : 0;
  if (s.RotateAt[0] != 0 && s.rotateMinute < 0)
    app.diag.ToBoth(
        u"[%hs][%d][Err]: [Capture] RotateAt=%hs is no time of day (HH:MM) : not used\n", kMainFunc,
        __LINE__, s.RotateAt);
  if (r.nextAt != 0 || r.sizeLimit != 0)
    app.diag.ToDbg(u"[%hs][%d][Info]: rotation : at %hs, at %d MB\n", kMainFunc, __LINE__,
                   s.RotateAt, s.RotateSizeMB);
}

void ServiceLogs(Nimbrel& app) {
  // What the syslog sender met while no rows came (an atomic read when nothing).
  if (app.syslog) app.syslog->ReportEvents();
  LogRotation& r = app.rotation;
  // A plain read first: an exchange on every frame costs a locked bus cycle.
  if (r.reopenRequested.load(std::memory_order_relaxed) && r.reopenRequested.exchange(false)) {
    // The rows released so far go to the old file; the next ones to the new.
    ++r.reopened;
    app.accessLog.Reopen();
    app.json.Reopen();
    app.diag.ToDbg(u"[%hs][%d][Info]: logs reopened on request\n", kMainFunc, __LINE__);
    app.diag.Con(u"INFO : logs reopened\n");
    app.diag.FlushConsole();
  }
  if (r.nextAt == 0 && r.sizeLimit == 0) return;
  const int64_t now = app.now();
  const bool timeDue = r.nextAt != 0 && now >= r.nextAt;
  const bool sizeDue = r.sizeLimit != 0 && app.accessLog.size() >= r.sizeLimit;
  if (!timeDue && !sizeDue) return;
  ++r.setAside;
  app.accessLog.SetAside(now);
  const char* json = app.output.JsonLogFileFullPath;
  if (app.json.toFile()) {
    std::tm local{};
    LocalTime(now, &local);
    char stamped[kPathCap] = {0};
    if (MakeStampedName(json, local, stamped)) app.json.SetAside(stamped);
  }
  if (timeDue) r.nextAt = NextTimeOfDay(now, app.captureSettings.rotateMinute);
  app.diag.FlushConsole();
}

}  // namespace nbl
