// The system's own event log, for what an administrator must see even when
// no one reads our logs: the Application log on Windows; nothing elsewhere
// (syslog takes that part there).
#pragma once

#include <string>

namespace nbl {

// A warning from source "Nimbrel" with the text given (UTF-8). Best effort:
// a log that refuses it changes nothing here.
void ReportAlertEvent(const std::string& text);

}  // namespace nbl
