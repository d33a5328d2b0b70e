/*
 * Checks the settings file before any of it is used and returns one text line per fault. A file
 * that cannot be read, holds binary bytes, has a stray line or lacks [Option] yields that single
 * fault and ends the check. Otherwise every numeric key from OptionNumericKeys and kOtherKeys is
 * checked against its range, then RotateAt is checked, then the Syslog section's fault lines from
 * ReadSyslogSettings are appended. A missing file, or a missing or empty key, is no fault, because
 * the defaults apply.
 */
#include "capture/frame/settingscheck.h"

#include <cerrno>
#include <cstring>

#include "capture/frame/capturesettings.h"
#include "capture/frame/outputs.h"
#include "capture/output/alertwatch.h"
#include "capture/smb2/directory.h"
#include "platform/profile.h"

namespace nbl {
namespace {

// The keys outside [Option]. Bounds are what the program can work with:
// tables and rings that fit a server's memory, waits that end.
constexpr NumericKey kOtherKeys[] = {
    {kCaptureSection, "MaxFlows", 1, 1000000},
    {kCaptureSection, "RingKiB", 64, 1048576},  // 64 KiB to 1 GiB
    {kCaptureSection, "RotateSizeMB", 0, 1048576},
    {kCaptureSection, "HeldRowsMax", 0, 10000000},  // about 2 GB of rows at most
    {"Samba", "MaxAgeMs", 100, 60000},
    {"Samba", "RetainMs", 0, 600000},
    {"Samba", "TimeoutMs", 100, 600000},
    {"Samba", "MemoryLimitMiB", 0, 1048576},  // 0: no limit
    {kDirectorySection, "RetentionMin", 0, 1440},
    {kDirectorySection, "WaitMs", 0, 60000},
    {kAlertSection, "Deletes", 0, kAlertThresholdMax},  // 0: not watched
    {kAlertSection, "Renames", 0, kAlertThresholdMax},
    {kAlertSection, "Writes", 0, kAlertThresholdMax},
    {kAlertSection, "WindowSec", 1, kAlertWindowMaxSec},
    {kAlertSection, "CommandTimeoutSec", 1, 600},
};

// When strerror gives no text, the fault reads "error N" instead.
std::string ErrorText(int err) {
  const char* text = std::strerror(err);
  return text != nullptr ? text : "error " + std::to_string(err);
}

}  // namespace

std::vector<NumericKey> AllNumericKeys() {
  // The [Option] keys come first, so their faults are listed before the other sections' faults.
  std::vector<NumericKey> keys = OptionNumericKeys();
  keys.insert(keys.end(), std::begin(kOtherKeys), std::end(kOtherKeys));
  return keys;
}

// For example, "+42" gives 42 and "-7" gives -7, while "", "-", "1.5" and "1 " give false.
bool ParseWholeNumber(const std::string& text, int64_t* out) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return false;
  int64_t n = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    // This test runs before each step, so n*10+digit never passes INT64_MAX and the negation below
    // cannot overflow.
    if (n > (INT64_MAX - 9) / 10) return false;  // far beyond every range
    n = n * 10 + (text[i] - '0');
  }
  *out = negative ? -n : n;
  return true;
}

std::vector<std::string> CheckSettingsFile(const char* iniPath) {
  std::vector<std::string> faults;
  if (iniPath == nullptr || iniPath[0] == 0) return faults;
  const ProfileSnapshot ini = ProfileSnapshot::Load(iniPath);
  const std::string file = iniPath;
  // A missing file is no fault; any other open error is the only fault reported.
  if (ini.openError() == ENOENT) return faults;  // the defaults apply
  if (ini.openError() != 0) {
    faults.push_back(file + " cannot be read : " + ErrorText(ini.openError()));
    return faults;
  }
  if (ini.binaryAt() != std::string::npos) {
    faults.push_back(file + " is not a settings file : it holds bytes no text holds (at offset " +
                     std::to_string(ini.binaryAt()) + "); save it as plain text");
    return faults;
  }
  if (ini.strayLine() != 0) {
    // The offending line is cut to 60 characters to keep the fault line short.
    std::string text = ini.strayText().substr(0, 60);
    faults.push_back(file + " is not a settings file : line " + std::to_string(ini.strayLine()) +
                     " is no [section], key=value or ;comment : " + text);
    return faults;
  }
  if (!ini.HasSection(kOptionSection)) {
    faults.push_back(file + " has no [" + kOptionSection + "] section");
    return faults;
  }
  for (const NumericKey& k : AllNumericKeys()) {
    const std::string* value = ini.Find(k.section, k.name);
    // A present but empty value counts as missing.
    if (value == nullptr || value->empty()) continue;  // the default applies
    int64_t n = 0;
    // For example, RingKiB=32 fails its range of 64 to 1048576 and adds a fault naming the
    // section, the key, "32" and both bounds.
    if (ParseWholeNumber(*value, &n) && n >= k.min && n <= k.max) continue;
    faults.push_back(std::string("[") + k.section + "] " + k.name + "=" + *value +
                     " : not a whole number from " + std::to_string(k.min) + " to " +
                     std::to_string(k.max));
  }
  const std::string* at = ini.Find(kCaptureSection, "RotateAt");
  // A negative result from ParseTimeOfDay means the text is not a time of day.
  if (at != nullptr && !at->empty() && ParseTimeOfDay(at->c_str()) < 0)
    faults.push_back(std::string("[") + kCaptureSection + "] RotateAt=" + *at +
                     " : not a time of day from 00:00 to 23:59");
  // The settings read here are discarded; only the fault lines are kept.
  SyslogSettings syslog;
  for (std::string& fault : ReadSyslogSettings(ini, &syslog)) faults.push_back(std::move(fault));
  return faults;
}

}  // namespace nbl
