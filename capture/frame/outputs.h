// The outputs beside the access log: their settings and their opening at
// capture start.
#pragma once

#include "capture/frame/options.h"
#include "capture/output/alertwatch.h"

namespace nbl {

struct Nimbrel;

// Section "Output" of the settings file (every key empty when it is missing).
void LoadOutputSettings(const char* iniPath, OutputSettings* out);

// Section "Alert" (the defaults where it is missing).
void LoadAlertSettings(const char* iniPath, AlertSettings* out);

// Capture start: the sinks in the order each row reaches them (console echo,
// access log, JSON Lines when set). A JSON Lines file that cannot be opened is
// reported and left out; the access log goes on without it. The alert watch
// comes last.
void ConnectSinks(Nimbrel& app);

}  // namespace nbl
