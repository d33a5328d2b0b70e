#include <io.h>
#include <share.h>
#include <stdlib.h>
#include <windows.h>

#include <cerrno>
#include <vector>

#include "platform/files.h"

namespace nbl {

std::string SystemErrorText(int err) {
  char text[512] = {0};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(err), 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) --n;
  if (n == 0) return "error " + std::to_string(err);
  return std::string(text, n);
}

int PathAccess(const char* path) {
  return _access_s(path, 0);
}

bool RenameNoReplace(const char* from, const char* to, int* err) {
  if (MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH)) return true;
  if (err) *err = static_cast<int>(GetLastError());
  return false;
}

bool LogStream::Open(const char* path, int* err) {
  Close();
  _doserrno = 0;
  file_ = _fsopen(path, "ab+", _SH_DENYWR);
  if (file_ == nullptr) {
    // The system's code, as the other calls here give it.
    *err = _doserrno != 0 ? static_cast<int>(_doserrno) : errno;
    return false;
  }
  return true;
}

void LogStream::SetBuffer(size_t bytes) {
  if (file_ == nullptr || bytes == 0) return;
  char* b = static_cast<char*>(malloc(bytes));
  if (b == nullptr) return;
  if (setvbuf(file_, b, _IOFBF, bytes) != 0) {
    free(b);
    return;
  }
  free(buffer_);
  buffer_ = b;
}

bool LogStream::Write(const char* data, size_t n) {
  return file_ != nullptr && fwrite(data, 1, n, file_) == n;
}

void LogStream::Flush() {
  if (file_ != nullptr) fflush(file_);
}

void LogStream::Close() {
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
  free(buffer_);
  buffer_ = nullptr;
}

bool AccessFile::Open(const char* path, int* err) {
  Close();
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *err = static_cast<int>(GetLastError());
    return false;
  }
  SetFilePointer(h, 0, nullptr, FILE_END);
  handle_ = h;
  return true;
}

bool AccessFile::Write(const char* data, size_t n, long* written, int* err) {
  DWORD done = 0;
  *err = 0;
  BOOL ok = handle_ != nullptr &&
            WriteFile(static_cast<HANDLE>(handle_), data, static_cast<DWORD>(n), &done, nullptr);
  *written = static_cast<long>(done);
  if (!ok) *err = static_cast<int>(GetLastError());
  return ok && done > 0;
}

bool AccessFile::WriteWhole(const char* data, size_t n, long* written, int* err) {
  *written = 0;
  *err = 0;
  HANDLE h = static_cast<HANDLE>(handle_);
  LARGE_INTEGER before{};
  LARGE_INTEGER zero{};
  if (h == nullptr || !SetFilePointerEx(h, zero, &before, FILE_END)) {
    *err = h == nullptr ? ERROR_INVALID_HANDLE : static_cast<int>(GetLastError());
    return false;
  }
  size_t done = 0;
  while (done < n) {
    DWORD chunk = static_cast<DWORD>(n - done > 0x40000000u ? 0x40000000u : n - done);
    DWORD wrote = 0;
    if (!WriteFile(h, data + done, chunk, &wrote, nullptr) || wrote == 0) {
      *err = static_cast<int>(GetLastError());
      if (done > 0 && !(SetFilePointerEx(h, before, nullptr, FILE_BEGIN) && SetEndOfFile(h)))
        *written = static_cast<long>(done);
      return false;
    }
    done += wrote;
  }
  *written = static_cast<long>(done);
  return true;
}

unsigned long long AccessFile::Size() const {
  LARGE_INTEGER size{};
  if (handle_ == nullptr || !GetFileSizeEx(static_cast<HANDLE>(handle_), &size)) return 0;
  return static_cast<unsigned long long>(size.QuadPart);
}

long AccessFile::CutPartialLine() {
  HANDLE h = static_cast<HANDLE>(handle_);
  LARGE_INTEGER size{};
  if (h == nullptr || !GetFileSizeEx(h, &size)) return -1;
  if (size.QuadPart == 0) return 0;
  const LONGLONG scan = size.QuadPart < kPartialLineScan ? size.QuadPart : kPartialLineScan;
  std::vector<char> tail(static_cast<size_t>(scan));
  LARGE_INTEGER from{};
  from.QuadPart = size.QuadPart - scan;
  DWORD got = 0;
  if (!SetFilePointerEx(h, from, nullptr, FILE_BEGIN) ||
      !ReadFile(h, tail.data(), static_cast<DWORD>(scan), &got, nullptr) || got != scan)
    return -1;
  long cut = 0;
  if (tail.back() != '\n') {
    size_t keep = tail.size();
    while (keep > 0 && tail[keep - 1] != '\n') --keep;
    if (keep > 0 || from.QuadPart == 0) {
      LARGE_INTEGER end{};
      end.QuadPart = from.QuadPart + static_cast<LONGLONG>(keep);
      if (!SetFilePointerEx(h, end, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return -1;
      cut = static_cast<long>(tail.size() - keep);
    }
  }
  LARGE_INTEGER zero{};
  SetFilePointerEx(h, zero, nullptr, FILE_END);  // rows are appended
  return cut;
}

void AccessFile::Close() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

bool AccessFile::is_open() const {
  return handle_ != nullptr;
}

}  // namespace nbl
