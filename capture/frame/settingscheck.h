// The settings file looked at before any of it is used: a file that is no
// settings file, one without its [Option] section, a number that is not one
// or lies outside what the program can work with, a time of day that is none.
// Each fault is one line naming the key, the value as written and what it may
// be, so that a typo ends the start-up with a reason instead of becoming a
// value the administrator never wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/frame/options.h"

namespace nbl {

// Every numeric key of every section the program reads, with its range.
std::vector<NumericKey> AllNumericKeys();

// A whole decimal number, an optional sign and digits only; false for
// anything else, and for a number that does not fit 64 bits.
bool ParseWholeNumber(const std::string& text, int64_t* out);

// The faults of the settings file at iniPath, one line each (without a line
// end), in file order of the checks. Empty when the file can be used; a
// missing file can (the defaults apply).
std::vector<std::string> CheckSettingsFile(const char* iniPath);

}  // namespace nbl
