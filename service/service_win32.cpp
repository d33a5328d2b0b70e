#include "service/launch.h"
#include "service/messages.h"
#include "service/program.h"
#include "service/service_runtime.h"
#include "service/settings.h"

namespace corvane {

int32_t service_flag = 0;
std::atomic<SERVICE_STATUS_HANDLE> service_handle{nullptr};
HANDLE mutex = nullptr;

int check_already() {
  char name[PATH_BYTES];
  // The dialog refuses such names, so only a hand-edited settings file gets
  // here; running unguarded could start the program twice.
  if (!format_mutex_name(settings.service_name, name)) return 1;
  HANDLE existing = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name);
  if (existing != nullptr) {
    mutex = existing;
    return 1;
  }
  // No DACL: every account may open the guard.
  SECURITY_DESCRIPTOR sd;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  if (InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
      SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE))
    sa.lpSecurityDescriptor = &sd;
  mutex = CreateMutexA(&sa, FALSE, name);
  return 0;
}

void start_service() {
  SERVICE_TABLE_ENTRYA table[] = {{settings.service_name, service_main}, {nullptr, nullptr}};
  StartServiceCtrlDispatcherA(table);
}

namespace {

// The tick count when the first stop or shutdown control came; 0: none yet.
std::atomic<DWORD> stop_asked_at{0};

// Both threads report; the lock keeps the reports in order, and nothing is
// reported after STOPPED (the process is about to end then).
SRWLOCK status_lock = SRWLOCK_INIT;
bool stopped_reported = false;

DWORD since_stop_asked() {
  return GetTickCount() - stop_asked_at.load();
}

// A program that did not end in time is ended by force, and the system's
// event log says so: the wrapper has no log of its own.
void end_by_force(HANDLE process) {
  TerminateProcess(process, 1);
  WaitForSingleObject(process, STOP_FORCE_AFTER_MS);
  HANDLE source = RegisterEventSourceA(nullptr, settings.service_name);
  if (source == nullptr) return;
  char text[PATH_BYTES + 256];
  wsprintfA(text, MSG_FORCED_END, settings.exe_name, static_cast<int>(STOP_FORCE_AFTER_MS / 1000));
  const char* strings[] = {text};
  ReportEventA(source, EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

// Waits for the program to end. After a stop control it reports the stop as
// pending, with a new check point every STOP_REPORT_EVERY_MS, and ends the
// program by force once STOP_FORCE_AFTER_MS have passed.
void wait_for_program(HANDLE process) {
  uint32_t reported = 1;  // the control handler reports check point 1
  bool forced = false;
  while (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
    Sleep(100);
    if (stop_asked_at.load() == 0) continue;
    const DWORD elapsed = since_stop_asked();
    if (!forced && stop_forces_end(elapsed)) {
      forced = true;
      end_by_force(process);
    }
    const uint32_t checkpoint = stop_checkpoint(elapsed);
    if (checkpoint > reported) {
      reported = checkpoint;
      send_status_to_scm(SERVICE_STOP_PENDING, 0, static_cast<int32_t>(checkpoint));
    }
  }
}

}  // namespace

int send_status_to_scm(int32_t state, int32_t exit_code, int32_t progress) {
  SERVICE_STATUS st = {};
  st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  st.dwCurrentState = static_cast<DWORD>(state);
  st.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
  st.dwWin32ExitCode = static_cast<DWORD>(exit_code);
  st.dwServiceSpecificExitCode = 0;
  st.dwCheckPoint = static_cast<DWORD>(progress);
  st.dwWaitHint = STOP_WAIT_HINT_MS;
  AcquireSRWLockExclusive(&status_lock);
  int result = 0;
  if (!stopped_reported) {
    result = SetServiceStatus(service_handle, &st);
    stopped_reported = state == SERVICE_STOPPED;
  }
  ReleaseSRWLockExclusive(&status_lock);
  return result;
}

void WINAPI service_main(DWORD, LPSTR*) {
  service_handle = RegisterServiceCtrlHandlerA(settings.service_name, service_control_handler);
  if (service_handle != nullptr) {
    send_status_to_scm(SERVICE_START_PENDING, 0, 1);
    // Running before the program starts: the program may take its time.
    send_status_to_scm(SERVICE_RUNNING, 0, 0);
    program_start plan;
    PROCESS_INFORMATION pi;
    if (stop_asked_at.load() == 0 &&
        plan_program_start(settings.exe_name, settings.option_name, settings.end_pattern, &plan) &&
        start_program(plan, &pi)) {
      process_id = pi.dwProcessId;
      if (stop_asked_at.load() != 0) {
        // The stop came while the program was being started: the handler
        // found no program to ask.
        send_stop_request(settings.end_pattern);
      } else {
        send_status_to_scm(SERVICE_RUNNING, 0, 0);
      }
      wait_for_program(pi.hProcess);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
    if (settings.end_pattern == END_CTRL_BREAK) FreeConsole();
    CloseHandle(mutex);
  }
  // Once, and only when the program has ended: a service started again
  // at once must not meet the program still holding its files.
  send_status_to_scm(SERVICE_STOPPED, 0, 0);
}

void WINAPI service_control_handler(DWORD control) {
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN) return;
  DWORD none = 0;
  const bool first = stop_asked_at.compare_exchange_strong(none, GetTickCount() | 1);
  send_status_to_scm(SERVICE_STOP_PENDING, 0,
                     static_cast<int32_t>(stop_checkpoint(first ? 0 : since_stop_asked())));
  // The program is asked once; the service thread waits for it to end and
  // reports STOPPED then.
  if (first) send_stop_request(settings.end_pattern);
}

}  // namespace corvane
