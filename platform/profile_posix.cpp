#include <cstdio>
#include <string>

#include "platform/profile.h"
#include "platform/profile_lines.h"

namespace nbl {
namespace {

using profile_lines::Entry;
using profile_lines::ProfileText;
using profile_lines::SameName;
using profile_lines::SectionName;

// Index range [begin, end) of the lines that belong to the section (after its
// header), or begin = -1 when the section is absent. The first section of
// that name counts, as with the Windows functions.
void FindSection(const ProfileText& pf, const char* section, long* header, size_t* end) {
  *header = -1;
  *end = pf.lines.size();
  std::string name;
  for (size_t i = 0; i < pf.lines.size(); ++i) {
    if (!SectionName(pf.lines[i], &name)) continue;
    if (*header >= 0) {
      *end = i;
      return;
    }
    if (SameName(name, section)) *header = static_cast<long>(i);
  }
}

}  // namespace

size_t ProfileGetString(const char* section, const char* key, const char* def, char* out,
                        size_t cap, const char* file) {
  return ProfileSnapshot::Load(file).GetString(section, key, def, out, cap);
}

int ProfileGetInt(const char* section, const char* key, int def, const char* file) {
  return ProfileSnapshot::Load(file).GetInt(section, key, def);
}

bool ProfileWriteString(const char* section, const char* key, const char* value, const char* file) {
  if (section == nullptr || key == nullptr || value == nullptr || file == nullptr) return false;
  ProfileText pf;
  bool existed = profile_lines::ReadLines(file, &pf);
  if (!existed) {
    std::FILE* probe = std::fopen(file, "ab");  // can the file be made at all?
    if (probe == nullptr) return false;
    std::fclose(probe);
  }
  std::string newLine = std::string(key) + "=" + value;
  long header;
  size_t end;
  FindSection(pf, section, &header, &end);
  if (header < 0) {
    std::string title = "[";  // built in steps: GCC 12 warns wrongly about "[" + string
    title += section;
    title += ']';
    pf.lines.push_back(title);
    pf.lines.push_back(newLine);
  } else {
    std::string k, v;
    bool done = false;
    size_t lastEntry = static_cast<size_t>(header);
    for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
      if (!Entry(pf.lines[i], &k, &v)) continue;
      if (SameName(k, key)) {
        pf.lines[i] = newLine;
        done = true;
        break;
      }
      lastEntry = i;
    }
    if (!done) pf.lines.insert(pf.lines.begin() + static_cast<long>(lastEntry) + 1, newLine);
  }
  std::string out;
  for (size_t i = 0; i < pf.lines.size(); ++i) {
    out += pf.lines[i];
    if (i + 1 < pf.lines.size() || pf.endsWithEol || !existed) out += pf.eol;
  }
  // Written to a sibling file and renamed over, so a crash never leaves half a file.
  std::string tmp = std::string(file) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), file) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace nbl
