#include <windows.h>

#include "platform/stopwindow.h"

namespace nbl {
namespace {

// What the thread needs; it lives as long as the process.
struct StopWindowState {
  std::atomic<bool>* flag = nullptr;
  HANDLE ready = nullptr;  // set once the window exists (or could not be made)
  bool made = false;
};

std::atomic<bool>* FlagOf(HWND hwnd) {
  return reinterpret_cast<std::atomic<bool>*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

LRESULT CALLBACK StopWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lp);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return DefWindowProcA(hwnd, msg, wp, lp);
  }
  std::atomic<bool>* flag = FlagOf(hwnd);
  switch (msg) {
    case WM_CLOSE:  // the window stays: a second request finds it and is answered alike
      if (flag != nullptr) flag->store(true);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wp != 0 && flag != nullptr) {
        flag->store(true);
        // The session ends the process when this returns: give the capture
        // loop a moment to write what it holds, as the console's close does.
        Sleep(3000);
      }
      return 0;
    default:
      // System close (SC_CLOSE) comes back as WM_CLOSE through here.
      return DefWindowProcA(hwnd, msg, wp, lp);
  }
}

DWORD WINAPI StopWindowThread(LPVOID param) {
  auto* state = static_cast<StopWindowState*>(param);
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = StopWindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kStopWindowClass;
  HWND hwnd = nullptr;
  if (RegisterClassA(&wc) != 0) {
    // Top-level, without owner, never shown.
    hwnd = CreateWindowExA(0, kStopWindowClass, kStopWindowTitle, WS_OVERLAPPED, 0, 0, 0, 0,
                           nullptr, nullptr, instance, state->flag);
  }
  state->made = hwnd != nullptr;
  std::atomic<bool>* flag = state->flag;
  SetEvent(state->ready);  // state belongs to the caller from here on
  if (hwnd == nullptr) return 1;
  MSG m;
  BOOL got;
  while ((got = GetMessageA(&m, nullptr, 0, 0)) > 0) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  // WM_QUIT posted to this thread asks for the end too.
  if (got == 0) flag->store(true);
  return 0;
}

}  // namespace

bool OpenStopWindow(std::atomic<bool>* flag) {
  StopWindowState state;
  state.flag = flag;
  state.ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (state.ready == nullptr) return false;
  HANDLE thread = CreateThread(nullptr, 0, StopWindowThread, &state, 0, nullptr);
  if (thread != nullptr) {
    WaitForSingleObject(state.ready, INFINITE);
    CloseHandle(thread);  // it runs until the process ends
  }
  CloseHandle(state.ready);
  return thread != nullptr && state.made;
}

}  // namespace nbl
