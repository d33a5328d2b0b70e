// How the lines of a profile file are told apart, shared by the snapshot and
// the POSIX writer so that a key is found where it is written. Not part of
// the platform interface: include platform/profile.h instead.
#pragma once

#include <string>
#include <vector>

namespace nbl::profile_lines {

struct ProfileText {
  std::vector<std::string> lines;  // each without its line end
  std::string eol = "\n";          // "\r\n" when any line ends so
  bool endsWithEol = true;
  // Offset of the first byte no text holds (NUL and the control characters
  // but tab, CR and LF), or npos: a file that holds one is no settings file.
  size_t binaryAt = std::string::npos;
};

// False when the file cannot be read; *err, when given, gets the reason
// (errno).
bool ReadLines(const char* path, ProfileText* text, int* err = nullptr);

std::string Trim(const std::string& s);

// "[name]" gives the trimmed name; anything else is not a section header.
bool SectionName(const std::string& line, std::string* name);

// "key=value": the trimmed key and value. Comments, headers and lines without
// '=' are no entry.
bool Entry(const std::string& line, std::string* key, std::string* value);

// Section and key names are compared without regard to case.
bool SameName(const std::string& a, const char* b);

}  // namespace nbl::profile_lines
