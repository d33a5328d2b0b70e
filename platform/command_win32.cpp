/*
 * Runs a command on Windows with a text on its standard input. RunWithInput turns each UTF-8
 * argument into UTF-16, quotes it so the child reads it back unchanged, and starts the program
 * with a pipe's read end as standard input and NUL as its output. It writes the whole input,
 * closes the pipe, waits up to the time-out and terminates the process if it has not ended.
 */
#include <windows.h>

#include "platform/command.h"

namespace nbl {
namespace {

std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  // The first call only measures the UTF-16 length; zero, on invalid input or failure, gives an
  // empty string.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// One argument as CommandLineToArgvW reads it back: quoted, with backslashes
// before a quote doubled.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  line.push_back(L'"');
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are doubled only before a quote, plus one to escape it: two backslashes before a
    // quote become five.
    line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    line.push_back(c);
  }
  // Trailing backslashes are doubled so that the closing quote is not read as escaped.
  line.append(slashes * 2, L'\\');
  line.push_back(L'"');
}

}  // namespace

CommandResult RunWithInput(const std::vector<std::string>& args, std::string_view input,
                           int64_t timeoutMs) {
  CommandResult r;
  if (args.empty() || args[0].empty()) {
    r.why = "no command given";
    return r;
  }
  std::wstring line;
  for (const std::string& a : args) {
    if (!line.empty()) line.push_back(L' ');
    AppendQuoted(line, Widen(a));
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    r.why = "cannot make its input (" + std::to_string(GetLastError()) + ")";
    return r;
  }
  // The write end must not be inherited, or the child would hold its own input open and never see
  // it end.
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE null = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = readEnd;
  si.hStdOutput = null;
  si.hStdError = null;
  PROCESS_INFORMATION pi = {};
  const ULONGLONG start = GetTickCount64();
  BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                           nullptr, &si, &pi);
  const DWORD startError = GetLastError();
  CloseHandle(readEnd);
  if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
  if (!ok) {
    CloseHandle(writeEnd);
    r.why = "cannot be run (" + std::to_string(startError) + ")";
    return r;
  }
  r.started = true;
  // The pipe holds far more than one alert: the write does not wait for the reader.
  DWORD written = 0;
  WriteFile(writeEnd, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  CloseHandle(writeEnd);
  // A negative time-out waits zero milliseconds, so the command is stopped at once unless it has
  // already ended.
  const DWORD wait =
      WaitForSingleObject(pi.hProcess, timeoutMs >= 0 ? static_cast<DWORD>(timeoutMs) : 0);
  if (wait != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 5000);
    r.timedOut = true;
    r.why = "did not end within " + std::to_string(timeoutMs) + " ms and was stopped";
  } else {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    r.status = static_cast<int>(code);
    if (code != 0) r.why = "ended with exit status " + std::to_string(code);
  }
  r.tookMs = static_cast<int64_t>(GetTickCount64() - start);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return r;
}

}  // namespace nbl
