// Section "Capture" of Nimbrel.ini: the adapter by name, and what the program
// does with its access log while it runs (rotation, rows kept while the file
// cannot be written). Read once at start-up like the "Option" section.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/frame/options.h"
#include "capture/output/diag.h"
#include "platform/capture.h"

namespace nbl {

inline constexpr const char kCaptureSection[] = "Capture";
// Rows kept in memory while a log cannot be written, unless the settings say
// otherwise: about 20 MB of CSV rows.
inline constexpr int32_t kDefaultHeldRowsMax = 100000;

struct CaptureSettings {
  int32_t MaxFlows = 4096;  // directions of TCP connections followed at once (oldest go first)
  int32_t RingKiB = 0;      // the capture library's ring for the live adapter; 0 (the key
                            // left out): the platform's default (Linux 16 MiB, Windows 64 MB)
  // The adapter: its name (Linux: eth0; Windows: \Device\NPF_{...}) or its
  // description. Empty: [Option] DeviceSetNo picks it.
  char DeviceName[kPathCap] = {0};
  // Rotation by the program itself: a local time of day "HH:MM" (empty: none)
  // and a size in megabytes (0: none).
  char RotateAt[16] = {0};
  int32_t RotateSizeMB = 0;
  int32_t HeldRowsMax = kDefaultHeldRowsMax;
  // RotateAt as minutes after midnight; -1 when empty or not a time.
  int32_t rotateMinute = -1;
};

// Every key, or its default when it is missing; the values were checked
// against their ranges at start-up (CheckSettingsFile). iniPath may be empty.
void LoadCaptureSettings(const char* iniPath, CaptureSettings* out);

// Minutes after midnight of an "HH:MM" text, or -1 when it is not one.
int32_t ParseTimeOfDay(const char* text);

// The adapter that DeviceName names: a name equal to it, else a description
// equal to it without regard to ASCII case. Returns its number (1-based), or
// 0 when no adapter has that name.
int FindDeviceByName(const std::vector<CaptureDevice>& devices, const char* name);

// Under auto-run with DeviceName set: the adapter's number into *number, in
// place of DeviceSetNo. An unknown name is reported with the list of the
// adapters' names and descriptions; false then.
bool PickDeviceByName(Diag& diag, const std::vector<CaptureDevice>& devices, const char* name,
                      int deviceSetNo, int* number);

}  // namespace nbl
