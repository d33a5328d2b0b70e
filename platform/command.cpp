/*
 * Splits a command line on unquoted blanks and tabs; each double quote toggles quoting and is
 * dropped.
 */
#include "platform/command.h"

namespace nbl {

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::string cur;
  bool inArg = false, quoted = false;
  for (char c : line) {
    // A quote starts an argument even when nothing follows, so "" gives one empty argument.
    if (c == '"') {
      quoted = !quoted;
      inArg = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (inArg) args.push_back(cur);
      cur.clear();
      inArg = false;
    } else {
      cur.push_back(c);
      inArg = true;
    }
  }
  if (inArg) args.push_back(cur);
  return args;
}

}  // namespace nbl
