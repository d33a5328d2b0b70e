// Profile (INI) files, with the semantics of the Windows profile functions:
// section and key names compared without regard to case, values trimmed (and
// unquoted when the whole value is quoted), a missing file or key gives the
// default. A write creates the file, the section and the key as needed,
// replaces an existing key in place, appends a new key after the last entry of
// its section and leaves every other line as it was.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace nbl {

// Copies the value (or def) into out, cut to cap-1 bytes; returns its length.
size_t ProfileGetString(const char* section, const char* key, const char* def, char* out,
                        size_t cap, const char* file);

// The leading decimal digits of the value (an optional '-' before them);
// a value that does not start with a digit reads as 0 ("3x" is 3, "x" is 0);
// a missing or empty value gives def.
int ProfileGetInt(const char* section, const char* key, int def, const char* file);

// Returns false when the file cannot be read or written.
bool ProfileWriteString(const char* section, const char* key, const char* value, const char* file);

// A profile file read and parsed once, for callers that read many keys.
// Reads answer as ProfileGetString and ProfileGetInt do, from the file as it
// was when loaded; later changes to the file are not seen. Both platforms
// parse with the same code, so a file reads the same everywhere.
class ProfileSnapshot {
 public:
  // A missing or unreadable file gives an empty snapshot: every read gives its default.
  static ProfileSnapshot Load(const char* file);

  size_t GetString(const char* section, const char* key, const char* def, char* out,
                   size_t cap) const;
  int GetInt(const char* section, const char* key, int def) const;

  // The value as the file holds it (trimmed and unquoted), or null when the
  // key is missing: the first such key in the first such section.
  const std::string* Find(const char* section, const char* key) const;

  // What the file looked like, for a reader that refuses a file that is no
  // settings file. openError: 0 when the file was read, else why not (errno;
  // ENOENT for a missing file).
  int openError() const { return openError_; }
  // Offset of the first byte no text holds, or std::string::npos.
  size_t binaryAt() const { return binaryAt_; }
  // The first line that is neither blank, a comment, a section header nor a
  // key=value (1-based, 0 when none), and its trimmed text.
  size_t strayLine() const { return strayLine_; }
  const std::string& strayText() const { return strayText_; }
  bool HasSection(const char* section) const;

 private:
  struct Entry {
    std::string key;
    std::string value;  // trimmed and unquoted
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;  // in file order
  };

  std::vector<Section> sections_;  // in file order, a repeated name included
  int openError_ = 0;
  size_t binaryAt_ = std::string::npos;
  size_t strayLine_ = 0;
  std::string strayText_;
};

}  // namespace nbl
