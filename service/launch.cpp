/*
 * Builds, without any system call, what starting and stopping the wrapped program needs: the
 * length limits and quoting of the command line, the service's binary path, the single-instance
 * mutex name, the messages of each end method and the timing of a service stop. The dialog and the
 * service fill their buffers and plans through these functions and then make the system calls
 * themselves.
 */
#include "service/launch.h"

#include <cstdio>
#include <cstring>

namespace corvane {

namespace {

bool has_space(const char* path) {
  return std::strchr(path, ' ') != nullptr;
}

}  // namespace

int command_text_limit(const char* exe_name) {
  // The command line takes one separating space and a terminating NUL on top of the two texts, and
  // two quotes more when the path holds a space, so a quoted path has a limit four bytes under
  // PATH_BYTES.
  return has_space(exe_name) ? MAX_COMMAND_TEXT - 2 : MAX_COMMAND_TEXT;
}

bool command_fits(const char* exe_name, const char* option_name) {
  // An empty option still counts its separating space, so the command line then ends in a space.
  return std::strlen(exe_name) + std::strlen(option_name) <=
         static_cast<size_t>(command_text_limit(exe_name));
}

void format_binary_path(const char* module_name, char* out) {
  // A module name of PATH_BYTES - 1 bytes plus two quotes and the NUL exactly fills the PATH_BYTES
  // + 2 bytes of out.
  std::snprintf(out, PATH_BYTES + 2, has_space(module_name) ? "\"%s\"" : "%s", module_name);
}

bool plan_program_start(const char* exe_name, const char* option_name, int32_t end_pattern,
                        program_start* out) {
  if (!command_fits(exe_name, option_name)) return false;
  std::snprintf(out->command_line, PATH_BYTES, has_space(exe_name) ? "\"%s\" %s" : "%s %s",
                exe_name, option_name);
  std::snprintf(out->work_dir, PATH_BYTES, "%s", exe_name);
  // work_dir holds the whole path until extract_directory cuts it down to the directory.
  extract_directory(out->work_dir);
  out->own_console = end_pattern == END_CTRL_BREAK;
  out->creation_flags = out->own_console ? CREATE_FLAGS_NEW_GROUP : CREATE_FLAGS;
  return true;
}

bool format_mutex_name(const char* service_name, char* out) {
  // MAX_SERVICE_NAME counts only the fixed characters of MUTEX_STRING (its length less the two of
  // "%s"), so a name at the limit still leaves room for the NUL.
  if (std::strlen(service_name) > static_cast<size_t>(MAX_SERVICE_NAME)) return false;
  std::snprintf(out, PATH_BYTES, MUTEX_STRING, service_name);
  return true;
}

stop_request plan_stop_request(int32_t end_pattern, uint32_t process_id) {
  stop_request r{};
  if (process_id == 0) {
    r.kind = stop_kind::none;
    return r;
  }
  if (end_pattern == END_CTRL_BREAK) {
    r.kind = stop_kind::console_break;
    return r;
  }
  r.kind = stop_kind::window_messages;
  // Method 1 sends SC_CLOSE then WM_CLOSE (count 2), method 2 only SC_CLOSE, and method 0 or any
  // other value, -1 included, only WM_CLOSE.
  if (end_pattern == END_SYSCOMMAND_CLOSE || end_pattern == END_SYSCOMMAND)
    r.messages[r.count++] = {CODE_WM_SYSCOMMAND, CODE_SC_CLOSE};
  if (end_pattern != END_SYSCOMMAND) r.messages[r.count++] = {CODE_WM_CLOSE, 0};
  return r;
}

uint32_t stop_checkpoint(uint32_t elapsed_ms) {
  // With STOP_REPORT_EVERY_MS at 1000, elapsed 0 and 999 both give 1, and 2500 gives 3.
  return 1 + elapsed_ms / STOP_REPORT_EVERY_MS;
}

bool stop_forces_end(uint32_t elapsed_ms) {
  return elapsed_ms >= STOP_FORCE_AFTER_MS;
}

}  // namespace corvane
