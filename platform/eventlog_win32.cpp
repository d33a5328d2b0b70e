#include <windows.h>

#include "platform/eventlog.h"

namespace nbl {

void ReportAlertEvent(const std::string& text) {
  HANDLE source = RegisterEventSourceW(nullptr, L"Nimbrel");
  if (source == nullptr) return;
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  const wchar_t* strings[] = {wide.c_str()};
  constexpr DWORD kAlertEventId = 1000;
  ReportEventW(source, EVENTLOG_WARNING_TYPE, 0, kAlertEventId, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

}  // namespace nbl
