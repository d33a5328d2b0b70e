/*
 * Loads the Capture section into CaptureSettings, turns RotateAt into minutes after midnight, and
 * finds the adapter that DeviceName names. LoadCaptureSettings resets every field before reading.
 * PickDeviceByName builds on FindDeviceByName and reports a name that no adapter has.
 */
#include "capture/frame/capturesettings.h"

#include <cctype>
#include <cstring>

#include "platform/profile.h"

namespace nbl {

void LoadCaptureSettings(const char* iniPath, CaptureSettings* out) {
  *out = CaptureSettings{};
  if (iniPath == nullptr || iniPath[0] == 0) return;
  ProfileSnapshot ini = ProfileSnapshot::Load(iniPath);
  int32_t flows = ini.GetInt(kCaptureSection, "MaxFlows", out->MaxFlows);
  int32_t ring = ini.GetInt(kCaptureSection, "RingKiB", out->RingKiB);
  // Zero or a negative value keeps the default: MaxFlows=0 leaves 4096, and RingKiB=-1 leaves 0.
  if (flows > 0) out->MaxFlows = flows;
  if (ring > 0) out->RingKiB = ring;
  ini.GetString(kCaptureSection, "DeviceName", "", out->DeviceName, sizeof out->DeviceName);
  ini.GetString(kCaptureSection, "RotateAt", "", out->RotateAt, sizeof out->RotateAt);
  out->RotateSizeMB = ini.GetInt(kCaptureSection, "RotateSizeMB", 0);
  out->HeldRowsMax = ini.GetInt(kCaptureSection, "HeldRowsMax", kDefaultHeldRowsMax);
  // An empty RotateAt has fewer than four characters, so rotateMinute becomes -1, which means no
  // rotation by time.
  out->rotateMinute = ParseTimeOfDay(out->RotateAt);
}

int32_t ParseTimeOfDay(const char* text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t n = std::strlen(text);
  // H:MM or HH:MM
  if (n < 4 || n > 5 || text[n - 3] != ':') return -1;
  for (size_t i = 0; i < n; ++i)
    if (i != n - 3 && !digit(text[i])) return -1;
  // For example, "7:05" gives hour 7 and minute 5, so the result is 425. "24:00" passes the digit
  // checks but fails the range check and gives -1.
  int hour = text[0] - '0';
  if (n == 5) hour = hour * 10 + (text[1] - '0');
  int minute = (text[n - 2] - '0') * 10 + (text[n - 1] - '0');
  if (hour > 23 || minute > 59) return -1;
  return hour * 60 + minute;
}

namespace {

bool SameIgnoringCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

int FindDeviceByName(const std::vector<CaptureDevice>& devices, const char* name) {
  if (name == nullptr || name[0] == 0) return 0;
  // Every exact name is tried before any description, so a name beats an earlier adapter's
  // matching description. Numbers start at 1 so that 0 can mean none.
  for (size_t i = 0; i < devices.size(); ++i)
    if (devices[i].name == name) return static_cast<int>(i + 1);
  for (size_t i = 0; i < devices.size(); ++i)
    if (devices[i].hasDescription && SameIgnoringCase(devices[i].description, name))
      return static_cast<int>(i + 1);
  return 0;
}

bool PickDeviceByName(Diag& diag, const std::vector<CaptureDevice>& devices, const char* name,
                      int deviceSetNo, int* number) {
  const int found = FindDeviceByName(devices, name);
  // On failure *number is left untouched and the console lists every adapter.
  if (found == 0) {
    diag.ToBoth(u"[%hs][%d][Err]: No adapter is named %hs.\n", kMainFunc, __LINE__, name);
    diag.Con(u"\nERROR : No adapter is named \"%hs\" ([Capture] DeviceName). The adapters are:\n",
             name);
    for (const CaptureDevice& d : devices) {
      if (d.hasDescription)
        diag.Con(u"ERROR :   %hs (%hs)\n", d.name, d.description);
      else
        diag.Con(u"ERROR :   %hs\n", d.name);
    }
    return false;
  }
  diag.Con(u"SET : DeviceName %hs : adapter %d\n", name, found);
  diag.ToDbg(u"[%hs][%d][Info]: DeviceName %hs : adapter %d\n", kMainFunc, __LINE__, name, found);
  // DeviceName wins; a different DeviceSetNo is only noted in the debug log.
  if (deviceSetNo != 0 && deviceSetNo != found)
    diag.ToDbg(u"[%hs][%d][Info]: DeviceSetNo %d not used : DeviceName is set\n", kMainFunc,
               __LINE__, deviceSetNo);
  *number = found;
  return true;
}

}  // namespace nbl
