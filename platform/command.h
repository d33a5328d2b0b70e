// Running a program the administrator named, with a text on its standard
// input: no shell, so nothing in the text or the arguments is interpreted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nbl {

// How a command ended.
struct CommandResult {
  bool started = false;   // false: it could not be run (not found, not executable)
  bool timedOut = false;  // killed at the time-out, with whatever it started
  int status = -1;        // its exit status; -1 when it did not exit normally
  int64_t tookMs = 0;
  std::string why;  // what went wrong, for the error log; empty when it exited with 0
};

// Runs args[0] (a path, or a name found on PATH) with args[1..]; input is
// written to its standard input, which is then closed; its output is
// discarded. It is killed after timeoutMs.
CommandResult RunWithInput(const std::vector<std::string>& args, std::string_view input,
                           int64_t timeoutMs);

// A setting's command line split into its program and arguments: blanks
// separate them, double quotes keep blanks in one ("C:\Program Files\x.exe").
// Nothing else is special.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace nbl
