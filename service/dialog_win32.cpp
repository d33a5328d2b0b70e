// The common-dialog and shell headers need <windows.h> before them.
// clang-format off
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>

#include "service/dialog.h"
#include "service/entries.h"
#include "service/launch.h"
#include "service/messages.h"
#include "service/paths.h"
#include "service/program.h"
#include "service/resource.h"
#include "service/settings.h"

namespace corvane {

// Set to 1 by open_registered_service when a service of the configured name exists; while set, the
// entries are disabled, OK closes without saving, and the Run button deletes the service instead
// of running a test.
int32_t service_install_flag = 0;
// Set only when the registered service was running before open_registered_service stopped it, so
// that WM_DESTROY starts it again.
int32_t service_stop_flag = 0;
// Set by run_dialog before the dialog is created, because init_dialog loads the icon from it.
HINSTANCE h_instance = nullptr;

namespace {

// Longer than any acceptable entry, so that an over-long one is seen whole
// and refused rather than cut to fit.
constexpr int ENTRY_BYTES = 1024;

// How long a test run waits for the program to end after the stop request before it leaves the
// program running.
constexpr DWORD TEST_RUN_END_WAIT_MS = 30000;

// Closes the service control manager and service handles it holds.
struct scm_handles {
  SC_HANDLE scm = nullptr;
  SC_HANDLE service = nullptr;
  ~scm_handles() {
    if (service != nullptr) CloseServiceHandle(service);
    if (scm != nullptr) CloseServiceHandle(scm);
  }
  // SC_MANAGER_CREATE_SERVICE is the access install_service needs; open_service asks for the same.
  bool open_scm() {
    scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    return scm != nullptr;
  }
  bool open_service() {
    if (!open_scm()) return false;
    service = OpenServiceA(scm, settings.service_name, SERVICE_ALL_ACCESS);
    return service != nullptr;
  }
};

int ask(HWND owner, const char* text) {
  return MessageBoxA(owner, text, HEADER, MB_YESNO);
}
void tell(HWND owner, const char* text) {
  MessageBoxA(owner, text, HEADER, MB_OK);
}
void refuse(HWND owner, const char* text) {
  MessageBoxA(owner, text, CAPTION_ERROR, MB_OK);
}

// format holds one "%d"; the text is cut at PATH_BYTES bytes.
void refuse_with_limit(HWND owner, const char* format, int limit) {
  char text[PATH_BYTES];
  std::snprintf(text, sizeof text, format, limit);
  refuse(owner, text);
}

// Every control that edits a setting; the Run button, OK and Cancel stay usable.
void enable_entries(HWND hDlg, BOOL enable) {
  for (int id : {IDC_PROGRAM, IDC_BROWSE, IDC_OPTION, IDC_END, IDC_NAME, IDC_AUTO, IDC_DESKTOP})
    EnableWindow(GetDlgItem(hDlg, id), enable);
}

// A chosen or dropped program: its path, and its name as the service name.
void take_program(HWND hDlg, const char* path) {
  // A refused path leaves both fields as they were.
  if (!is_exe_path(path)) {
    refuse(hDlg, MSG_EXE_ONLY);
    return;
  }
  char name[PATH_BYTES];
  extract_name_only(name, path);
  SetDlgItemTextA(hDlg, IDC_PROGRAM, path);
  SetDlgItemTextA(hDlg, IDC_NAME, name);
}

void init_dialog(HWND hDlg) {
  HICON icon = LoadIconA(h_instance, MAKEINTRESOURCEA(IDI_CORVANE));
  if (icon != nullptr) {
    SendMessageA(hDlg, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    SendMessageA(hDlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  }
  SetDlgItemTextA(hDlg, IDC_PROGRAM, settings.exe_name);
  SetDlgItemTextA(hDlg, IDC_OPTION, settings.option_name);
  SetDlgItemTextA(hDlg, IDC_NAME, settings.service_name);
  // The order of the two items makes their index equal the end method, so CB_SETCURSEL below and
  // CB_GETCURSEL in on_ok and on_test_run need no mapping.
  SendDlgItemMessageA(hDlg, IDC_END, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(END_LABEL_CLOSE));
  SendDlgItemMessageA(hDlg, IDC_END, CB_ADDSTRING, 0,
                      reinterpret_cast<LPARAM>(END_LABEL_SYSCOMMAND));
  // End methods 2 and 3 have no entry: the list is left without a selection.
  if (settings.end_pattern == END_WM_CLOSE || settings.end_pattern == END_SYSCOMMAND_CLOSE)
    SendDlgItemMessageA(hDlg, IDC_END, CB_SETCURSEL, static_cast<WPARAM>(settings.end_pattern), 0);
  // MainFunc chooses between delete and test run by the same flag, so the label and the action
  // agree.
  if (service_install_flag) SetDlgItemTextA(hDlg, IDC_RUN, LABEL_DELETE);
  CheckDlgButton(hDlg, IDC_AUTO, settings.auto_flag ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(hDlg, IDC_DESKTOP, settings.desktop_flag ? BST_CHECKED : BST_UNCHECKED);
  enable_entries(hDlg, service_install_flag == 0);
}

void on_ok(HWND hDlg) {
  // For a registered service the entries are disabled, so OK only closes the dialog.
  if (!service_install_flag) {
    char name[ENTRY_BYTES], exe[ENTRY_BYTES], option[ENTRY_BYTES];
    GetDlgItemTextA(hDlg, IDC_NAME, name, ENTRY_BYTES);
    GetDlgItemTextA(hDlg, IDC_PROGRAM, exe, ENTRY_BYTES);
    GetDlgItemTextA(hDlg, IDC_OPTION, option, ENTRY_BYTES);
    // On any fault the dialog stays open and the settings are not changed.
    switch (check_entries(name, exe, option)) {
      case entry_fault::none:
        break;
      case entry_fault::service_name_empty:
        refuse(hDlg, MSG_NAME_EMPTY);
        return;
      case entry_fault::service_name_too_long:
        refuse_with_limit(hDlg, MSG_NAME_TOO_LONG, MAX_SERVICE_NAME);
        return;
      case entry_fault::program_not_exe:
        refuse(hDlg, MSG_PROGRAM_EMPTY);
        return;
      case entry_fault::command_too_long:
        refuse_with_limit(hDlg, MSG_COMMAND_TOO_LONG, command_text_limit(exe));
        return;
    }
    // The checks above guarantee that each text fits its field.
    std::snprintf(settings.service_name, PATH_BYTES, "%s", name);
    std::snprintf(settings.exe_name, PATH_BYTES, "%s", exe);
    std::snprintf(settings.option_name, PATH_BYTES, "%s", option);
    // With no selection CB_GETCURSEL gives -1, so a method 2 or 3 read from the file is saved as
    // -1, which plan_stop_request treats like WM_CLOSE.
    settings.end_pattern =
        static_cast<int32_t>(SendDlgItemMessageA(hDlg, IDC_END, CB_GETCURSEL, 0, 0));
    settings.auto_flag = IsDlgButtonChecked(hDlg, IDC_AUTO) == BST_CHECKED ? 1 : 0;
    settings.desktop_flag = IsDlgButtonChecked(hDlg, IDC_DESKTOP) == BST_CHECKED ? 1 : 0;
    // The file is written before the question, so the entries are kept even when registering is
    // declined.
    set_inifile(settings);
    if (ask(hDlg, MSG_ASK_REGISTER) == IDYES) {
      if (install_service()) {
        if (ask(hDlg, MSG_REGISTERED) == IDYES) restart_service();
      } else {
        tell(hDlg, MSG_REGISTER_FAILED);
      }
    }
  }
  // Leads to WM_DESTROY, which may restart the service and posts the quit message that ends
  // run_dialog's loop.
  DestroyWindow(hDlg);
}

void on_browse(HWND hDlg) {
  // The dialog takes the initial buffer as its starting file name, so it must be empty and
  // NUL-ended.
  char file[PATH_BYTES] = {};
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = hDlg;
  ofn.lpstrFilter = BROWSE_FILTER;
  ofn.lpstrFile = file;
  ofn.nMaxFile = PATH_BYTES;
  ofn.lpstrTitle = BROWSE_TITLE;
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (GetOpenFileNameA(&ofn)) take_program(hDlg, file);
}

void on_drop(HWND hDlg, HDROP drop) {
  char file[PATH_BYTES] = {};
  // Only the first of several dropped files is read; n is 0 when it cannot be read.
  UINT n = DragQueryFileA(drop, 0, file, PATH_BYTES);
  // The path has been copied out already, so the drop handle can be released before it is used.
  DragFinish(drop);
  // The dialog window itself accepts drops, so this check keeps a dropped file out of the entries
  // while they are disabled.
  if (n != 0 && !service_install_flag) take_program(hDlg, file);
  // The drop leaves the source window active; this brings the dialog back in front.
  SetForegroundWindow(hDlg);
}

void on_delete(HWND hDlg) {
  if (ask(hDlg, MSG_ASK_DELETE) != IDYES) return;
  if (!remove_service()) {
    tell(hDlg, MSG_DELETE_FAILED);
    return;
  }
  tell(hDlg, MSG_DELETED);
  // With the flag cleared, OK checks, saves and offers registering again.
  service_install_flag = 0;
  enable_entries(hDlg, TRUE);
  SetDlgItemTextA(hDlg, IDC_RUN, LABEL_RUN_TEST);
}

// Runs what the entries hold now, not the saved settings; plan_program_start still refuses a
// command line that would not fit.
void on_test_run(HWND hDlg) {
  char exe[ENTRY_BYTES], option[ENTRY_BYTES];
  GetDlgItemTextA(hDlg, IDC_PROGRAM, exe, ENTRY_BYTES);
  GetDlgItemTextA(hDlg, IDC_OPTION, option, ENTRY_BYTES);
  int32_t pattern = static_cast<int32_t>(SendDlgItemMessageA(hDlg, IDC_END, CB_GETCURSEL, 0, 0));
  execute_program(hDlg, exe, option, pattern);
}

// The service now waits for its program before it reports STOPPED; what
// follows (a restart, a deletion) must wait too, at most until the service
// has ended the program by force.
void wait_until_stopped(SC_HANDLE service) {
  // Polls every 100 ms for at most STOP_FORCE_AFTER_MS + 5000 ms, 35 s with a 30 s force limit,
  // and gives up early when the status cannot be read; the unsigned subtraction stays right across
  // a tick-count wrap.
  const DWORD start = GetTickCount();
  SERVICE_STATUS status;
  while (GetTickCount() - start < STOP_FORCE_AFTER_MS + 5000 &&
         QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED)
    Sleep(100);
}

}  // namespace

// When no service of the configured name can be opened, nothing changes and the dialog works as
// for a new service.
void open_registered_service() {
  scm_handles h;
  if (!h.open_service()) return;
  service_install_flag = 1;
  // The registered start type and desktop interaction win over the file;
  // should the configuration not be readable, the file's values stay.
  DWORD needed = 0;
  // This call passes no buffer only to learn the size; it fails and sets needed.
  QueryServiceConfigA(h.service, nullptr, 0, &needed);
  if (needed != 0) {
    auto* config = static_cast<QUERY_SERVICE_CONFIGA*>(LocalAlloc(LPTR, needed));
    if (config != nullptr && QueryServiceConfigA(h.service, config, needed, &needed)) {
      // Start types other than automatic and on demand leave auto_flag as read from the file.
      if (config->dwStartType == SERVICE_AUTO_START) settings.auto_flag = 1;
      if (config->dwStartType == SERVICE_DEMAND_START) settings.auto_flag = 0;
      settings.desktop_flag = (config->dwServiceType & SERVICE_INTERACTIVE_PROCESS) ? 1 : 0;
    }
    LocalFree(config);
  }
  SERVICE_STATUS status;
  if (QueryServiceStatus(h.service, &status)) {
    // The stop is asked for either way; only a running service is marked for the restart at close.
    if (status.dwCurrentState != SERVICE_STOPPED) service_stop_flag = 1;
    ControlService(h.service, SERVICE_CONTROL_STOP, &status);
    wait_until_stopped(h.service);
  } else {
    // No dialog exists yet, so the desktop window owns the message.
    tell(GetDesktopWindow(), MSG_CANNOT_STOP);
  }
}

// Runs the dialog modeless with its own message loop; IsDialogMessageA gives it the keyboard
// handling of a dialog, such as Tab between controls and Enter and Esc as OK and Cancel.
void run_dialog(HINSTANCE instance) {
  h_instance = instance;
  HWND dlg =
      CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_CORVANE), GetDesktopWindow(), MainFunc, 0);
  if (dlg == nullptr) return;
  ShowWindow(dlg, SW_SHOW);
  // Without this the dialog gets no WM_DROPFILES.
  DragAcceptFiles(dlg, TRUE);
  MSG msg;
  // The loop ends on WM_QUIT (0) and also on an error (-1).
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageA(dlg, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
}

// Returning 0 for every message leaves default processing to the dialog manager, and for
// WM_INITDIALOG it also means the focus is not set by the system.
INT_PTR CALLBACK MainFunc(HWND hDlg, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      init_dialog(hDlg);
      break;
    case WM_COMMAND:
      if (HIWORD(wParam) != BN_CLICKED) break;
      switch (LOWORD(wParam)) {
        case IDOK:
          on_ok(hDlg);
          break;
        case IDCANCEL:
          DestroyWindow(hDlg);
          break;
        case IDC_BROWSE:
          on_browse(hDlg);
          break;
        case IDC_RUN:
          if (service_install_flag)
            on_delete(hDlg);
          else
            on_test_run(hDlg);
          break;
      }
      break;
    case WM_DROPFILES:
      on_drop(hDlg, reinterpret_cast<HDROP>(wParam));
      break;
    case WM_DESTROY:
      // Starts the service stopped at open again, whatever was chosen in the dialog.
      if (service_stop_flag) restart_service();
      PostQuitMessage(0);
      break;
  }
  return 0;
}

int install_service() {
  scm_handles h;
  if (!h.open_scm()) return 0;
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  // Desktop interaction is only added to the own-process type set above.
  if (settings.desktop_flag) type |= SERVICE_INTERACTIVE_PROCESS;
  DWORD start = settings.auto_flag ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
  // Two bytes more than a path, for the quotes format_binary_path adds to a module path with a
  // space.
  char binary_path[PATH_BYTES + 2];
  format_binary_path(settings.module_name, binary_path);
  // No account: the service runs as the local system account.
  h.service = CreateServiceA(h.scm, settings.service_name, settings.service_name,
                             SERVICE_ALL_ACCESS, type, start, SERVICE_ERROR_NORMAL, binary_path,
                             nullptr, nullptr, nullptr, nullptr, nullptr);
  // 1 when the service was created, 0 when the manager could not be opened or the creation failed.
  return h.service != nullptr ? 1 : 0;
}

int remove_service() {
  scm_handles h;
  if (!h.open_service()) return 0;
  SERVICE_STATUS status;
  // Only a running service is stopped and waited for; the deletion is tried even when the stop
  // request fails.
  if (QueryServiceStatus(h.service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
      ControlService(h.service, SERVICE_CONTROL_STOP, &status))
    wait_until_stopped(h.service);
  return DeleteService(h.service) ? 1 : 0;
}

int restart_service() {
  scm_handles h;
  if (!h.open_service()) return 0;
  // The service is started with no arguments; 0 when it cannot be opened or started.
  return StartServiceA(h.service, 0, nullptr) ? 1 : 0;
}

// A test run from the dialog with the same plan and end method the service uses: the program is
// started, the user is told, and after the message box is closed it is asked to end.
void execute_program(HWND hDlg, const char* exe_name, const char* option_name, int32_t pattern) {
  program_start plan;
  if (!plan_program_start(exe_name, option_name, pattern, &plan)) {
    refuse_with_limit(hDlg, MSG_COMMAND_TOO_LONG, command_text_limit(exe_name));
    return;
  }
  PROCESS_INFORMATION pi;
  if (start_program(plan, &pi)) {
    WaitForInputIdle(pi.hProcess, INFINITE);
    SetForegroundWindow(hDlg);
    tell(hDlg, MSG_TEST_STARTED);
    // Set before the stop request, since plan_stop_request sends nothing for process id 0.
    process_id = pi.dwProcessId;
    // Reached only after the modal message box is closed, so the user decides when the program is
    // asked to end.
    send_stop_request(pattern);
    // Elapsed time, not a deadline: a deadline would wrap with the tick count.
    DWORD start = GetTickCount();
    while (GetTickCount() - start < TEST_RUN_END_WAIT_MS &&
           WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT)
      Sleep(100);
    // A program still running keeps running; the message told the user so.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  // Ctrl+Break needs a console of the wrapper's own, which is given up here whether or not the
  // start succeeded.
  if (pattern == END_CTRL_BREAK) FreeConsole();
}

}  // namespace corvane
