// The outputs beside the access log: their settings and their opening at
// capture start.
#pragma once

#include <string>
#include <vector>

#include "capture/frame/options.h"
#include "capture/output/alertwatch.h"
#include "capture/output/syslogmsg.h"

namespace nbl {

struct Nimbrel;
class ProfileSnapshot;

// Section "Output" of the settings file (every key empty when it is missing).
void LoadOutputSettings(const char* iniPath, OutputSettings* out);

// Section "Alert" (the defaults where it is missing).
void LoadAlertSettings(const char* iniPath, AlertSettings* out);

// Section "Syslog" of the settings file: the settings, and one line for each
// key that is wrong (key, value, what it may be); empty when it can be used.
// A missing section or an empty Transport is off.
std::vector<std::string> ReadSyslogSettings(const ProfileSnapshot& ini, SyslogSettings* out);
std::vector<std::string> LoadSyslogSettings(const char* iniPath, SyslogSettings* out);

// Capture start: the sinks in the order each row reaches them (console echo,
// access log, JSON Lines when set, syslog when set). A JSON Lines file that
// cannot be opened, or a syslog transport that is wrong or not available
// here, is reported and left out; the access log goes on without it. The
// alert watch comes last, so that its alerts follow their rows into every sink.
void ConnectSinks(Nimbrel& app);

}  // namespace nbl
